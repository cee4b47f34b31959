/*
 * Holds the operands of one SPIR-V instruction and turns the instruction into words, text, hashes
 * and comparison results. The module calls Set, attaches operands, binds an id where one is needed
 * and finally calls Write, which counts the words first because the count leads the encoding. An
 * instruction used as an operand contributes just its id, so writing and hashing stay one level
 * deep, while ToString recurses through result type and operands. Operands are raw pointers that
 * the list doesn't own, so what they point at must live until the last write, comparison or print.
 */
#include "Spv/Generator/Instruction.h"

#include "Common/Failures.h"
#include "Spv/Generator/DeterministicHashCode.h"

#include <algorithm>

namespace Spv::Generator {

using Spec::Op;

// ---- InstructionOperands ----

void InstructionOperands::Add(IOperand* operand) {
    if (count_ < InlineCount) {
        inline_[count_] = operand;
        count_++;
        return;
    }
    // The sixth operand lands here: ten slots are allocated and the five inline pointers copied
    // over, because AsSpan has to return one contiguous range. The inline slots keep their old
    // values but are no longer read.
    if (overflow_ == nullptr) {
        overflowLength_ = InlineCount * 2;
        overflow_ = std::make_unique<IOperand*[]>(static_cast<size_t>(overflowLength_));
        std::copy(inline_, inline_ + InlineCount, overflow_.get());
    } else if (count_ == overflowLength_) {
        // Ten slots grow to twenty, then forty. The old array must stay alive until the copy is
        // done; the move assignment then frees it, which invalidates a span taken earlier.
        int32_t length = overflowLength_ * 2;
        auto grown = std::make_unique<IOperand*[]>(static_cast<size_t>(length));
        std::copy(overflow_.get(), overflow_.get() + count_, grown.get());
        overflow_ = std::move(grown);
        overflowLength_ = length;
    }
    overflow_[static_cast<size_t>(count_)] = operand;
    count_++;
}

// Drops the pointers without touching the operands themselves. The overflow array and its length
// are reset together, because Add tells a missing array by the null pointer and a full one by the
// length.
void InstructionOperands::Clear() {
    std::fill(inline_, inline_ + InlineCount, nullptr);
    overflow_.reset();
    overflowLength_ = 0;
    count_ = 0;
}

std::span<IOperand* const> InstructionOperands::AsSpan() const {
    // Exactly five operands still sit inline, since the overflow array isn't made until the sixth,
    // so the test has to be <= and not <.
    if (count_ <= InlineCount) return {inline_, static_cast<size_t>(count_)};
    return {overflow_.get(), static_cast<size_t>(count_)};
}

std::vector<IOperand*> InstructionOperands::AllOperands() const {
    std::span<IOperand* const> all = AsSpan();
    return {all.begin(), all.end()};
}

// Labels pair with operands by position; operands beyond the last label print bare, so the label
// list may be shorter than the operand list, or empty.
std::string InstructionOperands::ToString(std::span<const char* const> labels) const {
    std::string text = "(";
    std::span<IOperand* const> all = AsSpan();
    for (size_t i = 0; i < all.size(); i++) {
        if (i != 0) text += ", ";
        if (i < labels.size()) {
            text += labels[i];
            text += ": ";
        }
        text += all[i]->ToString();
    }
    text += ")";
    return text;
}

// ---- Instruction ----

void Instruction::Set(Op opcode, uint32_t id, Instruction* resultType) {
    Opcode = opcode;
    Id = id;
    ResultType = resultType;
    // A pooled object still carries the operands of its previous use; without this they would be
    // written ahead of the new ones.
    Operands.Clear();
}

void Instruction::AddOperand(std::span<IOperand* const> operands) {
    for (IOperand* operand : operands) Operands.Add(operand);
}

void Instruction::AddOperand(std::span<LiteralInteger* const> operands) {
    for (LiteralInteger* operand : operands) Operands.Add(operand);
}

void Instruction::AddOperand(std::span<Instruction* const> operands) {
    for (Instruction* operand : operands) Operands.Add(operand);
}

// Must agree with what Write emits, because a SPIR-V reader uses this count to find the next
// instruction. An integer type with an id and two one-word literals counts 1 + 1 + 2 = 4.
uint16_t Instruction::GetTotalWordCount() const {
    uint16_t count = 1;
    if (ResultType != nullptr) count++;
    if (Id != InvalidId) count++;
    for (IOperand* operand : Operands.AsSpan()) {
        count = static_cast<uint16_t>(count + operand->WordCount());
    }
    return count;
}

void Instruction::Write(BinaryWriter& writer) const {
    // The first word: the word count in the high half, the opcode in the low half.
    uint32_t first = (static_cast<uint32_t>(GetTotalWordCount()) << 16) | (static_cast<uint32_t>(Opcode) & 0xFFFFu);
    writer.WriteUInt32(first);
    // SPIR-V puts the result type's id before the result id. It goes through WriteOperand, so a
    // type that was never bound throws here.
    if (ResultType != nullptr) ResultType->WriteOperand(writer);
    if (Id != InvalidId) writer.WriteUInt32(Id);
    for (IOperand* operand : Operands.AsSpan()) operand->WriteOperand(writer);
}

// Writes a reference to the instruction, not the instruction itself: one word, matching WordCount.
void Instruction::WriteOperand(BinaryWriter& writer) const {
    if (Id != InvalidId) {
        writer.WriteUInt32(Id);
        return;
    }
    // Used as an operand but never placed in the module.
    const std::string unbound = "Id wasn't bound to the module, please make sure to call ";
    if (Opcode == Op::OpVariable) {
        throw Kestrov::InvalidOperationException(unbound + "AddLocalVariable or AddGlobalVariable");
    }
    if (Opcode == Op::OpLabel) {
        throw Kestrov::InvalidOperationException(unbound + "AddLabel");
    }
    throw Kestrov::InvalidOperationException("Internal error");
}

bool Instruction::Equals(const IOperand& other) const {
    // The tag check is what makes the static_cast below valid.
    if (other.Type() != OperandType::Instruction) return false;
    return Equals(static_cast<const Instruction&>(other));
}

bool Instruction::Equals(const Instruction& other) const {
    // Ids are unique within a module, so equal ids already mean one instruction; the identity check
    // spares walking the result type and operands in the usual case.
    if (this == &other) return true;
    // Instructions without a result share InvalidId, so matching ids don't settle the question for
    // them; the result type and operands decide.
    if (Id != other.Id) return false;
    if ((ResultType == nullptr) != (other.ResultType == nullptr)) return false;
    if (ResultType != nullptr && !ResultType->Equals(*other.ResultType)) return false;
    return EqualsContent(other);
}

// Compares operands pairwise and leaves opcode, id and result type to the caller. Nested
// instructions go through Equals and so must match by id, while literals must match in kind as
// well as bits.
bool Instruction::EqualsContent(const Instruction& other) const {
    std::span<IOperand* const> mine = Operands.AsSpan();
    std::span<IOperand* const> theirs = other.Operands.AsSpan();
    if (mine.size() != theirs.size()) return false;
    for (size_t i = 0; i < mine.size(); i++) {
        if (!mine[i]->Equals(*theirs[i])) return false;
    }
    return true;
}

// Structural, so two result types declared separately with ids 3 and 9 still match when their
// opcodes and operands agree.
bool Instruction::EqualsResultType(const Instruction& other) const {
    return ResultType->Opcode == other.ResultType->Opcode && ResultType->EqualsContent(*other.ResultType);
}

// An instruction hashes by its id alone. Equal instructions have equal ids, so this agrees with
// Equals, and it keeps key hashing flat: hashing a type never walks the tree of types below it.
uint32_t Instruction::GetHashCode() const {
    return DeterministicHashCode::Combine(static_cast<uint32_t>(OperandType::Instruction), Id);
}

// Covers the operands but not the opcode, so callers mix the opcode in themselves, as the module's
// keys do. A nested instruction adds just its id.
uint32_t Instruction::GetHashCodeContent() const {
    DeterministicHashCode::Combiner combiner(static_cast<uint32_t>(Operands.Count()));
    for (IOperand* operand : Operands.AsSpan()) combiner.Add(operand->GetHashCode());
    return combiner.Finish();
}

// Hashes what EqualsResultType compares, so instructions that match there hash alike. The caller
// must rule out a null result type.
uint32_t Instruction::GetHashCodeResultType() const {
    return DeterministicHashCode::Combine(static_cast<uint32_t>(ResultType->Opcode),
                                          ResultType->GetHashCodeContent());
}

namespace {

// Declared early because ToString needs it. Both unnamed namespace blocks here are the same
// namespace, so this names the definition below.
const char* OpcodeName(Op opcode);

std::span<const char* const> OperandLabels(Op opcode) {
    static const char* const constant[] = {"Value"};
    static const char* const typeInt[] = {"Width", "Signed"};
    static const char* const typeFloat[] = {"Width"};
    switch (opcode) {
    case Op::OpConstant: return constant;
    case Op::OpTypeInt: return typeInt;
    case Op::OpTypeFloat: return typeFloat;
    default: return {};
    }
}

} // namespace

// Nested types are spelled out in full and ids are left out: a signed constant 5 built from
// FromInt32 literals prints as OpTypeInt(Width: Int32 32, Signed: Int32 1) OpConstant(Value: Int32
// 5).
std::string Instruction::ToString() const {
    std::string text;
    if (ResultType != nullptr) {
        text += ResultType->ToString();
        text += " ";
    }
    const char* name = OpcodeName(Opcode);
    if (name != nullptr) {
        text += name;
    } else {
        // An opcode absent from the name table still prints, by number: value 400 gives Op400.
        text += "Op" + std::to_string(static_cast<uint32_t>(Opcode));
    }
    text += Operands.ToString(OperandLabels(Opcode));
    return text;
}

namespace {

// Names of the opcodes the builder makes, spelled from the enumerators themselves.
const char* OpcodeName(Op opcode) {
    switch (opcode) {
// The # operator turns the enumerator's own spelling into the string, so a name cannot drift from
// its case label.
#define SPV_OPCODE_NAME(name) \
    case Op::name: return #name;
        SPV_OPCODE_NAME(OpCapability) SPV_OPCODE_NAME(OpExtension) SPV_OPCODE_NAME(OpExtInstImport)
        SPV_OPCODE_NAME(OpMemoryModel) SPV_OPCODE_NAME(OpEntryPoint) SPV_OPCODE_NAME(OpExecutionMode)
        SPV_OPCODE_NAME(OpName) SPV_OPCODE_NAME(OpMemberName) SPV_OPCODE_NAME(OpDecorate)
        SPV_OPCODE_NAME(OpMemberDecorate) SPV_OPCODE_NAME(OpTypeVoid) SPV_OPCODE_NAME(OpTypeBool)
        SPV_OPCODE_NAME(OpTypeInt) SPV_OPCODE_NAME(OpTypeFloat) SPV_OPCODE_NAME(OpTypeVector)
        SPV_OPCODE_NAME(OpTypeImage) SPV_OPCODE_NAME(OpTypeSampler) SPV_OPCODE_NAME(OpTypeSampledImage)
        SPV_OPCODE_NAME(OpTypeArray) SPV_OPCODE_NAME(OpTypeRuntimeArray) SPV_OPCODE_NAME(OpTypeStruct)
        SPV_OPCODE_NAME(OpTypePointer) SPV_OPCODE_NAME(OpTypeFunction) SPV_OPCODE_NAME(OpConstant)
        SPV_OPCODE_NAME(OpConstantComposite) SPV_OPCODE_NAME(OpConstantTrue)
        SPV_OPCODE_NAME(OpConstantFalse) SPV_OPCODE_NAME(OpConstantNull) SPV_OPCODE_NAME(OpFunction)
        SPV_OPCODE_NAME(OpFunctionParameter) SPV_OPCODE_NAME(OpFunctionEnd)
        SPV_OPCODE_NAME(OpFunctionCall) SPV_OPCODE_NAME(OpVariable) SPV_OPCODE_NAME(OpLoad)
        SPV_OPCODE_NAME(OpStore) SPV_OPCODE_NAME(OpAccessChain) SPV_OPCODE_NAME(OpLabel)
        SPV_OPCODE_NAME(OpBranch) SPV_OPCODE_NAME(OpBranchConditional) SPV_OPCODE_NAME(OpLoopMerge)
        SPV_OPCODE_NAME(OpSelectionMerge) SPV_OPCODE_NAME(OpReturn) SPV_OPCODE_NAME(OpReturnValue)
        SPV_OPCODE_NAME(OpKill) SPV_OPCODE_NAME(OpExtInst) SPV_OPCODE_NAME(OpIAdd)
        SPV_OPCODE_NAME(OpFAdd) SPV_OPCODE_NAME(OpISub) SPV_OPCODE_NAME(OpFSub) SPV_OPCODE_NAME(OpIMul)
        SPV_OPCODE_NAME(OpFMul) SPV_OPCODE_NAME(OpSDiv) SPV_OPCODE_NAME(OpFDiv) SPV_OPCODE_NAME(OpFMod)
        SPV_OPCODE_NAME(OpBitcast) SPV_OPCODE_NAME(OpSelect) SPV_OPCODE_NAME(OpCompositeConstruct)
        SPV_OPCODE_NAME(OpCompositeExtract) SPV_OPCODE_NAME(OpVectorShuffle)
        SPV_OPCODE_NAME(OpControlBarrier) SPV_OPCODE_NAME(OpMemoryBarrier)
#undef SPV_OPCODE_NAME
    default: return nullptr;
    }
}

} // namespace

} // namespace Spv::Generator
