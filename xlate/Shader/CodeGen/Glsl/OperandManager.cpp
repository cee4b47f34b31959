/*
 * Names the locals and arguments of generated functions and works out which type the text of an
 * AST node will have. A local has to go through DeclareLocal before GetExpression can print it.
 * GetNodeDestType is the entry to type inference: it peels off vector extracts, then consults the
 * called function, the buffer or memory definitions, the I/O map or the instruction table. The
 * free functions in between turn the constant leading sources of an operation into definitions
 * held by the context, and the inference relies on them.
 */
#include "Shader/CodeGen/Glsl/OperandManager.h"

#include "Common/Failures.h"
#include "Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Shader/CodeGen/Glsl/IoMap.h"
#include "Shader/CodeGen/Glsl/NumberFormatter.h"
#include "Shader/StructuredIr/InstructionInfo.h"

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::StorageKind;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::IAstNode;
using Translation::AggregateType;

std::string NodeClassName(const IAstNode* node) {
    if (node == nullptr) return "null";
    switch (node->NodeKind()) {
    case StructuredIr::AstNodeKind::Block: return "AstBlock";
    case StructuredIr::AstNodeKind::Assignment: return "AstAssignment";
    case StructuredIr::AstNodeKind::Comment: return "AstComment";
    case StructuredIr::AstNodeKind::Operand: return "AstOperand";
    case StructuredIr::AstNodeKind::Operation: return "AstOperation";
    case StructuredIr::AstNodeKind::TextureOperation: return "AstTextureOperation";
    }
    // Reached only for a kind value outside the enumeration, since each case above returns.
    return "IAstNode";
}

// Returns the raw 32-bit value; what it means, such as a binding, a field or an IoVariable, is up
// to the caller. The index also picks the word in the message, where anything but 0 is called
// "Second".
int32_t ConstantSourceValue(const AstOperation& operation, int index) {
    const AstOperand* operand = StructuredIr::AsOperand(operation.GetSource(index));
    if (operand == nullptr || operand->Kind != OperandType::Constant) {
        // The name can be null for a storage kind that has none, in which case the message shows
        // its number.
        const char* kind = IntermediateRepresentation::StorageKindName(operation.StorageKind);
        throw InvalidOperationException(std::string(index == 0 ? "First" : "Second") + " input of " +
                                        StructuredIr::InstructionText(operation.Instruction) + " with " +
                                        (kind ? std::string(kind) : std::to_string(static_cast<int>(operation.StorageKind))) +
                                        " storage must be a constant operand.");
    }
    return operand->Value;
}

// The result holds references and not copies, so it may be used only as long as the definitions in
// the context stay in place.
BufferMember OperationBufferMember(const CodeGenContext& context, const AstOperation& operation) {
    int binding = ConstantSourceValue(operation, 0);
    int field = ConstantSourceValue(operation, 1);
    // Every kind other than ConstantBuffer is looked up among the storage buffers, so callers have
    // to sort out the other storage kinds first.
    const StructuredIr::BufferDefinition& buffer = operation.StorageKind == StorageKind::ConstantBuffer
                                                       ? context.Properties.ConstantBuffers.At(binding)
                                                       : context.Properties.StorageBuffers.At(binding);
    const auto& fields = buffer.Type.Fields;
    if (field < 0 || static_cast<std::size_t>(field) >= fields.size()) throw ArgumentOutOfRangeException();
    return {buffer, fields[static_cast<std::size_t>(field)]};
}

const StructuredIr::MemoryDefinition& OperationMemory(const CodeGenContext& context, const AstOperation& operation) {
    int id = ConstantSourceValue(operation, 0);
    // As with buffers, the second table serves every kind but the first: call this only for local
    // or shared memory.
    return operation.StorageKind == StorageKind::LocalMemory ? context.Properties.LocalMemories.At(id)
                                                             : context.Properties.SharedMemories.At(id);
}

std::string OperandManager::DeclareLocal(const AstOperand* operand) {
    // The number is the map size before the insertion, so names run temp_0, temp_1 and so on in
    // the order of declaration. Declaring in another order renames the locals in the output.
    std::string name = "temp_" + std::to_string(locals_.size());
    // A failed emplace leaves the map as it was, so the rejected declaration uses up no number.
    if (!locals_.emplace(operand, name).second) {
        throw ArgumentException("An item with the same key has already been added.");
    }
    return name;
}

std::string OperandManager::GetArgumentName(int index) { return "a" + std::to_string(index); }

// The text doesn't depend on the type its user wants. A constant is printed as a signed integer
// even if its bits are meant as a float, so 1.0 comes out as 0x3F800000; reading it as another
// type is left to the caller.
std::string OperandManager::GetExpression(const CodeGenContext&, const AstOperand* operand) const {
    switch (operand->Kind) {
    case OperandType::Argument: return GetArgumentName(operand->Value);
    case OperandType::Constant: return NumberFormatter::FormatInt(operand->Value);
    case OperandType::LocalVariable: {
        // The key is the address of the operand, so two operand objects with equal contents are
        // two different locals.
        auto found = locals_.find(operand);
        if (found == locals_.end()) throw KeyNotFoundException();
        return found->second;
    }
    // This is an ordinary identifier and not a GLSL keyword, so the generated shader has to
    // declare it.
    case OperandType::Undefined: return "undef";
    default: {
        const char* name = IntermediateRepresentation::OperandTypeName(operand->Kind);
        throw ArgumentException("Invalid operand type \"" +
                                (name ? std::string(name) : std::to_string(static_cast<int>(operand->Kind))) +
                                "\".");
    }
    }
}

namespace {

// Whether source index exists and is a constant operand.
bool IsConstantSource(const AstOperation& operation, int index) {
    // The count is tested first because the optional source may be absent, and GetSource must not
    // be asked for it then.
    if (index >= operation.SourcesCount()) return false;
    const AstOperand* operand = StructuredIr::AsOperand(operation.GetSource(index));
    return operand != nullptr && operand->Kind == OperandType::Constant;
}

// Drops the vector size: Vector4 | FP32 becomes FP32.
AggregateType ElementType(AggregateType type) { return type & AggregateType::ElementTypeMask; }

// For the storage kinds listed here the result is the type of a single element, whatever the size
// of the variable, field or memory. Other kinds fall back on the type that the instruction table
// gives.
AggregateType StorageResultType(const CodeGenContext& context, const AstOperation& operation) {
    switch (operation.StorageKind) {
    case StorageKind::Input:
    case StorageKind::InputPerPatch:
    case StorageKind::Output:
    case StorageKind::OutputPerPatch: {
        // Source 0 carries the number of the I/O variable as a constant.
        auto ioVariable = static_cast<IoVariable>(ConstantSourceValue(operation, 0));
        bool isOutput = operation.StorageKind == StorageKind::Output ||
                        operation.StorageKind == StorageKind::OutputPerPatch;
        bool isPerPatch = operation.StorageKind == StorageKind::InputPerPatch ||
                          operation.StorageKind == StorageKind::OutputPerPatch;
        int location = 0;
        int component = 0;
        const Translation::ShaderDefinitions& definitions = context.Definitions;
        // Source 1 is a location only for variables that have one per slot. For the rest it must
        // not be read as such, and location stays 0.
        if (definitions.HasPerLocationInputOrOutput(ioVariable, isOutput)) {
            location = ConstantSourceValue(operation, 1);
            // A component computed at run time can't select a separately captured variable, so
            // component then stays 0.
            if (IsConstantSource(operation, 2) && ioVariable == IoVariable::UserDefined &&
                definitions.HasTransformFeedbackOutputs(isOutput)) {
                int candidate = StructuredIr::AsOperand(operation.GetSource(2))->Value;
                // The same test adds the component suffix in GetUserDefinedVariableName, so the
                // two have to agree on when a component is a variable of its own.
                if (definitions.GetTransformFeedbackOutputComponents(location, candidate) == 1) {
                    component = candidate;
                }
            }
        }
        IoMap::Variable variable = IoMap::GetGlslVariable(definitions, context.HostCapabilities, ioVariable, location,
                                                          component, isOutput, isPerPatch);
        // Only the type is used here; the name is dropped.
        return ElementType(variable.second);
    }
    case StorageKind::ConstantBuffer:
    case StorageKind::StorageBuffer: return ElementType(OperationBufferMember(context, operation).Field.Type);
    case StorageKind::LocalMemory:
    case StorageKind::SharedMemory: return ElementType(OperationMemory(context, operation).Type);
    default: return StructuredIr::InstructionInfo::GetDestVarType(operation.Instruction);
    }
}

// Goes from the operations whose type depends on their sources to those with a fixed one. Loads
// and atomics take it from the storage, calls from the callee, images from the texel format; what
// remains is answered by the instruction table.
AggregateType OperationResultType(const CodeGenContext& context, AstOperation& operation) {
    Instruction base = IntermediateRepresentation::BaseInstruction(operation.Instruction);
    if (base == Instruction::Load || InstructionExtensions::IsAtomic(operation.Instruction)) {
        return StorageResultType(context, operation);
    }
    if (base == Instruction::Call) {
        // Source 0 of a call is an operand whose value is the function index. The return type is
        // passed on whole, including any vector size.
        const AstOperand* callee = StructuredIr::AsOperand(operation.GetSource(0));
        if (callee == nullptr) throw InvalidCastException();
        return context.GetFunction(callee->Value)->ReturnType;
    }
    // The component type of an image access comes from its format and that of a sample from the
    // table; GetVectorType then shapes it for the operation. A texture operation that is neither
    // falls through to the plain table type.
    if (const StructuredIr::AstTextureOperation* texture = StructuredIr::AsTextureOperation(&operation)) {
        if (InstructionExtensions::IsImage(operation.Instruction)) {
            return texture->GetVectorType(TextureFormatExtensions::GetComponentType(texture->Format));
        }
        if (base == Instruction::TextureSample) {
            return texture->GetVectorType(StructuredIr::InstructionInfo::GetDestVarType(operation.Instruction));
        }
    }
    return StructuredIr::InstructionInfo::GetDestVarType(operation.Instruction);
}

} // namespace

AggregateType OperandManager::GetNodeDestType(const CodeGenContext& context, IAstNode* node) {
    // A vector extract has the type of its vector without the count; extracts of extracts are
    // followed down in a loop, as deep as they go.
    bool extracted = false;
    for (;;) {
        AstOperation* operation = StructuredIr::AsOperation(node);
        if (operation == nullptr ||
            IntermediateRepresentation::BaseInstruction(operation->Instruction) != Instruction::VectorExtract) {
            break;
        }
        extracted = true;
        // The loop leaves node at the innermost vector, and the type is worked out for that node
        // alone.
        node = operation->GetSource(0);
    }
    AggregateType type;
    if (AstOperation* operation = StructuredIr::AsOperation(node)) {
        type = OperationResultType(context, *operation);
    } else if (AstOperand* operand = StructuredIr::AsOperand(node)) {
        if (operand->Kind == OperandType::Argument) {
            // Argument types are known only through the function being generated, so
            // CurrentFunction has to be set before a node that uses an argument is typed.
            if (context.CurrentFunction == nullptr) throw NullReferenceException();
            type = context.CurrentFunction->GetArgumentType(operand->Value);
        } else {
            type = StructuredIr::OperandInfo::GetVarType(operand);
        }
    } else {
        throw ArgumentException("Invalid node type \"" + NodeClassName(node) + "\".");
    }
    // Removing the count once is enough for any depth: one or more extracts from a call that
    // returns Vector4 | FP32 give FP32.
    if (extracted) type = type & ~AggregateType::ElementCountMask;
    return type;
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
