#include "Shader/Translation/Optimizations/BindlessToArray.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

void BindlessToArray::RunPass(BasicBlock*, ResourceManager&, IGpuAccessor&) {}
void BindlessToArray::RunPassOgl(BasicBlock*, ResourceManager&) {}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
