/*
 * Shared building blocks for integer and floating-point ALU emitters: value ranges, operand
 * selection, two-word arithmetic and condition codes. The flag setters append IR that writes flags
 * by index: 0 zero, 1 negative, 2 carry, 3 overflow. SetAddFlags does carry and overflow itself
 * and leaves the other two to SetZnFlags. Where an old flag feeds a new one, it has to be read
 * before it is overwritten.
 */
#include "Shader/Instructions/InstEmitAluHelper.h"

#include <string>

#include "Common/Failures.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/TranslatorContext.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmitAluHelper {

using namespace Decoders;

namespace {

// Also names the 64-bit formats, which the range functions reject, so that their error message can
// be readable.
const char* FormatName(IDstFmt type) {
    switch (type) {
    case IDstFmt::U16: return "U16";
    case IDstFmt::U32: return "U32";
    case IDstFmt::U64: return "U64";
    case IDstFmt::S16: return "S16";
    case IDstFmt::S32: return "S32";
    case IDstFmt::S64: return "S64";
    default: return nullptr;
    }
}

const char* FormatName(ISrcDstFmt type) {
    switch (type) {
    case ISrcDstFmt::U8: return "U8";
    case ISrcDstFmt::U16: return "U16";
    case ISrcDstFmt::U32: return "U32";
    case ISrcDstFmt::S8: return "S8";
    case ISrcDstFmt::S16: return "S16";
    case ISrcDstFmt::S32: return "S32";
    default: return nullptr;
    }
}

// Falls back to the decimal value when the format has no name. Being noreturn, it lets the
// switches below end without a return value.
template <typename T>
[[noreturn]] void UnsupportedType(T type) {
    const char* name = FormatName(type);
    std::string text = name != nullptr ? std::string(name) : std::to_string(static_cast<int>(type));
    throw ArgumentException("The type \"" + text + "\" is not a supported integer type.");
}

} // namespace

// Results are int64_t so that signed and unsigned 32-bit limits both fit: S32 starts at
// -2147483648 and U32 ends at 4294967295. U64 and S64 throw.
int64_t GetIntMin(IDstFmt type) {
    switch (type) {
    case IDstFmt::U16:
    case IDstFmt::U32: return 0;
    case IDstFmt::S16: return INT16_MIN;
    case IDstFmt::S32: return INT32_MIN;
    default: UnsupportedType(type);
    }
}

int64_t GetIntMax(IDstFmt type) {
    switch (type) {
    case IDstFmt::U16: return UINT16_MAX;
    case IDstFmt::U32: return UINT32_MAX;
    case IDstFmt::S16: return INT16_MAX;
    case IDstFmt::S32: return INT32_MAX;
    default: UnsupportedType(type);
    }
}

int64_t GetIntMin(ISrcDstFmt type) {
    switch (type) {
    case ISrcDstFmt::U8:
    case ISrcDstFmt::U16:
    case ISrcDstFmt::U32: return 0;
    case ISrcDstFmt::S8: return INT8_MIN;
    case ISrcDstFmt::S16: return INT16_MIN;
    case ISrcDstFmt::S32: return INT32_MIN;
    default: UnsupportedType(type);
    }
}

int64_t GetIntMax(ISrcDstFmt type) {
    switch (type) {
    case ISrcDstFmt::U8: return UINT8_MAX;
    case ISrcDstFmt::U16: return UINT16_MAX;
    case ISrcDstFmt::U32: return UINT32_MAX;
    case ISrcDstFmt::S8: return INT8_MAX;
    case ISrcDstFmt::S16: return INT16_MAX;
    case ISrcDstFmt::S32: return INT32_MAX;
    default: UnsupportedType(type);
    }
}

// An operation other than these three yields a unchanged and ignores b.
Operand* GetPredLogicalOp(EmitterContext& context, BoolOp logicOp, Operand* a, Operand* b) {
    switch (logicOp) {
    case BoolOp::And: return context.BitwiseAnd(a, b);
    case BoolOp::Or: return context.BitwiseOr(a, b);
    case BoolOp::Xor: return context.BitwiseExclusiveOr(a, b);
    default: return a;
    }
}

// Bit 3 of the selector asks for sign extension and the low three bits pick the part: 0 to 3 a
// byte, 4 and 5 a halfword, 6 and 7 the whole word. Selector 13 is signed with kind 5, so the
// upper halfword is shifted down by 16 and sign-extended.
Operand* Extend(EmitterContext& context, Operand* src, VectorSelect type) {
    int select = static_cast<int>(type) & 0xF;
    bool isSigned = (select & 8) != 0;
    int kind = select & 7;
    if (kind >= 6) return src;
    bool half = kind >= 4;
    int k = half ? kind - 4 : kind;
    int size = half ? 16 : 8;
    Operand* shifted = context.ShiftRightU32(src, Const(context, k * size));
    if (isSigned) return context.BitfieldExtractS32(shifted, Const(context, 0), Const(context, size));
    return context.BitwiseAnd(shifted, Const(context, half ? 0xFFFF : 0xFF));
}

void SetZnFlags(EmitterContext& context, Operand* dest, bool setCC, bool extended) {
    if (!setCC) return;
    Operand* zero = context.ICompareEqual(dest, Const(context, 0));
    // For a value spread over several words, zero holds only if the earlier words were zero too,
    // so the old flag is combined in before it is replaced.
    if (extended) zero = context.BitwiseAnd(zero, InstEmitHelper::GetFlag(context, 0));
    SetFlag(context, 0, zero);
    Operand* negative = context.ICompareLess(dest, Const(context, 0));
    SetFlag(context, 1, negative);
}

void SetFPZnFlags(EmitterContext& context, Operand* dest, bool setCC, IntermediateRepresentation::Instruction fpType) {
    if (!setCC) return;
    Operand* zero = Const(context, 0);
    // The comparison runs in fpType, so the constant must be widened to match a 64-bit dest.
    if (fpType == IntermediateRepresentation::Instruction::FP64) zero = context.FP32ConvertToFP64(zero);
    Operand* isZero = context.FPCompareEqual(dest, zero, fpType);
    SetFlag(context, 0, isZero);
    Operand* isNegative = context.FPCompareLess(dest, zero, fpType);
    SetFlag(context, 1, isNegative);
}

// Expects res to be the finished sum of x, y and the carry in; it derives the flags from these
// values and does not add again.
void SetAddFlags(EmitterContext& context, Operand* res, Operand* x, Operand* y, bool setCC, CarryIn carryIn,
                 bool chainZero) {
    if (!setCC) return;
    // With a carry in of c, res = x + y + c wraps exactly when res <u x (c = 0) or res <=u x (c = 1).
    Operand* carry = nullptr;
    if (carryIn == CarryIn::None) {
        carry = context.ICompareLessUnsigned(res, x);
    } else {
        Operand* same = context.ICompareEqual(res, x);
        // Equality means a wrap only if a carry really came in: 5 + 0xFFFFFFFF + 1 gives 5 again,
        // but so does 5 + 0 + 0. Flag 2 still holds the incoming carry at this point.
        if (carryIn == CarryIn::Flag) same = context.BitwiseAnd(same, InstEmitHelper::GetFlag(context, 2));
        Operand* below = context.ICompareLessUnsigned(res, x);
        carry = context.BitwiseOr(same, below);
    }
    SetFlag(context, 2, carry);
    // Signed overflow means x and y share a sign that res lacks, which leaves bit 31 set. For
    // 0x7FFFFFFF + 1 the result is 0x80000000 and overflowBits is 0x80000001, negative as a signed
    // value.
    Operand* resXorX = context.BitwiseExclusiveOr(res, x);
    Operand* xXorY = context.BitwiseExclusiveOr(x, y);
    Operand* sameSign = context.BitwiseNot(xXorY);
    Operand* overflowBits = context.BitwiseAnd(resXorX, sameSign);
    Operand* overflow = context.ICompareLess(overflowBits, Const(context, 0));
    SetFlag(context, 3, overflow);
    SetZnFlags(context, res, true, chainZero);
}

// Two's complement over two words: invert both, then add 1. The carry reaches the high word only
// when low is 0, as 0xFFFFFFFF + 1 wraps; for low = 1 the high word is just inverted.
std::pair<Operand*, Operand*> NegateLong(EmitterContext& context, Operand* low, Operand* high) {
    Operand* notLow = context.BitwiseNot(low);
    Operand* notHigh = context.BitwiseNot(high);
    Operand* carry = nullptr;
    Operand* newLow = AddWithCarry(context, notLow, Const(context, 1), carry);
    Operand* newHigh = context.IAdd(notHigh, carry);
    return {newLow, newHigh};
}

// Produces a carry but takes none in. An unsigned sum below an operand has wrapped.
Operand* AddWithCarry(EmitterContext& context, Operand* a, Operand* b, Operand*& carryOut) {
    Operand* sum = context.IAdd(a, b);
    Operand* wrapped = context.ICompareLessUnsigned(sum, a);
    // The comparison gives -1 for true, so negation makes a carry of 1 that can be added directly.
    carryOut = context.INegate(wrapped);
    return sum;
}

Operand* Const(EmitterContext& context, int32_t value) { return context.Constant(value); }

void SetFlag(EmitterContext& context, int index, Operand* value) {
    context.Copy(InstEmitHelper::GetFlag(context, index), value);
}

// Drops the message when there is no translator context, so emitters may warn without checking.
void Log(EmitterContext& context, const std::string& message) {
    if (context.TranslatorContext != nullptr) context.TranslatorContext->GpuAccessor.Log(message);
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmitAluHelper
