/*
 * Defines the operation codes as one integer that combines a base number with optional float type
 * flags. A single macro list supplies the names and numbers of the enum, the operators combine and
 * mask the values, and the predicates strip the flags before they classify. A flagged value is not
 * equal to its base, so code that must accept both forms has to compare the result of
 * BaseInstruction.
 */
#pragma once
// IR operation codes. The low 16 bits select the base instruction; FP32 and FP64 mark the float
// forms of arithmetic, comparison and rounding instructions.
#include <cstdint>

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

// The numbers run from 1 to 120 without gaps, and 0 names no instruction. Order matters: IsAtomic
// relies on AtomicAdd to AtomicXor being 3 to 12, and IsComparison on CompareEqual to
// CompareNotEqual being 32 to 41. An unrelated entry placed inside either range would be
// classified with it.
#define KESTROV_IR_INSTRUCTIONS(X) \
    X(Absolute, 1) \
    X(Add, 2) \
    X(AtomicAdd, 3) \
    X(AtomicAnd, 4) \
    X(AtomicCompareAndSwap, 5) \
    X(AtomicMinS32, 6) \
    X(AtomicMinU32, 7) \
    X(AtomicMaxS32, 8) \
    X(AtomicMaxU32, 9) \
    X(AtomicOr, 10) \
    X(AtomicSwap, 11) \
    X(AtomicXor, 12) \
    X(Ballot, 13) \
    X(Barrier, 14) \
    X(BitCount, 15) \
    X(BitfieldExtractS32, 16) \
    X(BitfieldExtractU32, 17) \
    X(BitfieldInsert, 18) \
    X(BitfieldReverse, 19) \
    X(BitwiseAnd, 20) \
    X(BitwiseExclusiveOr, 21) \
    X(BitwiseNot, 22) \
    X(BitwiseOr, 23) \
    X(Branch, 24) \
    X(BranchIfFalse, 25) \
    X(BranchIfTrue, 26) \
    X(Call, 27) \
    X(Ceiling, 28) \
    X(Clamp, 29) \
    X(ClampU32, 30) \
    X(Comment, 31) \
    X(CompareEqual, 32) \
    X(CompareGreater, 33) \
    X(CompareGreaterOrEqual, 34) \
    X(CompareGreaterOrEqualU32, 35) \
    X(CompareGreaterU32, 36) \
    X(CompareLess, 37) \
    X(CompareLessOrEqual, 38) \
    X(CompareLessOrEqualU32, 39) \
    X(CompareLessU32, 40) \
    X(CompareNotEqual, 41) \
    X(ConditionalSelect, 42) \
    X(ConvertFP32ToFP64, 43) \
    X(ConvertFP64ToFP32, 44) \
    X(ConvertFP32ToS32, 45) \
    X(ConvertFP32ToU32, 46) \
    X(ConvertFP64ToS32, 47) \
    X(ConvertFP64ToU32, 48) \
    X(ConvertS32ToFP32, 49) \
    X(ConvertS32ToFP64, 50) \
    X(ConvertU32ToFP32, 51) \
    X(ConvertU32ToFP64, 52) \
    X(Copy, 53) \
    X(Cosine, 54) \
    X(Ddx, 55) \
    X(Ddy, 56) \
    X(Discard, 57) \
    X(Divide, 58) \
    X(EmitVertex, 59) \
    X(EndPrimitive, 60) \
    X(ExponentB2, 61) \
    X(FSIBegin, 62) \
    X(FSIEnd, 63) \
    X(FindLSB, 64) \
    X(FindMSBS32, 65) \
    X(FindMSBU32, 66) \
    X(Floor, 67) \
    X(FusedMultiplyAdd, 68) \
    X(GroupMemoryBarrier, 69) \
    X(ImageLoad, 70) \
    X(ImageStore, 71) \
    X(ImageAtomic, 72) \
    X(IsNan, 73) \
    X(Load, 74) \
    X(Lod, 75) \
    X(LogarithmB2, 76) \
    X(LogicalAnd, 77) \
    X(LogicalExclusiveOr, 78) \
    X(LogicalNot, 79) \
    X(LogicalOr, 80) \
    X(LoopBreak, 81) \
    X(LoopContinue, 82) \
    X(MarkLabel, 83) \
    X(Maximum, 84) \
    X(MaximumU32, 85) \
    X(MemoryBarrier, 86) \
    X(Minimum, 87) \
    X(MinimumU32, 88) \
    X(Modulo, 89) \
    X(Multiply, 90) \
    X(MultiplyHighS32, 91) \
    X(MultiplyHighU32, 92) \
    X(Negate, 93) \
    X(PackDouble2x32, 94) \
    X(PackHalf2x16, 95) \
    X(ReciprocalSquareRoot, 96) \
    X(Return, 97) \
    X(Round, 98) \
    X(ShiftLeft, 99) \
    X(ShiftRightS32, 100) \
    X(ShiftRightU32, 101) \
    X(Shuffle, 102) \
    X(ShuffleDown, 103) \
    X(ShuffleUp, 104) \
    X(ShuffleXor, 105) \
    X(Sine, 106) \
    X(SquareRoot, 107) \
    X(Store, 108) \
    X(Subtract, 109) \
    X(SwizzleAdd, 110) \
    X(TextureSample, 111) \
    X(TextureQuerySamples, 112) \
    X(TextureQuerySize, 113) \
    X(Truncate, 114) \
    X(UnpackDouble2x32, 115) \
    X(UnpackHalf2x16, 116) \
    X(VectorExtract, 117) \
    X(VoteAll, 118) \
    X(VoteAllEqual, 119) \
    X(VoteAny, 120)

// KESTROV_X turns each pair of the list into an enumerator and is undefined at once, which leaves
// the name free for other lists. Count is written by hand as one more than the last number, so it
// has to follow when the list grows.
enum class Instruction : int {
#define KESTROV_X(name, value) name = value,
    KESTROV_IR_INSTRUCTIONS(KESTROV_X)
#undef KESTROV_X
    Count = 121,
    // The flags lie above the 16 bits of Mask, so adding one leaves the base number intact: Add |
    // FP32 is 0x10002, and masking gives 2 again.
    FP32 = 0x10000,
    FP64 = 0x20000,
    Mask = 0xffff,
};

// A scoped enum has no bitwise operators of its own. Its underlying type is fixed as int, so a
// combination that matches no enumerator is still a valid value.
constexpr Instruction operator|(Instruction a, Instruction b) {
    return static_cast<Instruction>(static_cast<int>(a) | static_cast<int>(b));
}
constexpr Instruction operator&(Instruction a, Instruction b) {
    return static_cast<Instruction>(static_cast<int>(a) & static_cast<int>(b));
}
constexpr Instruction& operator|=(Instruction& a, Instruction b) { return a = a | b; }

// The base instruction without its float type flag.
constexpr Instruction BaseInstruction(Instruction inst) { return inst & Instruction::Mask; }

// Name of the base instruction ("Add"), or nullptr when the low 16 bits name none.
const char* InstructionName(Instruction inst);

// Predicates that look at the base instruction only, so float forms answer like their base.
struct InstructionExtensions {
    // A range test over 3 to 12, which takes in the swap and compare-and-swap forms. ImageAtomic
    // is 72 and answers false here; IsImage and IsImageStore cover it.
    static constexpr bool IsAtomic(Instruction inst) {
        int b = static_cast<int>(BaseInstruction(inst));
        return b >= static_cast<int>(Instruction::AtomicAdd) && b <= static_cast<int>(Instruction::AtomicXor);
    }
    // Covers signed and unsigned forms alike. CompareLess | FP64 is 0x20025, whose base is 37, so
    // it also answers true.
    static constexpr bool IsComparison(Instruction inst) {
        int b = static_cast<int>(BaseInstruction(inst));
        return b >= static_cast<int>(Instruction::CompareEqual) && b <= static_cast<int>(Instruction::CompareNotEqual);
    }
    // The three numbers, 75, 112 and 113, are not adjacent, so they are compared one by one.
    // TextureSample is not a query.
    static constexpr bool IsTextureQuery(Instruction inst) {
        Instruction b = BaseInstruction(inst);
        return b == Instruction::Lod || b == Instruction::TextureQuerySamples || b == Instruction::TextureQuerySize;
    }
    static constexpr bool IsImage(Instruction inst) {
        Instruction b = BaseInstruction(inst);
        return b == Instruction::ImageLoad || b == Instruction::ImageStore || b == Instruction::ImageAtomic;
    }
    // ImageAtomic counts as a store because it writes the image as well as reading it. Only
    // ImageLoad separates this from IsImage.
    static constexpr bool IsImageStore(Instruction inst) {
        Instruction b = BaseInstruction(inst);
        return b == Instruction::ImageStore || b == Instruction::ImageAtomic;
    }
};

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
