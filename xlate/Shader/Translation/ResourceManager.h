#pragma once
// Declares every resource of one translation (support buffer, constant and storage buffers,
// textures, images, memories), chooses their bindings and lists their descriptors.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Common/OrderedMap.h"
#include "Shader/BufferDescriptor.h"
#include "Shader/IGpuAccessor.h"
#include "Shader/InputTopology.h"
#include "Shader/IntermediateRepresentation/Instruction.h"
#include "Shader/IntermediateRepresentation/TextureFlags.h"
#include "Shader/SamplerType.h"
#include "Shader/SetBindingPair.h"
#include "Shader/ShaderStage.h"
#include "Shader/StructuredIr/ShaderProperties.h"
#include "Shader/StructuredIr/StructuredProgramContext.h"
#include "Shader/TextureDescriptor.h"
#include "Shader/TextureFormat.h"
#include "Shader/TextureUsageFlags.h"
#include "Shader/Translation/AggregateType.h"
#include "Shader/Translation/ResourceReservations.h"

namespace Kestrov::Graphics::Shader::Translation {

class ResourceManager : public StructuredIr::IConstantBufferBindings {
public:
    static constexpr int MaxConstantBuffers = 18;
    static constexpr int MaxStorageBuffers = 16;
    // The largest local or shared memory, in bytes, that a translation declares; larger requests
    // are cut to it.
    static constexpr int MaxMemorySize = 0x1000000;

    struct TextureInfo {
        int CbufSlot = 0;
        int Handle = 0;
        int ArrayLength = 1;
        bool Separate = false;
        SamplerType Type = SamplerType::None;
        TextureFormat Format = TextureFormat::Unknown;

        friend bool operator==(const TextureInfo&, const TextureInfo&) = default;
        friend auto operator<=>(const TextureInfo&, const TextureInfo&) = default;
    };

    struct TextureMeta {
        int Set = 0;
        int Binding = 0;
        bool AccurateType = false;
        SamplerType Type = SamplerType::None;
        TextureUsageFlags UsageFlags = TextureUsageFlags::None;
    };

    ResourceManager(ShaderStage stage, IGpuAccessor& gpuAccessor, const ResourceReservations& reservations);

    StructuredIr::ShaderProperties Properties;
    ResourceReservations Reservations;

    int LocalMemoryId = -1;
    int SharedMemoryId = -1;
    int LocalVertexDataMemoryId = -1;
    int LocalTopologyRemapMemoryId = -1;
    int LocalVertexIndexVertexRateMemoryId = -1;
    int LocalVertexIndexInstanceRateMemoryId = -1;
    int LocalGeometryOutputVertexCountMemoryId = -1;
    int LocalGeometryOutputIndexCountMemoryId = -1;

    // Declares the memory array (default size when size <= 0) when isUsed; the id stays -1
    // otherwise.
    void SetCurrentLocalMemory(int size, bool isUsed);
    void SetCurrentSharedMemory(int size, bool isUsed);
    void SetVertexAsComputeLocalMemories(ShaderStage stage, InputTopology inputTopology);
    // The vertex-as-compute resources sit at the reserved binding numbers (set 0 holds the
    // vertex info buffer beside the shader's own resources, and buffers are keyed by binding
    // alone): from now on, numbers below the reserved ones that the accessor hands out are
    // passed over.
    void ReserveEmulationBindings();
    int AddMemoryDefinition(const std::string& name, AggregateType type, int arrayLength);

    // Fails (IndexOutOfRangeException) for a slot outside 0-17.
    int GetConstantBufferBinding(int slot) override;
    // False (binding 0) when sixteen storage buffers are already declared.
    bool TryGetStorageBufferBinding(int sbCbSlot, int sbCbOffset, bool write, int& binding);
    bool TryGetConstantBufferSlot(int binding, int& slot) const;
    void MarkConstantBufferBindingUsed(int binding);
    void AddUsedConstantBufferBinding(int binding) override { MarkConstantBufferBindingUsed(binding); }

    SetBindingPair GetTextureOrImageBinding(IntermediateRepresentation::Instruction inst, SamplerType type,
                                            TextureFormat format, IntermediateRepresentation::TextureFlags flags,
                                            int cbufSlot, int handle, int arrayLength = 1, bool separate = false);
    bool SetUsageFlagsForTextureQuery(int binding, SamplerType type);

    std::vector<BufferDescriptor> GetConstantBufferDescriptors() const;
    std::vector<BufferDescriptor> GetStorageBufferDescriptors() const;
    std::vector<TextureDescriptor> GetTextureDescriptors(bool includeArrays = true) const;
    std::vector<TextureDescriptor> GetImageDescriptors(bool includeArrays = true) const;

    bool TryGetCbufSlotAndHandleForTexture(int binding, int& cbufSlot, int& handle) const;
    static int FindDescriptorIndex(const std::vector<TextureDescriptor>& descriptors, int binding);
    bool IsArrayOfTexturesOrImages(int binding, bool isImage) const;

    static std::string GetShaderStagePrefix(ShaderStage stage);

private:
    using TextureMap = OrderedMap<TextureInfo, TextureMeta>;

    SetBindingPair GetTextureOrImageBinding(int cbufSlot, int handle, int arrayLength, SamplerType type,
                                            TextureFormat format, bool isImage, bool intCoords, bool write,
                                            bool accurateType, bool coherent, bool separate);
    bool IsScaleSupported(int arrayLength, SamplerType type) const;
    template <typename Allocate>
    int TakeBinding(Allocate allocate);
    static TextureMeta MergeTextureMeta(TextureMeta meta, const TextureMeta& existingMeta);
    static std::vector<TextureDescriptor> GetDescriptors(const TextureMap& map, bool includeArrays);

    IGpuAccessor& gpuAccessor_;
    int firstFreeBinding_ = 0;
    ShaderStage stage_;
    std::string stagePrefix_;

    std::array<SetBindingPair, MaxConstantBuffers> cbSlotToBinding_;
    std::array<SetBindingPair, MaxStorageBuffers> sbSlotToBinding_;
    OrderedMap<int, int> sbSlots_;         // key -> slot, in the order of first use
    OrderedMap<int, int> sbSlotsReverse_;  // slot -> key
    uint32_t sbSlotWritten_ = 0;
    std::set<int> usedConstantBufferBindings_;

    TextureMap usedTextures_;
    TextureMap usedImages_;
};

} // namespace Kestrov::Graphics::Shader::Translation
