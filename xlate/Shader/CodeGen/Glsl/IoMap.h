#pragma once
// The GLSL name and type of every input and output variable that loads and stores name.
#include <string>
#include <utility>

#include "Shader/CodeGen/HostCapabilities.h"
#include "Shader/IntermediateRepresentation/IoVariable.h"
#include "Shader/ShaderStage.h"
#include "Shader/Translation/AggregateType.h"
#include "Shader/Translation/ShaderDefinitions.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

class IoMap {
public:
    using Variable = std::pair<std::string, Translation::AggregateType>;

    // No name and the type Invalid for a variable outside the enumeration.
    static Variable GetGlslVariable(const Translation::ShaderDefinitions& definitions,
                                    const HostCapabilities& capabilities,
                                    IntermediateRepresentation::IoVariable ioVariable, int location, int component,
                                    bool isOutput, bool isPerPatch);

    // Whether the variable is reached through "gl_in[" or "gl_out[" and a vertex index.
    static bool IsPerVertexBuiltIn(ShaderStage stage, IntermediateRepresentation::IoVariable ioVariable,
                                   bool isOutput);

    static Variable GetFragmentOutputColorVariableName(const Translation::ShaderDefinitions& definitions,
                                                       int location);
    static Variable GetPrimitiveIdVariableName(ShaderStage stage, bool isOutput);
    static Variable GetSubgroupMaskVariableName(bool supportsShaderBallot, const std::string& condition);
    static Variable GetSubgroupInvocationIdVariableName(bool supportsShaderBallot);
    static Variable GetUserDefinedVariableName(const Translation::ShaderDefinitions& definitions, int location,
                                               int component, bool isOutput, bool isPerPatch);
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
