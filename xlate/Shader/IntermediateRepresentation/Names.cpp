/*
 * Turns IR enum values into their names for text output. Three of the functions expand a list
 * macro into one case per entry and return the entry's own spelling, so a new entry in such a list
 * gets its name without a change here. The results are string literals that need no freeing, or
 * nullptr for a value without a name, which a caller must test for.
 */
#include "Shader/IntermediateRepresentation/Instruction.h"
#include "Shader/IntermediateRepresentation/IoVariable.h"
#include "Shader/IntermediateRepresentation/OperandType.h"
#include "Shader/IntermediateRepresentation/StorageKind.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

const char* InstructionName(Instruction inst) {
    // The flag bits are dropped first, so Add with FP32 set gives plain "Add".
    switch (BaseInstruction(inst)) {
#define KESTROV_X(name, value) \
    case Instruction::name: return #name;
        KESTROV_IR_INSTRUCTIONS(KESTROV_X)
#undef KESTROV_X
    default: return nullptr;
    }
}

const char* StorageKindName(StorageKind kind) {
    switch (kind) {
#define KESTROV_X(name, value) \
    case StorageKind::name: return #name;
        KESTROV_IR_STORAGE_KINDS(KESTROV_X)
#undef KESTROV_X
    default: return nullptr;
    }
}

const char* IoVariableName(IoVariable variable) {
    switch (variable) {
#define KESTROV_X(name, value) \
    case IoVariable::name: return #name;
        KESTROV_IR_IO_VARIABLES(KESTROV_X)
#undef KESTROV_X
    default: return nullptr;
    }
}

const char* OperandTypeName(OperandType type) {
    switch (type) {
    case OperandType::Argument: return "Argument";
    case OperandType::Constant: return "Constant";
    case OperandType::ConstantBuffer: return "ConstantBuffer";
    case OperandType::Label: return "Label";
    case OperandType::LocalVariable: return "LocalVariable";
    case OperandType::Register: return "Register";
    case OperandType::Undefined: return "Undefined";
    default: return nullptr;
    }
}

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
