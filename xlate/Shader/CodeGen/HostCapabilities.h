#pragma once

namespace Kestrov::Graphics::Shader::CodeGen {

// What the host GPU and API can do, as far as the code generators need to know; the translation
// pipeline fills it from the GPU accessor and fixed values.
struct HostCapabilities {
    bool ReducedPrecision = false;
    bool SupportsFragmentShaderInterlock = false;
    bool SupportsFragmentShaderOrdering = false;
    bool SupportsGeometryShaderPassthrough = false;
    bool SupportsShaderBallot = false;
    bool SupportsDivergentBarriers = false;
    bool SupportsShaderFloat64 = false;
    bool SupportsNonUniformIndexing = false;
    bool SupportsTextureShadowLod = false;
    bool SupportsViewportMask = false;
    bool ZeroInitializeLocals = false;
};

} // namespace Kestrov::Graphics::Shader::CodeGen
