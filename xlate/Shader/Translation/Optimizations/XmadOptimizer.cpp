#include "Shader/Translation/Optimizations/XmadOptimizer.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

void XmadOptimizer::RunPass(BasicBlock*) {}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
