#pragma once
#include "Shader/CodeGen/Spirv/OperationResult.h"
#include "Shader/StructuredIr/AstNodes.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

class CodeGenContext;

// Turns one AST operation into SPIR-V through the context's module.
class Instructions {
public:
    static OperationResult Generate(CodeGenContext& context, StructuredIr::AstOperation& operation);
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
