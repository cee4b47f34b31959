#pragma once
#include "Common/OrderedMap.h"
#include "Shader/IGpuAccessor.h"
#include "Shader/SetBindingPair.h"
#include "Shader/StructuredIr/BufferDefinition.h"
#include "Shader/StructuredIr/MemoryDefinition.h"
#include "Shader/TextureDefinition.h"
#include "Shader/TextureFormat.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

// The resource declarations of one translation. The maps enumerate in insertion order; a
// replaced declaration keeps its place.
class ShaderProperties {
public:
    OrderedMap<int, BufferDefinition> ConstantBuffers;
    OrderedMap<int, BufferDefinition> StorageBuffers;
    OrderedMap<SetBindingPair, TextureDefinition> Textures;
    OrderedMap<SetBindingPair, TextureDefinition> Images;
    OrderedMap<int, MemoryDefinition> LocalMemories;
    OrderedMap<int, MemoryDefinition> SharedMemories;

    // Stored under its binding, replacing an earlier declaration.
    void AddOrUpdateConstantBuffer(const BufferDefinition& definition);
    void AddOrUpdateStorageBuffer(const BufferDefinition& definition);
    // Stored under (Set, Binding), replacing an earlier declaration.
    void AddOrUpdateTexture(const TextureDefinition& definition);
    void AddOrUpdateImage(const TextureDefinition& definition);
    // Added under the next id (the number already declared); returns that id.
    int AddLocalMemory(const MemoryDefinition& definition);
    int AddSharedMemory(const MemoryDefinition& definition);

    static TextureFormat GetTextureFormat(IGpuAccessor& gpuAccessor, int handle, int cbufSlot);
    static TextureFormat GetTextureFormatAtomic(IGpuAccessor& gpuAccessor, int handle, int cbufSlot);
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
