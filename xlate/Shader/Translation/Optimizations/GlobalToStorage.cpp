#include "Shader/Translation/Optimizations/GlobalToStorage.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

using namespace IntermediateRepresentation;

void GlobalToStorage::RunPass(HelperFunctionManager&, std::span<BasicBlock* const>, ResourceManager&, IGpuAccessor&,
                              TargetLanguage) {}

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
