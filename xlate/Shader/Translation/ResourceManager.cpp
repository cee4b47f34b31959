/*
 * Gives a shader's buffers, textures, images and memories their binding numbers or ids on first
 * request, and declares them in Properties under names built from the stage. Later requests for
 * the same resource find the stored record and reuse its number; for textures and images they also
 * merge what the new use needs into it. Once translation has made its requests, the descriptor
 * getters turn those records into lists. A constant buffer appears there only if its binding was
 * also marked as used. ReserveEmulationBindings has to run before the first binding is taken,
 * because numbers already given out are not revisited.
 */
#include "Shader/Translation/ResourceManager.h"

#include <algorithm>

#include <fmt/format.h>

#include "Common/BitUtils.h"
#include "Common/Failures.h"
#include "Shader/SupportBuffer.h"

namespace Kestrov::Graphics::Shader::Translation {

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::TextureFlags;
using StructuredIr::BufferDefinition;
using StructuredIr::BufferLayout;
using StructuredIr::MemoryDefinition;
using StructuredIr::StructureField;
using StructuredIr::StructureType;

namespace {

// Both defaults are in bytes: they become arrays of 32 and 1024 words.
constexpr int DefaultLocalMemorySize = 128;
constexpr int DefaultSharedMemorySize = 4096;

// The fixed length of 0x1000 vectors of 16 bytes covers 64 KiB.
StructureType ConstantBufferStructure() {
    return StructureType({StructureField(AggregateType::Array | AggregateType::Vector4 | AggregateType::FP32, "data",
                                         0x1000)});
}

StructureType StorageBufferStructure() {
    return StructureType({StructureField(AggregateType::Array | AggregateType::U32, "data", 0)});
}

// Array length in 32-bit words of a memory of size bytes: the default when size is not positive,
// never more than the largest memory we declare.
int MemoryWords(int size, int defaultSize) {
    long long bytes = size <= 0 ? defaultSize : size;
    if (bytes > ResourceManager::MaxMemorySize) bytes = ResourceManager::MaxMemorySize;
    // Rounding up keeps a trailing partial word inside the array: 10 bytes give 3 words.
    return Common::BitUtils::DivRoundUp(static_cast<int>(bytes), 4);
}

// None is answered here as 0, so a binding that is only a sampler never counts as two-dimensional
// in IsScaleSupported.
int Dimensions(SamplerType type) {
    return type == SamplerType::None ? 0 : SamplerTypeExtensions::Dimensions(type);
}

} // namespace

// The accessor is held by reference and must outlive this object, while the reservations are
// copied: later changes to the caller's object do not reach this one.
ResourceManager::ResourceManager(ShaderStage stage, IGpuAccessor& gpuAccessor, const ResourceReservations& reservations)
    : Reservations(reservations), gpuAccessor_(gpuAccessor), stage_(stage), stagePrefix_(GetShaderStagePrefix(stage)) {
    // Binding -1 marks a slot that has no number yet; the lookups below test for it.
    cbSlotToBinding_.fill(SetBindingPair{-1, -1});
    sbSlotToBinding_.fill(SetBindingPair{-1, -1});

    // Binding 0 is the number that ResourceReservations counts out for this buffer.
    Properties.AddOrUpdateConstantBuffer(
        BufferDefinition(BufferLayout::Std140, 0, 0, "support_buffer", SupportBuffer::GetStructureType()));
}

// The prefix starts the name of every constant buffer, storage buffer, texture and image declared
// here, so the same slot in two stages gets two names, such as vp_c1 and fp_c1. An unlisted stage
// gets a placeholder instead of failing.
std::string ResourceManager::GetShaderStagePrefix(ShaderStage stage) {
    switch (stage) {
    case ShaderStage::Compute: return "cp";
    case ShaderStage::Vertex: return "vp";
    case ShaderStage::TessellationControl: return "tcp";
    case ShaderStage::TessellationEvaluation: return "tep";
    case ShaderStage::Geometry: return "gp";
    case ShaderStage::Fragment: return "fp";
    default: return "invalid";
    }
}

void ResourceManager::SetCurrentLocalMemory(int size, bool isUsed) {
    if (!isUsed) {
        // Only the id is cleared; a memory declared by an earlier call is not removed from
        // Properties.
        LocalMemoryId = -1;
        return;
    }
    MemoryDefinition definition("local_memory", AggregateType::Array | AggregateType::U32,
                                MemoryWords(size, DefaultLocalMemorySize));
    LocalMemoryId = Properties.AddLocalMemory(definition);
}

void ResourceManager::SetCurrentSharedMemory(int size, bool isUsed) {
    if (!isUsed) {
        SharedMemoryId = -1;
        return;
    }
    MemoryDefinition definition("shared_memory", AggregateType::Array | AggregateType::U32,
                                MemoryWords(size, DefaultSharedMemorySize));
    SharedMemoryId = Properties.AddSharedMemory(definition);
}

int ResourceManager::AddMemoryDefinition(const std::string& name, AggregateType type, int arrayLength) {
    return Properties.AddLocalMemory(MemoryDefinition(name, type, arrayLength));
}

// Reads Reservations.OutputSizePerInvocation for the array length, so that size must be set on
// this object's copy before the call. Stages other than vertex and geometry get the vertex data
// array alone.
void ResourceManager::SetVertexAsComputeLocalMemories(ShaderStage stage, InputTopology inputTopology) {
    LocalVertexDataMemoryId = AddMemoryDefinition("local_vertex_data", AggregateType::Array | AggregateType::FP32,
                                                  Reservations.OutputSizePerInvocation);
    if (stage == ShaderStage::Vertex) {
        LocalVertexIndexVertexRateMemoryId = AddMemoryDefinition("local_vertex_index_vr", AggregateType::U32, 1);
        LocalVertexIndexInstanceRateMemoryId = AddMemoryDefinition("local_vertex_index_ir", AggregateType::U32, 1);
    } else if (stage == ShaderStage::Geometry) {
        LocalTopologyRemapMemoryId =
            AddMemoryDefinition("local_topology_remap", AggregateType::Array | AggregateType::U32,
                                InputTopologyExtensions::InputVertexCount(inputTopology));
        LocalGeometryOutputVertexCountMemoryId =
            AddMemoryDefinition("local_geometry_output_vertex", AggregateType::U32, 1);
        LocalGeometryOutputIndexCountMemoryId =
            AddMemoryDefinition("local_geometry_output_index", AggregateType::U32, 1);
    }
}

void ResourceManager::ReserveEmulationBindings() {
    // One limit serves every later allocation, so it is the larger of the two buffer counts.
    // Vertex-as-compute alone reserves 2 constant and 3 storage buffers, which gives 3; with
    // transform feedback emulation the storage count is 7, and so is the limit.
    firstFreeBinding_ = std::max(Reservations.ReservedConstantBuffers, Reservations.ReservedStorageBuffers);
}

// Draws numbers until one lies at or above the limit; each call to allocate uses up a number. With
// a limit of 3 and an accessor that counts from 0, the numbers 0, 1 and 2 are dropped and 3 is
// returned. While the limit is still 0, the first number that is not negative is taken.
template <typename Allocate>
int ResourceManager::TakeBinding(Allocate allocate) {
    int binding = allocate();
    // Bounded, so that an accessor whose numbers never grow cannot hold the translation.
    for (int tries = 0; binding < firstFreeBinding_ && tries < firstFreeBinding_; tries++) binding = allocate();
    // A negative number ends here too, even with nothing reserved. If stored, it would make its
    // slot look unused.
    if (binding < firstFreeBinding_) {
        throw InvalidOperationException("The accessor hands out only the binding numbers reserved for the emulation.");
    }
    return binding;
}

int ResourceManager::GetConstantBufferBinding(int slot) {
    if (slot < 0 || slot >= MaxConstantBuffers) {
        throw IndexOutOfRangeException("Constant buffer slot " + std::to_string(slot) + " is out of range.");
    }
    // A reference into the table, so the assignment below is what makes the next request for this
    // slot return early with the same number.
    SetBindingPair& entry = cbSlotToBinding_[static_cast<size_t>(slot)];
    if (entry.Binding >= 0) return entry.Binding;

    int binding = TakeBinding([this] { return gpuAccessor_.AllocateConstantBufferBinding(); });
    entry = SetBindingPair{0, binding};
    Properties.AddOrUpdateConstantBuffer(BufferDefinition(BufferLayout::Std140, 0, binding,
                                                          fmt::format("{}_c{}", stagePrefix_, slot),
                                                          ConstantBufferStructure()));
    return binding;
}

// Identifies a storage buffer by the place its address is read from: a constant buffer slot and an
// offset. Each distinct pair gets one slot and one binding, however often it is asked for.
bool ResourceManager::TryGetStorageBufferBinding(int sbCbSlot, int sbCbOffset, bool write, int& binding) {
    // Packs the low 8 bits of the slot above the low 16 bits of the offset: slot 3 with offset
    // 0x10 gives 0x30010. GetStorageBufferDescriptors unpacks the same layout, so the two must
    // change together.
    int key = static_cast<int>(((static_cast<uint32_t>(sbCbSlot) & 0xFFu) << 16) |
                               (static_cast<uint32_t>(sbCbOffset) & 0xFFFFu));
    int slot;
    if (const int* known = sbSlots_.TryGet(key)) {
        slot = *known;
    } else {
        // Slots run from 0 without gaps in order of first use, so the count is the next free one.
        // The limit is tested before anything is stored, and pairs already known still succeed
        // when the table is full.
        slot = static_cast<int>(sbSlots_.Count());
        if (slot >= MaxStorageBuffers) {
            binding = 0;
            return false;
        }
        sbSlots_.Add(key, slot);
        sbSlotsReverse_.Add(slot, key);
    }

    SetBindingPair& entry = sbSlotToBinding_[static_cast<size_t>(slot)];
    if (entry.Binding < 0) {
        int newBinding = TakeBinding([this] { return gpuAccessor_.AllocateStorageBufferBinding(); });
        entry = SetBindingPair{0, newBinding};
        Properties.AddOrUpdateStorageBuffer(BufferDefinition(BufferLayout::Std430, 0, newBinding,
                                                             fmt::format("{}_s{}", stagePrefix_, slot),
                                                             StorageBufferStructure()));
    }
    // The bit stays set once any request writes, so a later read does not turn the buffer back
    // into a read-only one. Slots stay below 16 and fit the 32-bit mask.
    if (write) sbSlotWritten_ |= 1u << slot;
    binding = entry.Binding;
    return true;
}

bool ResourceManager::TryGetConstantBufferSlot(int binding, int& slot) const {
    // Unused slots hold binding -1: a negative binding names no buffer.
    for (int i = 0; binding >= 0 && i < MaxConstantBuffers; i++) {
        if (cbSlotToBinding_[static_cast<size_t>(i)].Binding == binding) {
            slot = i;
            return true;
        }
    }
    // Slot 0 is also a real slot, so callers must look at the result before using it.
    slot = 0;
    return false;
}

// The number is not checked against the slots; one that belongs to no constant buffer has no
// effect on the descriptors.
void ResourceManager::MarkConstantBufferBindingUsed(int binding) {
    usedConstantBufferBindings_.insert(binding);
}

SetBindingPair ResourceManager::GetTextureOrImageBinding(Instruction inst, SamplerType type, TextureFormat format,
                                                         TextureFlags flags, int cbufSlot, int handle,
                                                         int arrayLength, bool separate) {
    bool isImage = InstructionExtensions::IsImage(inst);
    bool write = InstructionExtensions::IsImageStore(inst);
    // A query's type is only provisional. This flag lets MergeTextureMeta prefer the type given by
    // a real access.
    bool accurateType = !InstructionExtensions::IsTextureQuery(inst);
    // Image accesses, integer coordinates and size queries all work in texels, so they are the
    // uses that get scale flags below.
    bool intCoords = isImage || (flags & TextureFlags::IntCoords) != TextureFlags::None ||
                     IntermediateRepresentation::BaseInstruction(inst) == Instruction::TextureQuerySize;
    bool coherent = (flags & TextureFlags::Coherent) != TextureFlags::None;
    // The format is part of the lookup key. Dropping it for textures keeps one texture from
    // splitting into several entries when callers pass different formats.
    if (!isImage) format = TextureFormat::Unknown;
    return GetTextureOrImageBinding(cbufSlot, handle, arrayLength, type, format, isImage, intCoords, write,
                                    accurateType, coherent, separate);
}

bool ResourceManager::IsScaleSupported(int arrayLength, SamplerType type) const {
    bool stageSupportsScale =
        stage_ == ShaderStage::Compute || stage_ == ShaderStage::Vertex || stage_ == ShaderStage::Fragment;
    // Scaling is limited to single two-dimensional resources in the three stages above; an array
    // of bindings fails even when its elements are two-dimensional.
    return stageSupportsScale && arrayLength == 1 && Dimensions(type) == 2;
}

SetBindingPair ResourceManager::GetTextureOrImageBinding(int cbufSlot, int handle, int arrayLength, SamplerType type,
                                                         TextureFormat format, bool isImage, bool intCoords,
                                                         bool write, bool accurateType, bool coherent,
                                                         bool separate) {
    TextureUsageFlags usageFlags = TextureUsageFlags::None;
    if (intCoords) {
        // A store is marked as unsupported for scaling whatever its type or stage, since the write
        // test comes first.
        usageFlags = !write && IsScaleSupported(arrayLength, type)
                         ? TextureUsageFlags::NeedsScaleValue
                         : TextureUsageFlags::NeedsScaleValue | TextureUsageFlags::ResScaleUnsupported;
    }
    if (write) usageFlags |= TextureUsageFlags::ImageStore;
    if (coherent) usageFlags |= TextureUsageFlags::ImageCoherent;
    // The accessor is asked about stencil only for sampled textures that can have such a plane:
    // images, bare samplers, buffer textures and shadow types are skipped. The mask strips
    // modifiers so that the base type alone is compared.
    if (!isImage && type != SamplerType::None && (type & SamplerType::Mask) != SamplerType::TextureBuffer &&
        !HasFlag(type, SamplerType::Shadow)) {
        if (gpuAccessor_.QueryTextureIsStencil(handle, cbufSlot)) usageFlags |= TextureUsageFlags::StencilPlane;
    }

    // The type enters the key only for arrays. A single texture used with two types thus keeps one
    // entry and one binding, while arrays of different types at the same handle become separate
    // entries.
    TextureInfo info{cbufSlot, handle, arrayLength, separate, arrayLength > 1 ? type : SamplerType::None, format};
    TextureMap& map = isImage ? usedImages_ : usedTextures_;
    TextureMeta meta{0, 0, accurateType, type, usageFlags};

    int binding;
    // The declaration follows the merged record, as the descriptors do: a size query after a
    // sample must not give the sampled texture the query's type, which the sample's coordinates
    // would not fit, nor drop the store flag of an earlier store to the image.
    TextureMeta declared = meta;
    if (TextureMeta* existing = map.TryGet(info)) {
        *existing = MergeTextureMeta(meta, *existing);
        binding = existing->Binding;
        declared = *existing;
    } else {
        // An array asks for its whole length in one allocation. The number must be in meta before
        // it is added, because the map keeps that record for later requests.
        binding = TakeBinding([&] {
            return isImage ? gpuAccessor_.AllocateImageBinding(arrayLength)
                           : gpuAccessor_.AllocateTextureBinding(arrayLength);
        });
        meta.Binding = binding;
        map.Add(info, meta);
    }

    // A texture of type None is a sampler binding.
    std::string prefix = isImage ? "i" : (type == SamplerType::None ? "s" : "t");
    // Arrays of different types can share slot and handle, so the type name keeps their
    // declarations apart.
    if (type != SamplerType::None && arrayLength != 1) prefix += SamplerTypeExtensions::ShortTypeName(type);
    // Handles are written in hexadecimal: in a fragment shader, handle 0x1A in slot 2 gives
    // fp_t_cb2_1A, and a negative slot gives fp_t_tcb_1A.
    std::string nameSuffix =
        cbufSlot < 0 ? fmt::format("_tcb_{:X}", handle) : fmt::format("_cb{}_{:X}", cbufSlot, handle);
    // Images with different formats are separate entries, so the format has to be in the name as
    // well.
    if (isImage) nameSuffix += "_" + TextureFormatExtensions::ToGlslFormat(format);

    TextureDefinition definition;
    definition.Set = 0;
    definition.Binding = binding;
    definition.ArrayLength = arrayLength;
    definition.Separate = separate;
    definition.Name = stagePrefix_ + "_" + prefix + nameSuffix;
    definition.Type = declared.Type;
    definition.Format = format;
    definition.Flags = declared.UsageFlags;
    // Runs on repeated requests too, which brings the earlier declaration up to date with the
    // merged type and flags.
    if (isImage) {
        Properties.AddOrUpdateImage(definition);
    } else {
        Properties.AddOrUpdateTexture(definition);
    }
    return SetBindingPair{0, binding};
}

// The stored set and binding win, and the flags add up. The type follows accuracy: after a sample,
// a query changes nothing; after a query, the sample's type replaces the provisional one. If
// neither is accurate, the newest type stands.
ResourceManager::TextureMeta ResourceManager::MergeTextureMeta(TextureMeta meta, const TextureMeta& existingMeta) {
    meta.Set = existingMeta.Set;
    meta.Binding = existingMeta.Binding;
    meta.UsageFlags |= existingMeta.UsageFlags;
    if (existingMeta.AccurateType) {
        meta.AccurateType = true;
        meta.Type = existingMeta.Type;
    }
    return meta;
}

// Adds scale flags to a texture found by its binding, using the caller's type with the recorded
// array length. Images are not searched, and false means no texture has this number.
bool ResourceManager::SetUsageFlagsForTextureQuery(int binding, SamplerType type) {
    for (auto& [info, meta] : usedTextures_) {
        if (meta.Binding != binding) continue;
        meta.UsageFlags |= IsScaleSupported(info.ArrayLength, type)
                               ? TextureUsageFlags::NeedsScaleValue
                               : TextureUsageFlags::NeedsScaleValue | TextureUsageFlags::ResScaleUnsupported;
        return true;
    }
    return false;
}

std::vector<BufferDescriptor> ResourceManager::GetConstantBufferDescriptors() const {
    std::vector<BufferDescriptor> descriptors;
    for (int slot = 0; slot < MaxConstantBuffers; slot++) {
        const SetBindingPair& entry = cbSlotToBinding_[static_cast<size_t>(slot)];
        // Skips slots without a binding and those declared but never marked as used. The rest come
        // out in ascending slot order.
        if (entry.Binding < 0 || usedConstantBufferBindings_.count(entry.Binding) == 0) continue;
        BufferDescriptor descriptor;
        descriptor.Set = entry.SetIndex;
        descriptor.Binding = entry.Binding;
        descriptor.Slot = static_cast<uint8_t>(slot);
        descriptors.push_back(descriptor);
    }
    return descriptors;
}

std::vector<BufferDescriptor> ResourceManager::GetStorageBufferDescriptors() const {
    std::vector<BufferDescriptor> descriptors;
    for (const auto& [key, slot] : sbSlots_) {
        const SetBindingPair& entry = sbSlotToBinding_.at(static_cast<size_t>(slot));
        BufferDescriptor descriptor;
        descriptor.Set = entry.SetIndex;
        descriptor.Binding = entry.Binding;
        descriptor.Slot = static_cast<uint8_t>(slot);
        // Undoes the packing of the key: 0x30010 gives back slot 3 and offset 0x10.
        descriptor.CbSlot = static_cast<uint8_t>(static_cast<uint32_t>(key) >> 16);
        descriptor.CbOffset = static_cast<uint16_t>(key & 0xFFFF);
        descriptor.Flags = (sbSlotWritten_ & (1u << slot)) != 0 ? BufferDescriptorFlags::Write
                                                                 : BufferDescriptorFlags::None;
        descriptors.push_back(descriptor);
    }
    return descriptors;
}

// Lists single resources first and arrays after them, each group in the map's order. A single
// resource therefore has the same index whether or not arrays are included.
std::vector<TextureDescriptor> ResourceManager::GetDescriptors(const TextureMap& map, bool includeArrays) {
    std::vector<TextureDescriptor> descriptors;
    auto add = [&](const TextureInfo& info, const TextureMeta& meta) {
        TextureDescriptor descriptor;
        descriptor.Set = meta.Set;
        descriptor.Binding = meta.Binding;
        descriptor.Type = meta.Type;
        descriptor.Format = info.Format;
        descriptor.CbufSlot = info.CbufSlot;
        descriptor.Handle = info.Handle;
        descriptor.ArrayLength = info.ArrayLength;
        descriptor.Separate = info.Separate;
        descriptor.Flags = meta.UsageFlags;
        descriptors.push_back(descriptor);
    };
    bool hasArrays = false;
    for (const auto& [info, meta] : map) {
        if (info.ArrayLength <= 1) {
            add(info, meta);
        } else {
            hasArrays = true;
        }
    }
    if (includeArrays && hasArrays) {
        for (const auto& [info, meta] : map) {
            if (info.ArrayLength > 1) add(info, meta);
        }
    }
    return descriptors;
}

std::vector<TextureDescriptor> ResourceManager::GetTextureDescriptors(bool includeArrays) const {
    return GetDescriptors(usedTextures_, includeArrays);
}

std::vector<TextureDescriptor> ResourceManager::GetImageDescriptors(bool includeArrays) const {
    return GetDescriptors(usedImages_, includeArrays);
}

bool ResourceManager::TryGetCbufSlotAndHandleForTexture(int binding, int& cbufSlot, int& handle) const {
    for (const auto& [info, meta] : usedTextures_) {
        if (meta.Binding == binding) {
            cbufSlot = info.CbufSlot;
            handle = info.Handle;
            return true;
        }
    }
    // Zeros are also valid values for a slot and a handle, so only the result tells a miss from a
    // match.
    cbufSlot = 0;
    handle = 0;
    return false;
}

// The index holds for the list passed in; for an array it has no meaning in a list built without
// arrays.
int ResourceManager::FindDescriptorIndex(const std::vector<TextureDescriptor>& descriptors, int binding) {
    for (size_t i = 0; i < descriptors.size(); i++) {
        if (descriptors[i].Binding == binding) return static_cast<int>(i);
    }
    return -1;
}

bool ResourceManager::IsArrayOfTexturesOrImages(int binding, bool isImage) const {
    const TextureMap& map = isImage ? usedImages_ : usedTextures_;
    for (const auto& [info, meta] : map) {
        // Any recorded length other than 1 counts as an array; an unknown binding gives false.
        if (meta.Binding == binding) return info.ArrayLength != 1;
    }
    return false;
}

} // namespace Kestrov::Graphics::Shader::Translation
