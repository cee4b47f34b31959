#pragma once
// Everything of a GLSL program that stands before its functions: the version and extension lines,
// the resources, the stage's layout lines, the interface variables and the helper functions; the
// GLSL names of the types; and the locals of each function.
#include <string>
#include <vector>

#include "Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Shader/ShaderStage.h"
#include "Shader/StructuredIr/BufferDefinition.h"
#include "Shader/StructuredIr/IoDefinition.h"
#include "Shader/StructuredIr/MemoryDefinition.h"
#include "Shader/StructuredIr/StructuredProgramInfo.h"
#include "Shader/TextureDefinition.h"
#include "Shader/Translation/AggregateType.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

class Declarations {
public:
    // The whole program header.
    static void Declare(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info);
    // One line per local of the function; each local gets its name here.
    static void DeclareLocals(CodeGenContext& context, const StructuredIr::StructuredFunction& function);

    // The GLSL name of a scalar or vector type; with precise, float types carry "precise " unless
    // the host reports reduced precision. Any other type fails (ArgumentException).
    static std::string GetVarTypeName(const CodeGenContext& context, Translation::AggregateType type, bool precise);

    static void DeclareBuffers(CodeGenContext& context, const std::vector<const StructuredIr::BufferDefinition*>& buffers,
                               const std::string& declType);
    static void DeclareMemories(CodeGenContext& context,
                                const std::vector<const StructuredIr::MemoryDefinition*>& memories, bool isShared);
    static void DeclareSamplers(CodeGenContext& context, const std::vector<const TextureDefinition*>& textures);
    static void DeclareImages(CodeGenContext& context, const std::vector<const TextureDefinition*>& images);

    // Appends one helper source, adapted to the host, and an empty line.
    static void AppendHelperFunction(CodeGenContext& context, const std::string& path);

    // The user-defined inputs and outputs.
    static void DeclareInputAttributes(CodeGenContext& context, const std::vector<StructuredIr::IoDefinition>& inputs);
    static void DeclareInputAttribute(CodeGenContext& context, int location, int component);
    static void DeclareInputAttributesPerPatch(CodeGenContext& context,
                                               const std::vector<StructuredIr::IoDefinition>& inputs);
    static void DeclareInputAttributePerPatch(CodeGenContext& context, int patchAttribute);
    static void DeclareOutputAttributes(CodeGenContext& context,
                                        const std::vector<StructuredIr::IoDefinition>& outputs);
    static void DeclareOutputAttribute(CodeGenContext& context, int location, int component);
    static void DeclareOutputDualSourceBlendAttribute(CodeGenContext& context, int location);
    static void DeclareOutputAttributesPerPatch(CodeGenContext& context,
                                                const std::vector<StructuredIr::IoDefinition>& outputs);
    static void DeclareOutputAttributePerPatch(CodeGenContext& context, int patchAttribute);

    // Whether each attribute variable of the stage is an array over the vertices of a primitive.
    static bool IsArrayAttributeGlsl(ShaderStage stage, bool isOutput);
    static bool IsUserDefinedOutput(ShaderStage stage, const StructuredIr::IoDefinition& definition);
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
