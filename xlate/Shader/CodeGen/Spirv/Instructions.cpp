#include "Shader/CodeGen/Spirv/Instructions.h"

#include "Common/Failures.h"
#include "Shader/CodeGen/Spirv/CodeGenContext.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

// The per-instruction generators and their dispatch table come with the arithmetic, storage and
// control-flow generators; until then every operation is refused.
OperationResult Instructions::Generate(CodeGenContext&, StructuredIr::AstOperation&) {
    throw NotImplementedException();
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
