// Memory instructions: ATOM, ATOMS, RED (atomics), LDC (constant buffers), LDG and STG (global
// memory), LDL and STL (local memory), LDS and STS (shared memory). A form that cannot be built as
// the machine runs it (a size without a member, an atomic that memory of 32-bit words cannot hold,
// an indexed constant buffer, shared memory outside compute shaders) fails the job.
#include <cctype>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Common/Failures.h"
#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstEmitAluHelper.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/TranslatorContext.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

using namespace Decoders;
using namespace InstEmitHelper;
using namespace InstEmitAluHelper;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;
using Translation::EmitterContext;

namespace {

constexpr int RegisterZero = 255;
constexpr int AtomsCasForm = 4;

// LsSize2 and LsSize share their first seven values; LsSize's 7 is a second 128-bit size.
constexpr int SizeU8 = 0;
constexpr int SizeS8 = 1;
constexpr int SizeU16 = 2;
constexpr int SizeS16 = 3;
constexpr int SizeB32 = 4;
constexpr int SizeB64 = 5;
constexpr int SizeB128 = 6;

std::string SizeName(int size) {
    static constexpr const char* Names[] = {"U8", "S8", "U16", "S16", "B32", "B64", "B128"};
    if (size >= 0 && size < 7) return Names[size];
    return std::to_string(size);
}

std::string AtomSizeName(AtomSize size) {
    switch (size) {
    case AtomSize::U32: return "U32";
    case AtomSize::S32: return "S32";
    case AtomSize::U64: return "U64";
    case AtomSize::F32FtzRn: return "F32FtzRn";
    case AtomSize::F16x2FtzRn: return "F16x2FtzRn";
    case AtomSize::S64: return "S64";
    }
    return std::to_string(static_cast<int>(size));
}

std::string AtomOpName(AtomOp op) {
    switch (op) {
    case AtomOp::Add: return "Add";
    case AtomOp::Min: return "Min";
    case AtomOp::Max: return "Max";
    case AtomOp::Inc: return "Inc";
    case AtomOp::Dec: return "Dec";
    case AtomOp::And: return "And";
    case AtomOp::Or: return "Or";
    case AtomOp::Xor: return "Xor";
    case AtomOp::Exch: return "Exch";
    case AtomOp::Safeadd: return "Safeadd";
    }
    return std::to_string(static_cast<int>(op));
}

Translation::ResourceManager& Resources(EmitterContext& context) {
    if (context.ResourceManager == nullptr) {
        throw InvalidOperationException("The emitter context has no resource manager.");
    }
    return *context.ResourceManager;
}

ShaderStage Stage(EmitterContext& context) {
    if (context.TranslatorContext == nullptr) {
        throw InvalidOperationException("The emitter context has no translator context.");
    }
    return context.TranslatorContext->Definitions.Stage;
}

// Shared memory exists only in compute shaders: elsewhere the instruction has nothing to work on.
void CheckComputeStage(EmitterContext& context, const char* instName) {
    ShaderStage stage = Stage(context);
    if (stage == ShaderStage::Compute) return;
    throw InvalidOperationException(fmt::format("{} instruction at 0x{:X} is not valid on \"{}\" stage.", instName,
                                                context.CurrOp.Address, ToString(stage)));
}

// The low and high words of the 64-bit address in ra (and ra + 1 when extended) plus the signed
// byte offset. A negative offset is the two's complement of its magnitude in 64 bits, so its
// high word is all ones: the carry out of the low-word add then only cancels that borrow.
std::pair<Operand*, Operand*> Get40BitsAddress(EmitterContext& context, int ra, bool extended, int offset) {
    Operand* low = GetReg(context, ra);
    Operand* offsetConst = Const(context, offset);
    Operand* high = extended && ra != RegisterZero ? GetReg(context, ra + 1) : Const(context, 0);
    low = context.IAdd(low, offsetConst);
    if (extended) {
        Operand* carry = context.ICompareLessUnsigned(low, offsetConst);
        bool negative = offset < 0;
        Operand* withCarry = Const(context, negative ? 0 : 1);
        Operand* withoutCarry = Const(context, negative ? -1 : 0);
        Operand* increment = context.ConditionalSelect(carry, withCarry, withoutCarry);
        high = context.IAdd(high, increment);
    }
    return {low, high};
}

int GetVectorCount(int size) {
    if (size == SizeB64) return 2;
    if (size == SizeB128 || size == 7) return 4;
    return 1;
}

StorageKind GetStorageKind(int size) {
    switch (size) {
    case SizeU8: return StorageKind::GlobalMemoryU8;
    case SizeS8: return StorageKind::GlobalMemoryS8;
    case SizeU16: return StorageKind::GlobalMemoryU16;
    case SizeS16: return StorageKind::GlobalMemoryS16;
    default: return StorageKind::GlobalMemory;
    }
}

Operand* ExtractSmallInt(EmitterContext& context, int size, Operand* bitOffset, Operand* value) {
    value = context.ShiftRightU32(value, bitOffset);
    switch (size) {
    case SizeU8: return ZeroExtendTo32(context, value, 8);
    case SizeS8: {
        Operand* zero = Const(context, 0);
        Operand* bits = Const(context, 8);
        return context.BitfieldExtractS32(value, zero, bits);
    }
    case SizeU16: return ZeroExtendTo32(context, value, 16);
    case SizeS16: {
        Operand* zero = Const(context, 0);
        Operand* bits = Const(context, 16);
        return context.BitfieldExtractS32(value, zero, bits);
    }
    default: return value;
    }
}

Operand* InsertSmallInt(EmitterContext& context, int size, Operand* bitOffset, Operand* word, Operand* value) {
    switch (size) {
    case SizeU8:
    case SizeS8: {
        Operand* byte = context.BitwiseAnd(value, Const(context, 0xFF));
        return context.BitfieldInsert(word, byte, bitOffset, Const(context, 8));
    }
    case SizeU16:
    case SizeS16: {
        Operand* half = context.BitwiseAnd(value, Const(context, 0xFFFF));
        return context.BitfieldInsert(word, half, bitOffset, Const(context, 16));
    }
    default: return value;
    }
}

// One atomic read-modify-write as a compare-and-swap loop: compute the new value from the value
// last seen, and store it only if the word still holds that value; otherwise the value found is
// the one to try next. The result is the value that the store replaced. For global memory e0 and
// e1 are the address words, for shared memory the memory id and the word index.
//
// The value seen is carried from one iteration to the next in the destination register rd (its
// value before the instruction is not needed: the operands were read into locals before). Reading
// the word anew in every iteration would need no register, but some drivers (lavapipe among them)
// then lose the value that a lane found when it leaves the loop before the others, so only a
// result that nothing reads (RED, or RZ as the destination) is computed that way.
template <typename Update>
Operand* EmitCasLoop(EmitterContext& context, StorageKind kind, Operand* e0, Operand* e1, int rd, Update update) {
    auto compareAndSwap = [&](Operand* expected, Operand* replacement) {
        Operand* found = context.LocalVariable();
        Operand* sources[] = {e0, e1, expected, replacement};
        context.AddOperation(context.GetArena().New<Operation>(Instruction::AtomicCompareAndSwap, kind, found,
                                                               Operation::Operands(sources)));
        return found;
    };
    Operand* retry = context.Label();
    if (rd == RegisterZero) {
        context.MarkLabel(retry);
        Operand* old = context.Load(kind, e0, e1);
        Operand* replacement = update(old);
        Operand* found = compareAndSwap(old, replacement);
        Operand* changed = context.ICompareNotEqual(found, old);
        context.BranchIfTrue(retry, changed);
        return found;
    }
    Operand* seen = GetReg(context, rd);
    Operand* first = context.Load(kind, e0, e1);
    context.Copy(seen, first);
    context.MarkLabel(retry);
    Operand* replacement = update(seen);
    Operand* found = compareAndSwap(seen, replacement);
    Operand* changed = context.ICompareNotEqual(found, seen);
    context.Copy(seen, found);
    context.BranchIfTrue(retry, changed);
    return seen;
}

std::string UpperName(AtomOp op) {
    std::string name = AtomOpName(op);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// The atomic operation of ATOM, ATOMS and RED; the result is the value that memory held before.
// The 32-bit integer operations map to the IR atomics. INC and DEC wrap as the machine's do
// (INC: old >= b ? 0 : old + 1; DEC: old == 0 || old > b ? b : old - 1, unsigned), and the float
// additions (one float, or two halves added each in its own half) are compare-and-swap loops. Any
// other operation and size fails the job: 64-bit memory operations have no equivalent on memory
// declared as 32-bit words, and SAFEADD, the operations without a name and the other operations on
// floats are not built.
Operand* EmitAtomicOp(EmitterContext& context, const char* instName, StorageKind kind, AtomOp op, AtomSize size,
                      Operand* e0, Operand* e1, Operand* value, int rd) {
    // The loops below carry their value in rd, which may also be the operand's register.
    auto loopOperand = [&] { return rd == RegisterZero ? value : context.Copy(value); };
    bool isInt32 = size == AtomSize::U32 || size == AtomSize::S32;
    bool isSigned = size == AtomSize::S32;
    switch (op) {
    case AtomOp::Add:
        if (isInt32) return context.AtomicAdd(kind, e0, e1, value);
        if (size == AtomSize::F32FtzRn) {
            value = loopOperand();
            return EmitCasLoop(context, kind, e0, e1, rd,
                               [&](Operand* old) { return context.FPAdd(old, value, Instruction::FP32); });
        }
        if (size == AtomSize::F16x2FtzRn) {
            value = loopOperand();
            return EmitCasLoop(context, kind, e0, e1, rd, [&](Operand* old) {
                // A half sum rounded once to float is exact enough that its rounding to half is the
                // half sum's.
                std::array<Operand*, 2> a = GetHalfUnpacked(context, old, HalfSwizzle::F16);
                std::array<Operand*, 2> b = GetHalfUnpacked(context, value, HalfSwizzle::F16);
                Operand* low = context.FPAdd(a[0], b[0], Instruction::FP32);
                Operand* high = context.FPAdd(a[1], b[1], Instruction::FP32);
                return context.PackHalf2x16(low, high);
            });
        }
        break;
    case AtomOp::Min:
        if (!isInt32) break;
        return isSigned ? context.AtomicMinS32(kind, e0, e1, value) : context.AtomicMinU32(kind, e0, e1, value);
    case AtomOp::Max:
        if (!isInt32) break;
        return isSigned ? context.AtomicMaxS32(kind, e0, e1, value) : context.AtomicMaxU32(kind, e0, e1, value);
    case AtomOp::And:
        if (isInt32) return context.AtomicAnd(kind, e0, e1, value);
        break;
    case AtomOp::Or:
        if (isInt32) return context.AtomicOr(kind, e0, e1, value);
        break;
    case AtomOp::Xor:
        if (isInt32) return context.AtomicXor(kind, e0, e1, value);
        break;
    case AtomOp::Exch:
        if (isInt32) return context.AtomicSwap(kind, e0, e1, value);
        break;
    case AtomOp::Inc:
        if (size != AtomSize::U32) break;
        value = loopOperand();
        return EmitCasLoop(context, kind, e0, e1, rd, [&](Operand* old) {
            Operand* wraps = context.ICompareGreaterOrEqualUnsigned(old, value);
            Operand* next = context.IAdd(old, Const(context, 1));
            return context.ConditionalSelect(wraps, Const(context, 0), next);
        });
    case AtomOp::Dec:
        if (size != AtomSize::U32) break;
        value = loopOperand();
        return EmitCasLoop(context, kind, e0, e1, rd, [&](Operand* old) {
            Operand* isZero = context.ICompareEqual(old, Const(context, 0));
            Operand* above = context.ICompareGreaterUnsigned(old, value);
            Operand* wraps = context.BitwiseOr(isZero, above);
            Operand* previous = context.ISubtract(old, Const(context, 1));
            return context.ConditionalSelect(wraps, value, previous);
        });
    case AtomOp::Safeadd: break;
    default: InvalidEncoding(context, "Invalid atomic operation: " + AtomOpName(op));
    }
    NotSupported(context, std::string(instName) + "." + UpperName(op) + " with size " + AtomSizeName(size));
}

Operand* EmitLoadConstant(EmitterContext& context, Operand* slot, Operand* word) {
    Operand* vector = context.ShiftRightU32(word, Const(context, 2));
    Operand* component = context.BitwiseAnd(word, Const(context, 3));
    if (slot->Type != IntermediateRepresentation::OperandType::Constant) return Const(context, 0);
    int slotIndex = static_cast<int>(slot->Value);
    CheckConstantBufferSlot(context, slotIndex);
    int binding = Resources(context).GetConstantBufferBinding(slotIndex);
    Operand* member = Const(context, 0);
    return context.Load(StorageKind::ConstantBuffer, binding, member, vector, component);
}

int MemoryId(EmitterContext& context, StorageKind kind) {
    Translation::ResourceManager& resources = Resources(context);
    return kind == StorageKind::LocalMemory ? resources.LocalMemoryId : resources.SharedMemoryId;
}

void EmitLoad(EmitterContext& context, StorageKind kind, int size, Operand* srcA, int rd, int offset) {
    if (size > SizeB128) InvalidEncoding(context, "Invalid load size: " + SizeName(size));
    int id = MemoryId(context, kind);
    Operand* base = context.Copy(srcA);
    int count = size == SizeB64 ? 2 : size == SizeB128 ? 4 : 1;
    for (int i = 0; i < count; i++) {
        if (rd + i == RegisterZero) break;
        Operand* address = context.IAdd(base, Const(context, offset + 4 * i));
        Operand* word = context.ShiftRightU32(address, Const(context, 2));
        Operand* byteInWord = context.BitwiseAnd(address, Const(context, 3));
        Operand* bitOffset = context.ShiftLeft(byteInWord, Const(context, 3));
        Operand* value = context.Load(kind, id, word);
        if (size < SizeB32) value = ExtractSmallInt(context, size, bitOffset, value);
        context.Copy(GetReg(context, rd + i), value);
    }
}

void EmitStore(EmitterContext& context, StorageKind kind, int size, Operand* srcA, int rd, int offset) {
    if (size > SizeB128) InvalidEncoding(context, "Invalid store size: " + SizeName(size));
    int id = MemoryId(context, kind);
    Operand* base = context.Copy(srcA);
    int count = size == SizeB64 ? 2 : size == SizeB128 ? 4 : 1;
    for (int i = 0; i < count; i++) {
        Operand* value = GetReg(context, rd + i < RegisterZero ? rd + i : rd);
        Operand* address = context.IAdd(base, Const(context, offset + 4 * i));
        Operand* word = context.ShiftRightU32(address, Const(context, 2));
        Operand* byteInWord = context.BitwiseAnd(address, Const(context, 3));
        Operand* bitOffset = context.ShiftLeft(byteInWord, Const(context, 3));
        if (kind == StorageKind::LocalMemory) {
            if (size < SizeB32) {
                Operand* old = context.Load(StorageKind::LocalMemory, id, word);
                value = InsertSmallInt(context, size, bitOffset, old, value);
            }
            context.Store(StorageKind::LocalMemory, id, word, value);
        } else if (size == SizeU8 || size == SizeS8) {
            context.Store(StorageKind::SharedMemory8, id, address, value);
        } else if (size == SizeU16 || size == SizeS16) {
            context.Store(StorageKind::SharedMemory16, id, address, value);
        } else {
            context.Store(StorageKind::SharedMemory, id, word, value);
        }
    }
}

void EmitLdg(EmitterContext& context, int size, int ra, int rd, int offset, bool extended) {
    int count = GetVectorCount(size);
    StorageKind kind = GetStorageKind(size);
    Operand* high = Get40BitsAddress(context, ra, extended, offset).second;
    Operand* base = context.Copy(GetReg(context, ra));
    for (int i = 0; i < count; i++) {
        if (rd + i == RegisterZero) break;
        Operand* address = context.IAdd(base, Const(context, offset + 4 * i));
        Operand* value = context.Load(kind, address, high);
        context.Copy(GetReg(context, rd + i), value);
    }
}

void EmitStg(EmitterContext& context, int size, int ra, int rd, int offset, bool extended) {
    if (size > SizeB128) InvalidEncoding(context, "Invalid store size: " + SizeName(size));
    int count = GetVectorCount(size);
    StorageKind kind = GetStorageKind(size);
    Operand* high = Get40BitsAddress(context, ra, extended, offset).second;
    Operand* base = context.Copy(GetReg(context, ra));
    for (int i = 0; i < count; i++) {
        Operand* value = GetReg(context, rd + i < RegisterZero ? rd + i : rd);
        Operand* address = context.IAdd(base, Const(context, offset + 4 * i));
        Operand* sources[] = {address, high, value};
        context.AddOperation(
            context.GetArena().New<Operation>(Instruction::Store, kind, nullptr, Operation::Operands(sources)));
    }
}

AtomSize AtomsSize(int field) {
    switch (field) {
    case 0: return AtomSize::U32;
    case 1: return AtomSize::S32;
    case 2: return AtomSize::U64;
    default: return AtomSize::S64;
    }
}

// The compare value and the new value of a 32-bit compare-and-swap.
std::pair<Operand*, Operand*> CasOperands(EmitterContext& context, int rb) {
    Operand* compare = GetReg(context, rb);
    Operand* value = GetReg(context, rb == RegisterZero ? RegisterZero : rb + 1);
    return {compare, value};
}

// Rd = the atomic's result, unless the result already stands in Rd (a loop that carried its value
// there).
void SetAtomicResult(EmitterContext& context, int rd, Operand* result) {
    Operand* dest = GetReg(context, rd);
    if (result->Type == dest->Type && result->Value == dest->Value) return;
    context.Copy(dest, result);
}

} // namespace

void Atom(EmitterContext& context) {
    auto op = context.GetOp<InstAtom>();
    auto [low, high] = Get40BitsAddress(context, op.SrcA(), op.E(), op.Offset());
    Operand* value = GetReg(context, op.SrcB());
    Operand* res = EmitAtomicOp(context, "ATOM", StorageKind::GlobalMemory, op.AtomOp(), op.AtomSize(), low, high,
                                value, op.Dest());
    SetAtomicResult(context, op.Dest(), res);
}

void Red(EmitterContext& context) {
    auto op = context.GetOp<InstRed>();
    auto [low, high] = Get40BitsAddress(context, op.SrcA(), op.E(), op.Offset());
    Operand* value = GetReg(context, op.Dest());
    EmitAtomicOp(context, "RED", StorageKind::GlobalMemory, op.RedOp(), op.RedSize(), low, high, value,
                 RegisterZero);
}

void Atoms(EmitterContext& context) {
    auto op = context.GetOp<InstAtoms>();
    CheckComputeStage(context, "Atoms");
    Operand* address = GetReg(context, op.SrcA());
    Operand* shifted = context.ShiftRightU32(address, Const(context, 2));
    // The immediate is a word offset, added after the shift.
    Operand* word = context.IAdd(shifted, Const(context, op.Offset()));
    Operand* id = Const(context, Resources(context).SharedMemoryId);
    Operand* value = GetReg(context, op.SrcB());
    Operand* res = EmitAtomicOp(context, "ATOMS", StorageKind::SharedMemory, op.AtomOp(), AtomsSize(op.AtomsSize()),
                                id, word, value, op.Dest());
    SetAtomicResult(context, op.Dest(), res);
}

// Compare-and-swap: the compare value is in Rb and the new value in the register after it (RZ
// gives 0 for both). Only the 32-bit forms can be built: memory is declared as 32-bit words, so a
// 64-bit swap has no atomic equivalent, and the job fails rather than swapping half of it.
void AtomCas(EmitterContext& context) {
    auto op = context.GetOp<InstAtomCas>();
    AtomSize size = op.AtomSize();
    if (size != AtomSize::U32 && size != AtomSize::S32) {
        NotSupported(context, "ATOM.CAS with size " + AtomSizeName(size));
    }
    auto [low, high] = Get40BitsAddress(context, op.SrcA(), op.E(), op.Offset());
    auto [compare, value] = CasOperands(context, op.SrcB());
    Operand* res = context.LocalVariable();
    Operand* sources[] = {low, high, compare, value};
    context.AddOperation(context.GetArena().New<Operation>(Instruction::AtomicCompareAndSwap, StorageKind::GlobalMemory,
                                                           res, Operation::Operands(sources)));
    context.Copy(GetReg(context, op.Dest()), res);
}

void AtomsCas(EmitterContext& context) {
    auto op = context.GetOp<InstAtomsCas>();
    CheckComputeStage(context, "AtomsCas");
    // Bits 52..54 hold 4 in the compiled 32-bit ATOMS.CAS; what other values there select is not
    // known, so such words are refused rather than guessed at.
    int form = static_cast<int>((op.RawOpCode >> 52) & 7);
    if (form != AtomsCasForm) {
        NotSupported(context, "ATOMS.CAS with " + std::to_string(form) + " in bits 52..54");
    }
    AtomSize size = AtomsSize(op.AtomsSize());
    if (size != AtomSize::U32 && size != AtomSize::S32) {
        NotSupported(context, "ATOMS.CAS with size " + AtomSizeName(size));
    }
    Operand* address = GetReg(context, op.SrcA());
    Operand* shifted = context.ShiftRightU32(address, Const(context, 2));
    // As in ATOMS, the immediate is a word offset, added after the shift.
    Operand* word = context.IAdd(shifted, Const(context, op.Offset()));
    auto [compare, value] = CasOperands(context, op.SrcB());
    Operand* res = context.AtomicCompareAndSwap(StorageKind::SharedMemory, Resources(context).SharedMemoryId, word,
                                                compare, value);
    context.Copy(GetReg(context, op.Dest()), res);
}

void Ldc(EmitterContext& context) {
    auto op = context.GetOp<InstLdc>();
    int size = static_cast<int>(op.LsSize());
    if (size > SizeB64) InvalidEncoding(context, "Invalid LDC size: " + SizeName(size));
    Operand* slot = Const(context, op.CbufSlot());
    Operand* srcA = GetReg(context, op.SrcA());
    int addressMode = op.AddressMode();
    if (addressMode == 2 || addressMode == 3) {
        // The slot is added from the register's high half. Only a slot known here names one
        // buffer: a slot chosen at run time would need every buffer that it could name.
        if (srcA->Type != IntermediateRepresentation::OperandType::Constant) {
            NotSupported(context, "LDC with the constant buffer slot taken from a register");
        }
        auto bits = static_cast<uint32_t>(srcA->Value);
        slot = Const(context, op.CbufSlot() + static_cast<int>(bits >> 16));
        srcA = Const(context, static_cast<int>(bits & 0xFFFF));
    }
    Operand* address = context.IAdd(srcA, Const(context, op.Offset()));
    Operand* word = context.ShiftRightU32(address, Const(context, 2));
    int count = size == SizeB64 ? 2 : 1;
    for (int i = 0; i < count; i++) {
        if (op.Dest() + i == RegisterZero) break;
        Operand* wordI = context.IAdd(word, Const(context, i));
        Operand* value = EmitLoadConstant(context, slot, wordI);
        if (size < SizeB32) {
            Operand* byteInWord = context.BitwiseAnd(address, Const(context, 3));
            Operand* bitOffset = context.ShiftLeft(byteInWord, Const(context, 3));
            value = ExtractSmallInt(context, size, bitOffset, value);
        }
        context.Copy(GetReg(context, op.Dest() + i), value);
    }
}

void Ldg(EmitterContext& context) {
    auto op = context.GetOp<InstLdg>();
    EmitLdg(context, static_cast<int>(op.LsSize()), op.SrcA(), op.Dest(), op.Offset(), op.E());
}

void Stg(EmitterContext& context) {
    auto op = context.GetOp<InstStg>();
    EmitStg(context, static_cast<int>(op.LsSize()), op.SrcA(), op.Dest(), op.Offset(), op.E());
}

void Ldl(EmitterContext& context) {
    auto op = context.GetOp<InstLdl>();
    Operand* srcA = GetReg(context, op.SrcA());
    EmitLoad(context, StorageKind::LocalMemory, static_cast<int>(op.LsSize2()), srcA, op.Dest(), op.Offset());
}

void Lds(EmitterContext& context) {
    auto op = context.GetOp<InstLds>();
    CheckComputeStage(context, "Lds");
    Operand* srcA = GetReg(context, op.SrcA());
    EmitLoad(context, StorageKind::SharedMemory, static_cast<int>(op.LsSize2()), srcA, op.Dest(), op.Offset());
}

void Stl(EmitterContext& context) {
    auto op = context.GetOp<InstStl>();
    Operand* srcA = GetReg(context, op.SrcA());
    EmitStore(context, StorageKind::LocalMemory, static_cast<int>(op.LsSize2()), srcA, op.Dest(), op.Offset());
}

void Sts(EmitterContext& context) {
    auto op = context.GetOp<InstSts>();
    CheckComputeStage(context, "Sts");
    Operand* srcA = GetReg(context, op.SrcA());
    EmitStore(context, StorageKind::SharedMemory, static_cast<int>(op.LsSize2()), srcA, op.Dest(), op.Offset());
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
