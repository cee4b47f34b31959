#pragma once
#include <array>
#include <cstdint>
#include "Shader/IGpuAccessor.h"
#include "Shader/OutputTopology.h"
#include "Shader/ShaderStage.h"
#include "Shader/Translation/ImapPixelType.h"

namespace Kestrov::Graphics::Shader::Translation {

// The 80-byte program header in front of a graphics shader's code.
class ShaderHeader {
public:
    // Reads the header at address through the accessor; fails (IndexOutOfRangeException) when the
    // code holds fewer than 80 bytes there, or (InvalidOperationException) when the stage field
    // names no stage.
    ShaderHeader(IGpuAccessor& gpuAccessor, uint64_t address);
    // Reads the header from 20 little-endian words.
    explicit ShaderHeader(const std::array<uint32_t, 20>& words);

    int SphType = 0;
    int Version = 0;
    ShaderStage Stage = ShaderStage::Vertex;
    bool MrtEnable = false;
    bool KillsPixels = false;
    bool DoesGlobalStore = false;
    int SassVersion = 0;
    bool GpPassthrough = false;
    bool DoesLoadOrStore = false;
    bool DoesFp64 = false;
    int StreamOutMask = 0;
    int ShaderLocalMemoryLowSize = 0;
    int PerPatchAttributeCount = 0;
    int ShaderLocalMemoryHighSize = 0;
    int ThreadsPerInputPrimitive = 0;
    int ShaderLocalMemoryCrsSize = 0;
    Shader::OutputTopology OutputTopology = static_cast<Shader::OutputTopology>(0);
    int MaxOutputVertexCount = 0;
    int StoreReqStart = 0;
    int StoreReqEnd = 0;
    std::array<ImapPixelType, 32> ImapTypes{};
    int OmapTargets = 0;
    bool OmapSampleMask = false;
    bool OmapDepth = false;

private:
    void Read(const std::array<uint32_t, 20>& words);
};

} // namespace Kestrov::Graphics::Shader::Translation
