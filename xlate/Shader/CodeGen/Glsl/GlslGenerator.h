#pragma once
// The GLSL back end: turns one structured program into the text of one GLSL shader.
#include <string>

#include "Shader/CodeGen/CodeGenParameters.h"
#include "Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Shader/StructuredIr/StructuredProgramInfo.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

class GlslGenerator {
public:
    static std::string Generate(const StructuredIr::StructuredProgramInfo& info, const CodeGenParameters& parameters);

    // One function definition, under funcName when it is given.
    static void PrintFunction(CodeGenContext& context, StructuredIr::StructuredFunction& function,
                              const std::string* funcName = nullptr);
    // Return type, name and parameter list, without a line end.
    static std::string GetFunctionSignature(CodeGenContext& context, const StructuredIr::StructuredFunction& function,
                                            const std::string* funcName = nullptr);
    // The statements of a block tree.
    static void PrintBlock(CodeGenContext& context, StructuredIr::AstBlock* block, bool isMainFunction);
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
