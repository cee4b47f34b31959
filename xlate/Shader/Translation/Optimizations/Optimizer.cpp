#include "Shader/Translation/Optimizations/Optimizer.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

void Optimizer::RunPass(TransformContext& context) {
    // No optimisation is written yet: the IR goes on as SSA left it.
    (void)context;
}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
