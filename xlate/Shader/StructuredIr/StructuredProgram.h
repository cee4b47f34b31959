#pragma once
// Turns the IR functions of one translation into a structured program: phis become copies,
// forward branches if blocks, back edges do-while blocks, and every other branch a goto that goto
// elimination then removes.
#include <span>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/Function.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/StructuredIr/StructuredProgramContext.h"
#include "Shader/StructuredIr/StructuredProgramInfo.h"
#include "Shader/Translation/AttributeUsage.h"
#include "Shader/Translation/ShaderDefinitions.h"
#include "Shader/Translation/TargetLanguage.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

struct StructuredProgram {
    // The result and its nodes live in arena.
    static StructuredProgramInfo* MakeStructuredProgram(Arena& arena,
                                                        std::span<IntermediateRepresentation::Function* const> functions,
                                                        const Translation::AttributeUsage& attributeUsage,
                                                        const Translation::ShaderDefinitions& definitions,
                                                        IConstantBufferBindings& resourceManager,
                                                        Translation::TargetLanguage targetLanguage, bool debugMode);

    static void AddOperation(StructuredProgramContext& context, IntermediateRepresentation::Operation* operation,
                             Translation::TargetLanguage targetLanguage,
                             std::span<IntermediateRepresentation::Function* const> functions);

    // The type in which a copied or selected value is used, found breadth first over chains of copies.
    static Translation::AggregateType GetVarTypeFromUses(StructuredProgramContext& context,
                                                         IntermediateRepresentation::Operand* dest);

    static bool AreAllSourceTypesEqual(std::span<IAstNode* const> sources, Translation::AggregateType type);
    static bool IsVectorDestInst(IntermediateRepresentation::Instruction inst);
    static IntermediateRepresentation::Instruction GetLogicalFromBitwiseInst(IntermediateRepresentation::Instruction inst);
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
