#include "Shader/Translation/Optimizations/BranchElimination.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

bool BranchElimination::RunPass(BasicBlock*) { return false; }

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
