#include "Shader/Translation/Optimizations/ConstantFolding.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

void ConstantFolding::RunPass(ResourceManager&, Operation*) {}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
