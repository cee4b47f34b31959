#include "Shader/Translation/Optimizations/BindlessElimination.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

void BindlessElimination::RunPass(BasicBlock*, ResourceManager&, IGpuAccessor&) {}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
