#pragma once
// Names of the locals and arguments of the generated functions, the text of AST operands, and the
// type of the text of any AST node.
#include <string>
#include <unordered_map>

#include "Shader/StructuredIr/AstNodes.h"
#include "Shader/StructuredIr/BufferDefinition.h"
#include "Shader/StructuredIr/MemoryDefinition.h"
#include "Shader/StructuredIr/StructureType.h"
#include "Shader/Translation/AggregateType.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

class CodeGenContext;

class OperandManager {
public:
    // "temp_" and the number of locals named before; declaring an operand twice fails.
    std::string DeclareLocal(const StructuredIr::AstOperand* operand);

    std::string GetExpression(const CodeGenContext& context, const StructuredIr::AstOperand* operand) const;

    static std::string GetArgumentName(int index);

    // The type of the text that the expression builder writes for the node.
    static Translation::AggregateType GetNodeDestType(const CodeGenContext& context, StructuredIr::IAstNode* node);

private:
    // Looked up by identity only, never walked.
    std::unordered_map<const StructuredIr::AstOperand*, std::string> locals_;
};

// The value of a source of a load, store or atomic that must be a constant operand (the variable,
// buffer, field, memory or location); fails (InvalidOperationException) when it is not one.
int32_t ConstantSourceValue(const StructuredIr::AstOperation& operation, int index);

// The constant or storage buffer that a load, store or atomic names (its first source) and the
// field of it (its second source); a field that the buffer lacks fails (ArgumentOutOfRangeException).
struct BufferMember {
    const StructuredIr::BufferDefinition& Buffer;
    const StructuredIr::StructureField& Field;
};
BufferMember OperationBufferMember(const CodeGenContext& context, const StructuredIr::AstOperation& operation);

// The local or shared memory that a load, store or atomic names (its first source).
const StructuredIr::MemoryDefinition& OperationMemory(const CodeGenContext& context,
                                                      const StructuredIr::AstOperation& operation);

// Class names of AST nodes for messages; "null" for no node.
std::string NodeClassName(const StructuredIr::IAstNode* node);

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
