#pragma once
// The optimiser run over each function once it is in SSA form.
#include "Shader/Translation/TransformContext.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct Optimizer {
    // Rewrites the IR of the context's blocks in place; it may add used feature flags.
    static void RunPass(TransformContext& context);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
