#include "Shader/Translation/Optimizations/Simplification.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

void Simplification::RunPass(Operation*) {}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
