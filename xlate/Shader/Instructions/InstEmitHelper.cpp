/*
 * Builds the operands that instruction emitters read and write: registers, register pairs,
 * constant buffer words, immediates and packed half floats. An emitter typically fetches its
 * sources here, applies absolute value and negation, computes through the context, and stores the
 * result with SetDest or SetPredicate. A 64-bit value is handled as two 32-bit words, and the
 * reading and writing sides must pair registers in the same way. Encodings that cannot be
 * translated end in exceptions, several of which carry the instruction's address.
 */
#include "Shader/Instructions/InstEmitHelper.h"

#include <bit>
#include <string>

#include <fmt/format.h>

#include "Common/BitUtils.h"
#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/ResourceManager.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmitHelper {

using Decoders::RegisterType;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::OperandHelper;

namespace {

// Being marked as not returning, it can end the switch functions below without a dummy return
// value.
[[noreturn]] void ThrowInvalidSwizzle(int value) {
    throw ArgumentException("Invalid swizzle \"" + std::to_string(value) + "\".");
}

} // namespace

Operand* Register(EmitterContext& context, int index, RegisterType type) {
    return OperandHelper::Register(context.GetArena(), index, type);
}

Operand* GetReg(EmitterContext& context, int index) {
    return Register(context, index, RegisterType::Gpr);
}

Operand* GetReg64(EmitterContext& context, int index) {
    Operand* low = GetReg(context, index);
    // OR is used instead of adding one: index 4 pairs with 5, while an odd index such as 255 stays
    // 255 and does not run on to 256. SetDest pairs registers the same way.
    Operand* high = GetReg(context, index | 1);
    return context.PackDouble2x32(low, high);
}

Operand* GetFlag(EmitterContext& context, int flag) {
    return Register(context, flag, RegisterType::Flag);
}

Operand* GetCbuf(EmitterContext& context, int slot, int offset) {
    // The check comes first, so no operand is created for a slot the resource manager cannot hold.
    CheckConstantBufferSlot(context, slot);
    return OperandHelper::ConstantBuffer(context.GetArena(), slot, offset);
}

Operand* GetCbuf64(EmitterContext& context, int slot, int offset) {
    Operand* low = GetCbuf(context, slot, offset);
    // The offset counts 32-bit words, so the high half is at offset + 1, in the same slot.
    Operand* high = GetCbuf(context, slot, offset + 1);
    return context.PackDouble2x32(low, high);
}

Operand* GetImm(EmitterContext& context, int imm20) {
    uint32_t field = static_cast<uint32_t>(imm20) & 0xFFFFFu;
    // Sign-extends the 20-bit field without a branch: 0xFFFFF becomes 0x7FFFF and then -1, while
    // 0x7FFFF becomes 0xFFFFF and then 0x7FFFF again.
    int32_t value = static_cast<int32_t>((field ^ 0x80000u) - 0x80000u);
    return context.Constant(value);
}

Operand* GetImmU(EmitterContext& context, int imm20) {
    // Here the field is zero-extended, so 0xFFFFF stays 1048575 where GetImm would give -1.
    return context.Constant(static_cast<int32_t>(static_cast<uint32_t>(imm20) & 0xFFFFFu));
}

Operand* GetImmFp32(EmitterContext& context, int imm20) {
    // The field fills the sign, the exponent and the upper mantissa bits, and the low 12 bits are
    // zero. For example, 0x3F800 becomes 0x3F800000, the bits of 1.0.
    return context.Constant(static_cast<int32_t>((static_cast<uint32_t>(imm20) & 0xFFFFFu) << 12));
}

Operand* GetImmFp64(EmitterContext& context, int imm20) {
    Operand* low = context.Constant(0);
    // The field forms the top of the high word and everything below it is zero. For example,
    // 0x3FF00 gives a high word of 0x3FF00000, which makes the double 1.0.
    Operand* high = context.Constant(static_cast<int32_t>((static_cast<uint32_t>(imm20) & 0xFFFFFu) << 12));
    return context.PackDouble2x32(low, high);
}

Operand* GetImm32(EmitterContext& context, int imm32) {
    return context.Constant(imm32);
}

std::array<Operand*, 2> GetHalfSrc(EmitterContext& context, int imm0, int imm1) {
    // Ten bits become the top of a 16-bit float, leaving six zero mantissa bits: 0x0F0 becomes
    // 0x3C00, which is 1.0.
    auto half0 = static_cast<uint16_t>((static_cast<uint32_t>(imm0) & 0x3FFu) << 6);
    auto half1 = static_cast<uint16_t>((static_cast<uint32_t>(imm1) & 0x3FFu) << 6);
    return {context.ConstantFloat(std::bit_cast<float>(Common::BitUtils::HalfToFloatBits(half0))),
            context.ConstantFloat(std::bit_cast<float>(Common::BitUtils::HalfToFloatBits(half1)))};
}

std::array<Operand*, 2> GetHalfSrc(EmitterContext& context, int imm32) {
    auto bits = static_cast<uint32_t>(imm32);
    // Both halves are complete 16-bit floats, the low one first: 0x40003C00 gives 1.0 and then
    // 2.0.
    auto half0 = static_cast<uint16_t>(bits & 0xFFFFu);
    auto half1 = static_cast<uint16_t>(bits >> 16);
    return {context.ConstantFloat(std::bit_cast<float>(Common::BitUtils::HalfToFloatBits(half0))),
            context.ConstantFloat(std::bit_cast<float>(Common::BitUtils::HalfToFloatBits(half1)))};
}

Operand* FPAbsNeg(EmitterContext& context, Operand* operand, bool abs, bool neg) {
    // Absolute value must come before negation. With both set, 3 and -3 both give -3; in the other
    // order the sign would be lost.
    if (abs) operand = context.FPAbsolute(operand, Instruction::FP32);
    if (neg) operand = context.FPNegate(operand, Instruction::FP32);
    return operand;
}

Operand* FPAbsNeg64(EmitterContext& context, Operand* operand, bool abs, bool neg) {
    if (abs) operand = context.FPAbsolute(operand, Instruction::FP64);
    if (neg) operand = context.FPNegate(operand, Instruction::FP64);
    return operand;
}

std::span<Operand*> FPAbsNeg(EmitterContext& context, std::span<Operand*> operands, bool abs, bool neg) {
    // The loop variable is a reference, so the caller's own array is overwritten, and the returned
    // span views that same storage.
    for (Operand*& operand : operands) operand = FPAbsNeg(context, operand, abs, neg);
    return operands;
}

// Returns two values for every swizzle, so callers can treat both lanes alike. In the F32 case the
// one full-width source serves both lanes.
std::array<Operand*, 2> GetHalfUnpacked(EmitterContext& context, Operand* source, Decoders::HalfSwizzle swizzle) {
    switch (swizzle) {
    case Decoders::HalfSwizzle::F16: {
        Operand* low = context.UnpackHalf2x16(source, 0);
        Operand* high = context.UnpackHalf2x16(source, 1);
        return {low, high};
    }
    case Decoders::HalfSwizzle::F32:
        return {source, source};
    case Decoders::HalfSwizzle::H0H0: {
        Operand* low = context.UnpackHalf2x16(source, 0);
        Operand* again = context.UnpackHalf2x16(source, 0);
        return {low, again};
    }
    case Decoders::HalfSwizzle::H1H1: {
        Operand* high = context.UnpackHalf2x16(source, 1);
        Operand* again = context.UnpackHalf2x16(source, 1);
        return {high, again};
    }
    }
    // Reached only when the decoded value is none of the handled enumerators.
    ThrowInvalidSwizzle(static_cast<int>(swizzle));
}

Operand* GetHalfPacked(EmitterContext& context, Decoders::OFmt format, std::span<Operand* const> results, int rd) {
    auto result = [&](size_t index) {
        // The bound is checked only for lanes a format really uses, so F32 works with a single
        // result while F16 and MrgH1 need two.
        if (index >= results.size()) throw IndexOutOfRangeException();
        return results[index];
    };
    switch (format) {
    case Decoders::OFmt::F16:
        return context.PackHalf2x16(result(0), result(1));
    case Decoders::OFmt::F32:
        return result(0);
    case Decoders::OFmt::MrgH0: {
        // A merge replaces one half and keeps the other, so it reads the current contents of rd.
        // It must therefore be emitted before rd is overwritten.
        Operand* old = GetReg(context, rd);
        Operand* oldHigh = context.UnpackHalf2x16(old, 1);
        return context.PackHalf2x16(result(0), oldHigh);
    }
    case Decoders::OFmt::MrgH1: {
        Operand* old = GetReg(context, rd);
        Operand* oldLow = context.UnpackHalf2x16(old, 0);
        // The new upper half comes from the second result, not the first.
        return context.PackHalf2x16(oldLow, result(1));
    }
    }
    ThrowInvalidSwizzle(static_cast<int>(format));
}

Operand* GetPredicate(EmitterContext& context, int index, bool invert) {
    Operand* predicate = Register(context, index, RegisterType::Predicate);
    // The inverted value is a new operand, and the predicate register itself is unchanged.
    if (invert) predicate = context.BitwiseNot(predicate);
    return predicate;
}

// The value's width must match is64: the 64-bit path splits a packed double, while the other path
// copies the value as it is.
void SetDest(EmitterContext& context, Operand* value, int rd, bool is64) {
    if (!is64) {
        context.Copy(GetReg(context, rd), value);
        return;
    }
    Operand* low = context.UnpackDouble2x32(value, 0);
    context.Copy(GetReg(context, rd), low);
    Operand* high = context.UnpackDouble2x32(value, 1);
    context.Copy(GetReg(context, rd | 1), high);
}

void SetPredicate(EmitterContext& context, Operand* value, int index) {
    context.Copy(Register(context, index, RegisterType::Predicate), value);
}

Operand* ZeroExtendTo32(EmitterContext& context, Operand* value, int size) {
    // The mask keeps the low size bits: 8 gives a shift of 24 and a mask of 0xFF, and 32 gives a
    // shift of 0 and keeps everything. The AND with 31 keeps the shift count below the word width.
    uint32_t mask = 0xFFFFFFFFu >> (static_cast<uint32_t>(32 - size) & 31u);
    return context.BitwiseAnd(value, context.Constant(static_cast<int32_t>(mask)));
}

namespace {

// The text starts with a space so that callers can append it directly to their message.
std::string AtAddress(const EmitterContext& context) { return fmt::format(" at 0x{:X}", context.CurrOp.Address); }

} // namespace

void NotSupported(EmitterContext& context, const std::string& what) {
    throw NotImplementedException(what + AtAddress(context) + " is not supported.");
}

// Returns normally for slots from 0 to MaxConstantBuffers - 1 and throws for the rest, negative
// ones included.
void CheckConstantBufferSlot(EmitterContext& context, int slot) {
    if (slot >= 0 && slot < Translation::ResourceManager::MaxConstantBuffers) return;
    throw ArgumentOutOfRangeException("Constant buffer slot " + std::to_string(slot) + " of the instruction" +
                                      AtAddress(context) + " is out of range.");
}

// Throws a different exception type from NotSupported, so a caller can tell an invalid instruction
// from one that has no translation.
void InvalidEncoding(EmitterContext& context, const std::string& what) {
    throw InvalidOperationException(what + AtAddress(context) + ".");
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmitHelper
