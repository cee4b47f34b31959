/*
 * Turns AST nodes into SPIR-V values of a requested type and supplies the types, labels and
 * variable lookups this takes. Get and GetWithType send an operation to the instruction
 * generators, which return a value with its type, while an operand is loaded from its variable or
 * made a constant. Where the type at hand differs from the one asked for, BitcastIfNeeded converts
 * it. StartFunction has to run before a function's parameters and locals are declared, because it
 * empties the tables they are entered in.
 */
#include "Shader/CodeGen/Spirv/CodeGenContext.h"

#include "Common/Failures.h"
#include "Shader/CodeGen/Spirv/Instructions.h"
#include "Shader/IntermediateRepresentation/OperandType.h"

#include <algorithm>
#include <bit>
#include <string>

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

using Spv::Generator::LiteralInteger;
using StructuredIr::AstNodeKind;
using StructuredIr::AstOperand;
using StructuredIr::IAstNode;
using Translation::AggregateType;
using IntermediateRepresentation::OperandType;
using Instruction = Spv::Generator::Instruction;

namespace {

// Supplies the full stop that ends the message as well, so callers append nothing after it.
std::string Quoted(const std::string& name) {
    return "\"" + name + "\".";
}

std::string OperandTypeText(OperandType type) {
    const char* name = IntermediateRepresentation::OperandTypeName(type);
    // A type without a name is reported by its number, since building a string from a null pointer
    // is undefined.
    return name != nullptr ? std::string(name) : std::to_string(static_cast<int>(type));
}

// The class name of a node that is neither an operation nor an operand.
const char* NodeClassName(const IAstNode* node) {
    switch (node->NodeKind()) {
    case AstNodeKind::Block: return "AstBlock";
    case AstNodeKind::Assignment: return "AstAssignment";
    case AstNodeKind::Comment: return "AstComment";
    case AstNodeKind::Operand: return "AstOperand";
    case AstNodeKind::Operation: return "AstOperation";
    case AstNodeKind::TextureOperation: return "AstTextureOperation";
    }
    return "IAstNode";
}

} // namespace

CodeGenContext::CodeGenContext(const StructuredIr::StructuredProgramInfo& info, const CodeGenParameters* parameters,
                               InstructionPool* instructionPool, LiteralPool* literalPool)
    : Module(SpirvVersion, instructionPool, literalPool), ProgramInfo(info), Parameters(parameters) {}

Instruction* CodeGenContext::BlockState::GetLabel(CodeGenContext& context, int index) {
    // Checked before the casts below, where a negative index would turn into a huge unsigned one
    // and the loop would go on making labels.
    if (index < 0) throw ArgumentOutOfRangeException();
    // Fills the list up to the index, so asking for entry 2 of an untouched block makes three
    // labels. Entries 0 and 1 then already have the labels that later calls will return.
    while (EntryLabels.size() <= static_cast<size_t>(index)) {
        Instruction* label = context.Label();
        EntryLabels.push_back(label);
    }
    return EntryLabels[static_cast<size_t>(index)];
}

// Resets what belongs to one function. BlockStates and LoopContinueLabels are left alone; they are
// keyed by block.
void CodeGenContext::StartFunction(bool isMainFunction) {
    InEntryFunction = isMainFunction;
    ReturnEmitted = false;
    LocalVariables = {};
    ArgumentVariables = {};
}

CodeGenContext::BlockState& CodeGenContext::GetBlockStateLazy(const StructuredIr::AstBlock* block) {
    // The first request creates an empty state. References to the map's elements survive later
    // insertions, so a caller may hold one while other blocks are added.
    return BlockStates[block];
}

void CodeGenContext::EnterBlock(StructuredIr::AstBlock* block) {
    ActiveBlock = block;
    BlockState& state = GetBlockStateLazy(block);
    // The count before the increment is the number of this entry, so the first visit places label
    // 0. A branch that named GetLabel(0) beforehand therefore lands here.
    int entry = state.EnterCount;
    state.EnterCount++;
    Instruction* label = state.GetLabel(*this, entry);
    AddLabel(label);
}

Instruction* CodeGenContext::NewBlock() {
    Instruction* label = Label();
    Branch(label);
    AddLabel(label);
    return label;
}

// Buffers, samplers and memories are left out: before SPIR-V 1.4 an entry point's interface lists
// just Input and Output variables.
std::vector<Instruction*> CodeGenContext::GetMainInterface() const {
    std::vector<Instruction*> interface;
    for (const auto* map : {&InputVariables, &OutputVariables, &PatchInputVariables, &PatchOutputVariables}) {
        for (const auto& entry : *map) interface.push_back(entry.second);
    }
    return interface;
}

// Yields the node's value converted to the requested type. An operation is run through the
// generators anew on each call, so a caller that needs the value twice should keep the returned
// instruction.
Instruction* CodeGenContext::Get(AggregateType type, IAstNode* node) {
    if (StructuredIr::AstOperation* operation = StructuredIr::AsOperation(node)) {
        OperationResult result = Instructions::Generate(*this, *operation);
        return BitcastIfNeeded(type, result.Type, result.Value);
    }
    if (const AstOperand* operand = StructuredIr::AsOperand(node)) {
        switch (operand->Kind) {
        case OperandType::Argument: return GetArgument(type, *operand);
        case OperandType::Constant: return GetConstant(type, *operand);
        case OperandType::LocalVariable: return GetLocal(type, *operand);
        case OperandType::Undefined: return GetUndefined(type);
        default: throw ArgumentException("Invalid operand type " + Quoted(OperandTypeText(operand->Kind)));
        }
    }
    if (node == nullptr) throw NullReferenceException();
    throw NotImplementedException(NodeClassName(node));
}

// Reports the type the value already has instead of converting it. Of the operands it takes just
// local variables, whose type is in VarType; a constant, an argument or an undefined operand
// throws, so use Get with an explicit type for those.
Instruction* CodeGenContext::GetWithType(IAstNode* node, AggregateType& type) {
    if (StructuredIr::AstOperation* operation = StructuredIr::AsOperation(node)) {
        OperationResult result = Instructions::Generate(*this, *operation);
        type = result.Type;
        return result.Value;
    }
    if (const AstOperand* operand = StructuredIr::AsOperand(node)) {
        if (operand->Kind != OperandType::LocalVariable) {
            throw ArgumentException("Invalid operand type " + Quoted(OperandTypeText(operand->Kind)));
        }
        type = operand->VarType;
        return GetLocal(operand->VarType, *operand);
    }
    if (node == nullptr) throw NullReferenceException();
    throw NotImplementedException(NodeClassName(node));
}

// An undefined value is written as zero or false rather than as OpUndef, so the shader's result
// does not depend on what the driver would pick.
Instruction* CodeGenContext::GetUndefined(AggregateType type) {
    switch (type) {
    case AggregateType::Bool: {
        Instruction* boolType = TypeBool();
        return ConstantFalse(boolType);
    }
    case AggregateType::FP32: {
        Instruction* floatType = GetType(AggregateType::FP32);
        LiteralInteger* zero = LiteralInteger::FromFloat32(0.0f);
        return Constant(floatType, zero);
    }
    case AggregateType::FP64: {
        Instruction* doubleType = GetType(AggregateType::FP64);
        LiteralInteger* zero = LiteralInteger::FromFloat64(0.0);
        return Constant(doubleType, zero);
    }
    case AggregateType::S32:
    case AggregateType::U32: {
        Instruction* intType = GetType(type);
        LiteralInteger* zero = LiteralInteger::FromInt32(0);
        return Constant(intType, zero);
    }
    default: {
        // A vector or array has no single-literal constant; its zero is the null constant.
        Instruction* otherType = GetType(type);
        return ConstantNull(otherType);
    }
    }
}

Instruction* CodeGenContext::GetConstant(AggregateType type, const AstOperand& operand) {
    switch (type) {
    case AggregateType::Bool: {
        Instruction* boolType = TypeBool();
        // Any nonzero value is true, not just the -1 that BitcastIfNeeded produces.
        return operand.Value != 0 ? ConstantTrue(boolType) : ConstantFalse(boolType);
    }
    case AggregateType::FP32: {
        Instruction* floatType = GetType(AggregateType::FP32);
        LiteralInteger* value = LiteralInteger::FromFloat32(std::bit_cast<float>(operand.Value));
        return Constant(floatType, value);
    }
    case AggregateType::FP64: {
        Instruction* doubleType = GetType(AggregateType::FP64);
        // The operand holds the 32 bits of a float even when a double is wanted, so the number is
        // widened, not the bits: 0x3F800000 becomes the double 1.0.
        double widened = static_cast<double>(std::bit_cast<float>(operand.Value));
        LiteralInteger* value = LiteralInteger::FromFloat64(widened);
        return Constant(doubleType, value);
    }
    case AggregateType::S32: {
        Instruction* intType = TypeS32();
        LiteralInteger* value = LiteralInteger::FromInt32(operand.Value);
        return Constant(intType, value);
    }
    case AggregateType::U32: {
        Instruction* uintType = TypeU32();
        // The cast keeps the bits, so a stored -1 becomes 4294967295.
        LiteralInteger* value = LiteralInteger::FromUInt32(static_cast<uint32_t>(operand.Value));
        return Constant(uintType, value);
    }
    default: throw ArgumentException("Invalid type " + Quoted(Translation::ToString(type)));
    }
}

// A binary search by address, which relies on the sort at the end of DeclareLocals; entries added
// later without sorting again could be missed. The search stops at the first entry not below the
// key, hence the test that it really is the key.
Instruction* CodeGenContext::LocalVariable(const AstOperand* local) const {
    auto found = std::lower_bound(LocalVariables.begin(), LocalVariables.end(), local,
                                  [](const auto& entry, const AstOperand* key) { return entry.first < key; });
    if (found == LocalVariables.end() || found->first != local) throw KeyNotFoundException();
    return found->second;
}

Instruction* CodeGenContext::GetLocal(AggregateType type, const AstOperand& operand) {
    Instruction* variable = LocalVariable(&operand);
    // OpLoad must produce exactly the type the pointer refers to, so the load uses the declared
    // type and the conversion follows separately.
    Instruction* valueType = GetType(operand.VarType);
    Instruction* value = Load(valueType, variable);
    return BitcastIfNeeded(type, operand.VarType, value);
}

Instruction* CodeGenContext::GetArgument(AggregateType type, const AstOperand& operand) {
    // The operand's value is the argument's index, counted as DeclareParameters does: inputs
    // first, outputs after them.
    Instruction* parameter = ArgumentVariables.At(operand.Value);
    Instruction* valueType = GetType(operand.VarType);
    Instruction* value = Load(valueType, parameter);
    return BitcastIfNeeded(type, operand.VarType, value);
}

// The length counts just for types with the Array flag: 0 or less gives a runtime array, and the
// default of 1 an array of one element, not a bare element. Arrays bypass the table here, but
// their element type comes through it.
Instruction* CodeGenContext::GetType(AggregateType type, int length) {
    if ((type & AggregateType::Array) != AggregateType::Invalid) {
        Instruction* element = GetType(type & ~AggregateType::Array);
        if (length <= 0) return TypeRuntimeArray(element);
        Instruction* uintType = TypeU32();
        LiteralInteger* lengthLiteral = LiteralInteger::FromInt32(length);
        Instruction* lengthConstant = Constant(uintType, lengthLiteral);
        return TypeArray(element, lengthConstant);
    }
    Instruction** cached = CachedType(type);
    if (cached != nullptr && *cached != nullptr) return *cached;
    // Declaring a vector calls GetType again for its component. The cached pointer stays valid
    // meanwhile, because the table is a fixed array inside the context.
    Instruction* declared = DeclareType(type);
    if (cached != nullptr) *cached = declared;
    return declared;
}

// Finds the table slot of a scalar or vector type. The count bits hold the number of components
// less one, so a four-component float vector is at column 3 of the float row. Null means that the
// type carries other flags or an element type outside the table; GetType then declares it without
// remembering it.
Instruction** CodeGenContext::CachedType(AggregateType type) {
    auto element = static_cast<std::size_t>(type & AggregateType::ElementTypeMask);
    auto count = static_cast<std::size_t>(type & AggregateType::ElementCountMask) >>
                 static_cast<int>(AggregateType::ElementCountShift);
    bool plain = (type & ~(AggregateType::ElementTypeMask | AggregateType::ElementCountMask)) == AggregateType::Invalid;
    if (!plain || element == 0 || element >= typeCache_.size()) return nullptr;
    return &typeCache_[element][count];
}

Instruction* CodeGenContext::DeclareType(AggregateType type) {
    AggregateType count = type & AggregateType::ElementCountMask;
    if (count != AggregateType::Invalid) {
        Instruction* component = GetType(type & ~AggregateType::ElementCountMask);
        // The stored count is one less than the real one: 3 stands for four components.
        int32_t components = (static_cast<int32_t>(count) >> static_cast<int32_t>(AggregateType::ElementCountShift)) + 1;
        LiteralInteger* componentCount = LiteralInteger::FromInt32(components);
        return TypeVector(component, componentCount);
    }
    switch (type) {
    // The Module qualifier matters for void and bool: the context's own TypeVoid and TypeBool call
    // GetType, which would come back here without end.
    case AggregateType::Void: return Module::TypeVoid();
    case AggregateType::Bool: return Module::TypeBool();
    case AggregateType::FP32: {
        LiteralInteger* width = LiteralInteger::FromInt32(32);
        return TypeFloat(width);
    }
    case AggregateType::FP64: {
        LiteralInteger* width = LiteralInteger::FromInt32(64);
        return TypeFloat(width);
    }
    case AggregateType::S32: {
        LiteralInteger* width = LiteralInteger::FromInt32(32);
        LiteralInteger* signedness = LiteralInteger::FromBool(true);
        return TypeInt(width, signedness);
    }
    case AggregateType::U32: {
        LiteralInteger* width = LiteralInteger::FromInt32(32);
        LiteralInteger* signedness = LiteralInteger::FromBool(false);
        return TypeInt(width, signedness);
    }
    default: throw ArgumentException("Invalid attribute type " + Quoted(Translation::ToString(type)));
    }
}

Instruction* CodeGenContext::BitcastIfNeeded(AggregateType destination, AggregateType source, Instruction* value) {
    if (destination == source) return value;
    if (destination == AggregateType::Bool) {
        // The comparison needs an integer, so a float first becomes its bits; -0.0 is therefore
        // true, as in the GLSL generator.
        Instruction* asInt = BitcastIfNeeded(AggregateType::S32, source, value);
        Instruction* boolType = TypeBool();
        Instruction* intType = TypeS32();
        LiteralInteger* zeroLiteral = LiteralInteger::FromInt32(0);
        Instruction* zero = Constant(intType, zeroLiteral);
        return INotEqual(boolType, asInt, zero);
    }
    if (source == AggregateType::Bool) {
        // IR booleans are -1 (true) and 0 (false).
        Instruction* intType = TypeS32();
        LiteralInteger* trueLiteral = LiteralInteger::FromInt32(-1);
        Instruction* trueValue = Constant(intType, trueLiteral);
        LiteralInteger* falseLiteral = LiteralInteger::FromInt32(0);
        Instruction* falseValue = Constant(intType, falseLiteral);
        Instruction* selected = Select(intType, value, trueValue, falseValue);
        // The selected integer may still need its bits recast, for example for a float. When S32
        // was asked for, this call returns it unchanged.
        return BitcastIfNeeded(destination, AggregateType::S32, selected);
    }
    Instruction* destinationType = GetType(destination);
    // OpBitcast moves bits without converting numbers, so both types must have the same total
    // width.
    return Bitcast(destinationType, value);
}

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
