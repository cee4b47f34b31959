#include "Shader/Translation/Optimizations/DoubleToFloat.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

void DoubleToFloat::RunPass(HelperFunctionManager&, BasicBlock*) {}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
