#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Json.h"
#include "Shader/Decoders/ConstantBuffer1Bounds.h"
#include "Shader/IGpuAccessor.h"

namespace Xlate {

// The GPU accessor over one job: it answers the pipeline's questions from the job object and the
// shader code, records the texture and image slots asked about, and notes the answers it had to
// assume. The job object must outlive the accessor.
class Accessor final : public Kestrov::Graphics::Shader::IGpuAccessor,
                       public Kestrov::Graphics::Shader::Decoders::IConstantBuffer1Bounds {
public:
    using SamplerType = Kestrov::Graphics::Shader::SamplerType;
    using TextureFormat = Kestrov::Graphics::Shader::TextureFormat;
    using AttributeType = Kestrov::Graphics::Shader::AttributeType;
    using GpuGraphicsState = Kestrov::Graphics::Shader::GpuGraphicsState;

    // The largest "gather_bias" and "subgroup" a job may give.
    static constexpr int MaxGatherBiasPrecision = 31;
    static constexpr int MaxSubgroupSize = 128;
    // The highest texture or image slot that a handle can name.
    static constexpr int MaxTextureSlot = 127;

    // Reads the job: fails when "c1" is not hexadecimal text or any member that a question
    // would read is malformed, whether or not the shader ever asks that question.
    Accessor(std::vector<uint8_t> code, const Json& job);

    std::vector<uint8_t> Code;
    const Json& Job;
    std::vector<std::string> Notes;
    std::set<int> TexQueried;
    std::set<int> ImgQueried;
    std::vector<uint8_t> C1;
    int NextBinding = 1;

    void Log(const std::string& message) override;
    // Kept once, however often the translation makes it.
    void AddNote(const std::string& text) override;
    std::vector<uint64_t> GetCode(uint64_t address, int minimumSize) override;
    int ConstantBuffer1Read(int offset) override;
    int ConstantBuffer1Size() const override { return static_cast<int>(C1.size()); }
    SamplerType QuerySamplerType(int handle, int cbufSlot) override;
    bool QueryTextureIsStencil(int handle, int cbufSlot) override;
    TextureFormat QueryTextureFormat(int handle, int cbufSlot) override;
    int QueryComputeLocalSize(int component) override;
    int QueryComputeLocalMemorySize() override;
    int QueryComputeSharedMemorySize() override;
    GpuGraphicsState QueryGraphicsState() override;
    bool QueryHostSupportsShaderFloat64() override;
    int QueryHostGatherBiasPrecision() override;
    bool QueryHostReducedPrecision() override;
    bool QueryHasUnalignedStorageBuffer() override;
    int QueryHostStorageBufferOffsetAlignment() override;
    int QueryHostSubgroupSize() override;
    bool QueryZeroLocals() override;
    int AllocateConstantBufferBinding() override;
    int AllocateStorageBufferBinding() override;
    int AllocateTextureBinding(int arrayLength) override;
    int AllocateImageBinding(int arrayLength) override;

    // The texture slot 0-127 that a handle names, or -1.
    static int TexSlot(int handle, int cbufSlot);
    // The slot of one byte offset into constant buffer 2, or -1.
    static int SlotAt(int offset);
    // The type word of a slot in the job's "tex" or "img" object.
    std::optional<std::string> Get(std::string_view kind, int slot) const;
    int Local(int index) const;
    static AttributeType Attr(const std::optional<std::string>& text);

private:
    int TakeBindings(int count);
    void CheckMembers();
    void CheckSlots(std::string_view kind) const;
};

} // namespace Xlate
