/*
 * Collects the parts of a SPIR-V module in per-section lists and writes them out in the order the
 * format demands. Types, constants and variables may arrive interleaved with function code; a
 * declaration that matches an earlier one takes its id instead of being stored again. The lists
 * hold pointers into the pools, so Generate writes everything before it rewinds them, and a module
 * is generated once. Literals come from a per-thread pool slot that the constructor sets and that
 * Generate or the destructor clears.
 */
#include "Spv/Generator/Module.h"

#include "Common/Failures.h"

#include <algorithm>
#include <utility>

namespace Spv::Generator {

using namespace Spec;

// ---- Keys ----

TypeDeclarationKey::TypeDeclarationKey(Instruction* declaration)
    : Declaration(declaration),
      Hash(DeterministicHashCode::Combine(static_cast<uint32_t>(declaration->Opcode),
                                          declaration->GetHashCodeContent())) {}

// Operands that are types compare by id, so they have to be declared, and have their ids, before
// the type that uses them.
bool TypeDeclarationKey::operator==(const TypeDeclarationKey& other) const {
    return Declaration->Opcode == other.Declaration->Opcode && Declaration->EqualsContent(*other.Declaration);
}

ConstantKey::ConstantKey(Instruction* constant)
    : Constant(constant),
      Hash(DeterministicHashCode::Combine(static_cast<uint32_t>(constant->Opcode), constant->GetHashCodeContent(),
                                          static_cast<uint32_t>(constant->ResultType->Opcode),
                                          constant->ResultType->GetHashCodeContent())) {}

// The result type takes part because opcode and operands alone can't tell some constants apart: a
// null integer and a null float have the same opcode and no operands.
bool ConstantKey::operator==(const ConstantKey& other) const {
    return Constant->Opcode == other.Constant->Opcode && Constant->EqualsContent(*other.Constant) &&
           Constant->EqualsResultType(*other.Constant);
}

// Text is declared ahead of Hash in the struct and so is initialised first. The hash reads the
// member because the parameter has been moved from.
DeterministicStringKey::DeterministicStringKey(std::string text)
    : Text(std::move(text)), Hash(DeterministicHashCode::GetHashCode(Text)) {}

// ---- Module-level operations ----

Module::Module(uint32_t version, InstructionPool* instructionPool, LiteralPool* literalPool)
    : instructionPool_(instructionPool), literalPool_(literalPool), version_(version) {
    // The raw pointers are used from here on whether a pool is borrowed or owned, so a borrowed
    // pool has to outlive the building and writing of the module.
    if (instructionPool_ == nullptr) {
        ownedInstructionPool_ = std::make_unique<InstructionPool>(1000, 200);
        instructionPool_ = ownedInstructionPool_.get();
    }
    if (literalPool_ == nullptr) {
        ownedLiteralPool_ = std::make_unique<LiteralPool>(1000, 200);
        literalPool_ = ownedLiteralPool_.get();
    }
    LiteralInteger::SetCurrentPool(literalPool_);
}

Module::~Module() {
    // A module dropped before Generate (its translation failed) must not leave its pool, which may
    // die with it, as the thread's current one.
    if (LiteralInteger::CurrentPool() == literalPool_) LiteralInteger::SetCurrentPool(nullptr);
}

Instruction* Module::NewInstruction(Op opcode, uint32_t id, Instruction* resultType) {
    Instruction* instruction = instructionPool_->Allocate();
    instruction->Set(opcode, id, resultType);
    return instruction;
}

LiteralString* Module::NewString(std::string text) {
    // A deque keeps its elements in place when it grows at the end, so the returned pointer stays
    // valid while instructions refer to it; a vector could move them.
    return &strings_.emplace_back(std::move(text));
}

void Module::AddCapability(Capability capability) {
    // Written in call order, one instruction per call; HasCapability lets a caller avoid a repeat.
    capabilities_.push_back(capability);
}

bool Module::HasCapability(Capability capability) const {
    return std::find(capabilities_.begin(), capabilities_.end(), capability) != capabilities_.end();
}

void Module::AddExtension(std::string name) {
    extensions_.push_back(std::move(name));
}

void Module::SetMemoryModel(AddressingModel addressingModel, MemoryModel memoryModel) {
    addressingModel_ = addressingModel;
    memoryModel_ = memoryModel;
}

Instruction* Module::AddExtInstImport(std::string_view name) {
    DeterministicStringKey key{std::string(name)};
    auto found = imports_.find(key);
    if (found != imports_.end()) return found->second;
    Instruction* import = NewInstruction(Op::OpExtInstImport, NextId(), nullptr);
    import->AddOperand(NewString(key.Text));
    // The key is moved away here, so the operand's text had to be copied from it first.
    imports_.emplace(std::move(key), import);
    // The hash map has no dependable order, so this list fixes the order of writing.
    importOrder_.push_back(import);
    return import;
}

void Module::AddEntryPoint(ExecutionModel executionModel, Instruction* function, std::string name,
                           std::span<Instruction* const> interfaces) {
    Instruction* entryPoint = NewInstruction(Op::OpEntryPoint, Instruction::InvalidId, nullptr);
    LiteralInteger* model = LiteralInteger::FromEnum(executionModel);
    entryPoint->AddOperand(model);
    entryPoint->AddOperand(function);
    entryPoint->AddOperand(NewString(std::move(name)));
    entryPoint->AddOperand(interfaces);
    entryPoints_.push_back(entryPoint);
}

void Module::AddExecutionMode(Instruction* function, ExecutionMode mode, std::span<IOperand* const> parameters) {
    Instruction* executionMode = NewInstruction(Op::OpExecutionMode, Instruction::InvalidId, nullptr);
    executionMode->AddOperand(function);
    LiteralInteger* modeLiteral = LiteralInteger::FromEnum(mode);
    executionMode->AddOperand(modeLiteral);
    executionMode->AddOperand(parameters);
    executionModes_.push_back(executionMode);
}

Instruction* Module::AddTypeDeclaration(Instruction* type, bool forceIdAllocation) {
    TypeDeclarationKey key(type);
    if (!forceIdAllocation) {
        auto found = typeMap_.find(key);
        if (found != typeMap_.end()) {
            // The caller's own object comes back carrying the existing id. It isn't stored and so
            // isn't written, yet it works as an operand because operands are written as ids. If
            // the first of two equal types got id 5, the second also reads 5 and bound_ doesn't
            // move.
            type->Id = found->second->Id;
            return type;
        }
    }
    type->Id = NextId();
    // A forced declaration replaces an equal one, so later lookups resolve to the newest.
    typeMap_.insert_or_assign(key, type);
    // Forced duplicates get here too, so each is written under its own id.
    types_.push_back(type);
    return type;
}

Instruction* Module::AddConstant(Instruction* constant) {
    if (constant->ResultType == nullptr) {
        throw Kestrov::InvalidOperationException("A constant needs a result type");
    }
    // Making the key follows ResultType, hence the null check before it.
    ConstantKey key(constant);
    auto found = constantMap_.find(key);
    if (found != constantMap_.end()) {
        constant->Id = found->second->Id;
        return constant;
    }
    constant->Id = NextId();
    constantMap_.emplace(key, constant);
    constants_.push_back(constant);
    return constant;
}

Instruction* Module::AddLabel(Instruction* label) {
    // A branch may name the label before it is placed: the operand is a pointer, and the id is
    // read when Generate writes the branch.
    label->Id = NextId();
    functionBodies_.push_back(label);
    return label;
}

Instruction* Module::AddLocalVariable(Instruction* variable) {
    // Overwrites the id the variable had; instructions that already point at it pick up the new
    // one when written.
    variable->Id = NextId();
    functionBodies_.push_back(variable);
    return variable;
}

Instruction* Module::AddGlobalVariable(Instruction* variable) {
    variable->Id = NextId();
    globalVariables_.push_back(variable);
    return variable;
}

Instruction* Module::AddFunction(Instruction* function) {
    // No id is taken here, since calls may already refer to the function by the one it has.
    functionBodies_.push_back(function);
    return function;
}

std::vector<uint8_t> Module::Generate() {
    // The few literals written here come from this module's pool even when another module was
    // constructed on this thread since.
    LiteralInteger::SetCurrentPool(literalPool_);
    std::vector<uint8_t> bytes;
    bytes.reserve(functionBodies_.size() * 32 + 1024);
    BinaryWriter writer(bytes);

    writer.WriteUInt32(MagicNumber);
    writer.WriteUInt32(version_);
    writer.WriteUInt32(0); // generator
    // SPIR-V wants a bound above the ids in use. bound_ is the next free id and nothing below
    // takes another, so it can be written up front.
    writer.WriteUInt32(bound_);
    writer.WriteUInt32(0); // schema

    for (Capability capability : capabilities_) {
        Instruction* instruction = NewInstruction(Op::OpCapability, Instruction::InvalidId, nullptr);
        LiteralInteger* literal = LiteralInteger::FromEnum(capability);
        instruction->AddOperand(literal);
        instruction->Write(writer);
    }
    for (const std::string& extension : extensions_) {
        Instruction* instruction = NewInstruction(Op::OpExtension, Instruction::InvalidId, nullptr);
        // A stack object is enough, because the instruction is written before it goes out of
        // scope.
        LiteralString name(extension);
        instruction->AddOperand(&name);
        instruction->Write(writer);
    }
    for (Instruction* import : importOrder_) import->Write(writer);

    Instruction* memoryModel = NewInstruction(Op::OpMemoryModel, Instruction::InvalidId, nullptr);
    LiteralInteger* addressing = LiteralInteger::FromEnum(addressingModel_);
    memoryModel->AddOperand(addressing);
    LiteralInteger* memory = LiteralInteger::FromEnum(memoryModel_);
    memoryModel->AddOperand(memory);
    memoryModel->Write(writer);

    // SPIR-V fixes this sequence: entry points, execution modes, debug names, then decorations.
    for (Instruction* instruction : entryPoints_) instruction->Write(writer);
    for (Instruction* instruction : executionModes_) instruction->Write(writer);
    for (Instruction* instruction : debug_) instruction->Write(writer);
    for (Instruction* instruction : annotations_) instruction->Write(writer);

    // Every declaration, variable and constant took its id after everything it refers to, so id
    // order is a valid declaration order.
    std::vector<Instruction*> declarations;
    declarations.reserve(types_.size() + globalVariables_.size() + constants_.size());
    declarations.insert(declarations.end(), types_.begin(), types_.end());
    declarations.insert(declarations.end(), globalVariables_.begin(), globalVariables_.end());
    declarations.insert(declarations.end(), constants_.begin(), constants_.end());
    // Appending the three lists isn't enough: an array type with id 5 may take its length from a
    // constant with id 4, which must come out first.
    std::sort(declarations.begin(), declarations.end(),
              [](const Instruction* a, const Instruction* b) { return a->Id < b->Id; });
    for (Instruction* instruction : declarations) instruction->Write(writer);

    for (Instruction* instruction : functionBodies_) instruction->Write(writer);

    // Rewinding lets the pools hand these objects out again, so it must follow the last Write; the
    // module's lists still point at them afterwards.
    instructionPool_->Rewind();
    literalPool_->Rewind();
    LiteralInteger::SetCurrentPool(nullptr);
    return bytes;
}

} // namespace Spv::Generator
