#pragma once
#include "Shader/StructuredIr/AstNodes.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

// One branch that structuring could not express as an if or do-while block: the jump statement
// (preceded by an assignment of the branch condition to the flag) and the label, an assignment of
// false to the same flag at the start of the target's statements.
struct GotoStatement {
    AstOperation* Jump;
    AstAssignment* Target;
    bool IsBackward;

    IAstNode* Flag() const { return Target->Destination; }
    bool IsUnconditional() const { return Jump->Instruction == IntermediateRepresentation::Instruction::Branch; }
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
