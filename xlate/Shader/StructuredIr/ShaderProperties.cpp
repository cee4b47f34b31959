/*
 * Keeps the resource declarations of a translation in maps and picks texture formats. Buffers,
 * textures and images are keyed by where they are bound, so declaring the same place again
 * overwrites it; memories have no binding and get a number instead.
 */
#include "Shader/StructuredIr/ShaderProperties.h"

#include <string>

namespace Kestrov::Graphics::Shader::StructuredIr {

void ShaderProperties::AddOrUpdateConstantBuffer(const BufferDefinition& definition) {
    ConstantBuffers.Set(definition.Binding, definition);
}

void ShaderProperties::AddOrUpdateStorageBuffer(const BufferDefinition& definition) {
    StorageBuffers.Set(definition.Binding, definition);
}

void ShaderProperties::AddOrUpdateTexture(const TextureDefinition& definition) {
    Textures.Set(SetBindingPair{definition.Set, definition.Binding}, definition);
}

void ShaderProperties::AddOrUpdateImage(const TextureDefinition& definition) {
    Images.Set(SetBindingPair{definition.Set, definition.Binding}, definition);
}

int ShaderProperties::AddLocalMemory(const MemoryDefinition& definition) {
    // With two memories declared the next id is 2. Ids stay unique only as long as nothing is
    // removed from the map.
    int id = static_cast<int>(LocalMemories.Count());
    LocalMemories.Add(id, definition);
    return id;
}

int ShaderProperties::AddSharedMemory(const MemoryDefinition& definition) {
    // Numbered apart from the local memories, so both maps can hold an id 0.
    int id = static_cast<int>(SharedMemories.Count());
    SharedMemories.Add(id, definition);
    return id;
}

TextureFormat ShaderProperties::GetTextureFormat(IGpuAccessor& gpuAccessor, int handle, int cbufSlot) {
    (void)gpuAccessor;
    (void)handle;
    (void)cbufSlot;
    return TextureFormat::Unknown;
}

TextureFormat ShaderProperties::GetTextureFormatAtomic(IGpuAccessor& gpuAccessor, int handle, int cbufSlot) {
    TextureFormat format = gpuAccessor.QueryTextureFormat(handle, cbufSlot);
    // Only these two formats are passed through; any other is logged and replaced by R32Sint, so
    // the translation continues.
    if (format == TextureFormat::R32Uint || format == TextureFormat::R32Sint) {
        return format;
    }
    gpuAccessor.Log("Unsupported format for texture " + std::to_string(handle) + ": " + ToString(format) + ".");
    return TextureFormat::R32Sint;
}

} // namespace Kestrov::Graphics::Shader::StructuredIr
