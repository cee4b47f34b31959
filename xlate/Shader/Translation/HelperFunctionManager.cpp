/*
 * Builds small shader functions in the intermediate representation on demand and hands out the
 * index at which each one sits in a function list. A request looks up a key made from the name
 * and, for some helpers, a memory id; on a miss the body is generated, appended and remembered, so
 * later requests share it. Each body is emitted into a fresh context, then turned into blocks and
 * a function. C++ conditions on stage or subgroup size are settled during generation, whereas
 * labels, branches and selects are decided when the shader runs.
 */
#include "Shader/Translation/HelperFunctionManager.h"

#include <string>

#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/Translation/ControlFlowGraph.h"
#include "Shader/Translation/EmitterContext.h"

namespace Kestrov::Graphics::Shader::Translation {

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::StorageKind;

namespace {

// Loads from the support buffer take the binding, then the field, then the element for an array
// field, so these numbers must agree with the buffer's layout.
constexpr int SupportBufferBinding = 0;
constexpr int FragScaleCountField = 4;
constexpr int RenderScaleField = 5;

// Being noreturn lets the switches below end in a default case without returning a value or
// setting the variables that the code after them reads.
[[noreturn]] void ThrowInvalidName(HelperFunctionName functionName) {
    throw ArgumentException("Invalid function name " + ToString(functionName));
}

} // namespace

HelperFunctionManager::HelperFunctionManager(Arena& arena, std::vector<Function*>& functions, ShaderStage stage)
    : arena_(arena), functions_(functions), stage_(stage) {}

// The size before the push is the index of the new entry. Callers generate the function while
// evaluating the argument, so a generator that throws leaves both the list and the map untouched.
int HelperFunctionManager::Register(int key, Function* function) {
    int functionId = static_cast<int>(functions_.size());
    functions_.push_back(function);
    functionIds_.emplace(key, functionId);
    return functionId;
}

// Takes its id from the same sequence as Register but leaves the map alone, so no lookup by name
// will return this function.
int HelperFunctionManager::AddFunction(Function* function) {
    int functionId = static_cast<int>(functions_.size());
    functions_.push_back(function);
    return functionId;
}

// The name alone is a sufficient key because these bodies depend on nothing else but the stage,
// which is given to the constructor.
int HelperFunctionManager::GetOrCreateFunctionId(HelperFunctionName functionName) {
    int key = static_cast<int>(functionName);
    auto found = functionIds_.find(key);
    if (found != functionIds_.end()) return found->second;
    return Register(key, GenerateFunction(functionName));
}

// The id goes into the upper 16 bits of the key, so the name has to fit in the lower 16; id 3 adds
// 0x30000. With id 0 the key equals the bare name, which does not clash because the names accepted
// here differ from those of the other two lookups.
int HelperFunctionManager::GetOrCreateFunctionId(HelperFunctionName functionName, int id) {
    int key = static_cast<int>(static_cast<uint32_t>(functionName) | (static_cast<uint32_t>(id) << 16));
    auto found = functionIds_.find(key);
    if (found != functionIds_.end()) return found->second;
    return Register(key, GenerateFunction(functionName, id));
}

// The subgroup size is not part of the key: the first request for a name fixes the body, so
// callers must pass the same size on every call.
int HelperFunctionManager::GetOrCreateShuffleFunctionId(HelperFunctionName functionName, int subgroupSize) {
    int key = static_cast<int>(functionName);
    auto found = functionIds_.find(key);
    if (found != functionIds_.end()) return found->second;
    return Register(key, GenerateShuffleFunction(functionName, subgroupSize));
}

HelperFunctionManager::Function* HelperFunctionManager::GenerateFunction(HelperFunctionName functionName) {
    switch (functionName) {
    case HelperFunctionName::ConvertDoubleToFloat: return GenerateConvertDoubleToFloatFunction();
    case HelperFunctionName::ConvertFloatToDouble: return GenerateConvertFloatToDoubleFunction();
    case HelperFunctionName::TexelFetchScale: return GenerateTexelFetchScaleFunction();
    case HelperFunctionName::TextureSizeUnscale: return GenerateTextureSizeUnscaleFunction();
    default: ThrowInvalidName(functionName);
    }
}

// The memory id and the access width become constants inside the body, which is why each id gets
// its own function.
HelperFunctionManager::Function* HelperFunctionManager::GenerateFunction(HelperFunctionName functionName, int id) {
    switch (functionName) {
    case HelperFunctionName::SharedAtomicMaxS32: return GenerateSharedAtomicSigned(id, false);
    case HelperFunctionName::SharedAtomicMinS32: return GenerateSharedAtomicSigned(id, true);
    case HelperFunctionName::SharedStore8: return GenerateSharedStore(id, 8);
    case HelperFunctionName::SharedStore16: return GenerateSharedStore(id, 16);
    default: ThrowInvalidName(functionName);
    }
}

HelperFunctionManager::Function* HelperFunctionManager::GenerateShuffleFunction(HelperFunctionName functionName,
                                                                                 int subgroupSize) {
    switch (functionName) {
    case HelperFunctionName::Shuffle: return GenerateShuffle(subgroupSize);
    case HelperFunctionName::ShuffleDown: return GenerateShuffleDown(subgroupSize);
    case HelperFunctionName::ShuffleUp: return GenerateShuffleUp(subgroupSize);
    case HelperFunctionName::ShuffleXor: return GenerateShuffleXor(subgroupSize);
    default: ThrowInvalidName(functionName);
    }
}

// Call this last, since the blocks are built from the operations the context holds at this point.
// Output arguments are numbered after the inputs, so with three inputs the first output is
// argument 3; the counts must match the indexes the body uses.
HelperFunctionManager::Function* HelperFunctionManager::MakeFunction(EmitterContext& context, std::string name,
                                                                     bool returnsValue, int inArguments,
                                                                     int outArguments) {
    ControlFlowGraph cfg = ControlFlowGraph::Create(arena_, context.GetOperations());
    return arena_.New<Function>(cfg.Blocks, std::move(name), returnsValue, inArguments, outArguments);
}

// Argument 0 is the low word of the double and argument 1 the high word. The significand is
// aligned with its leading one at bit 30, shifted down to the float's width with rounding, and
// added to the exponent. For 1.0 the exponent is 0x3FF, less 0x381 gives 126; 0x40000000 >> 7 is
// 0x800000, and adding 126 << 23 gives 0x3F800000.
HelperFunctionManager::Function* HelperFunctionManager::GenerateConvertDoubleToFloatFunction() {
    EmitterContext context(arena_);
    Operand* valueLow = OperandHelper::Argument(arena_, 0);
    Operand* valueHigh = OperandHelper::Argument(arena_, 1);

    // The 52 fraction bits are cut to 30: the 20 from the high word land in bits 10-29 and the top
    // 10 of the low word in bits 0-9.
    Operand* lowBits = context.BitwiseAnd(valueLow, context.Constant(0x3FFFFF));
    Operand* lowTop = context.ShiftRightU32(valueLow, context.Constant(22));
    Operand* highFraction = context.BitwiseAnd(valueHigh, context.Constant(0xFFFFF));
    Operand* highPart = context.ShiftLeft(highFraction, context.Constant(10));
    Operand* fraction = context.BitwiseOr(lowTop, highPart);
    // Sticky bit for the 22 bits that the float cannot keep.
    Operand* sticky = context.ConditionalSelect(lowBits, context.Constant(1), context.Constant(0));
    // Merging the sticky bit into bit 0 cannot change the rounded result wrongly: at least seven
    // bits are dropped later, so bit 0 lies below the halfway bit and only tells an exact tie from
    // a value just above it.
    Operand* mantissa = context.BitwiseOr(fraction, sticky);

    Operand* exponentField = context.ShiftRightU32(valueHigh, context.Constant(20));
    Operand* exponent = context.BitwiseAnd(exponentField, context.Constant(0x7FF));
    // The arithmetic shift gives all ones or zero, and shifting back leaves just bit 31, ready to
    // be merged into any result.
    Operand* signFill = context.ShiftRightS32(valueHigh, context.Constant(31));
    Operand* sign = context.ShiftLeft(signFill, context.Constant(31));

    // A zero keeps its sign.
    Operand* notZeroLabel = context.Label();
    // The sticky bit is part of the mantissa, so a tiny nonzero double does not count as zero
    // here; it continues and is flushed by the vanishing test instead.
    Operand* notZero = context.BitwiseOr(mantissa, exponent);
    context.BranchIfTrue(notZeroLabel, notZero);
    context.Return(sign);
    context.MarkLabel(notZeroLabel);

    Operand* notSpecial = context.ICompareNotEqual(exponent, context.Constant(0x7FF));
    // Bit 30 is the implicit one. After the shift by 7 it sits at bit 23, where it adds one to the
    // exponent field, which is why the biased exponent is kept one too small.
    Operand* withLeadingOne = context.BitwiseOr(mantissa, context.Constant(0x40000000));
    // The float's exponent field minus one, for results in the normal range.
    Operand* biasedExponent = context.ISubtract(exponent, context.Constant(0x381));

    // Below the normal range the result is subnormal: the significand moves further right, and
    // past 31 bits nothing of it is left.
    Operand* belowNormal = context.ICompareLess(biasedExponent, context.Constant(0));
    // Each step below the normal range adds one to the base shift of 7. For 2^-127 the biased
    // exponent is -1, so the shift is 8 and 0x40000000 becomes 0x400000, the right subnormal.
    Operand* negatedExponent = context.INegate(biasedExponent);
    Operand* extraShift = context.IMaximumS32(negatedExponent, context.Constant(0));
    Operand* shift = context.IAdd(extraShift, context.Constant(7));
    // A shift of exactly 31 must still be rounded: 2^-150 is a tie that goes to zero, while
    // anything slightly larger rounds up to the smallest subnormal. The bound keeps the emitted
    // shifts within the 32-bit word even when the result is thrown away.
    Operand* vanishes = context.ICompareGreater(shift, context.Constant(31));
    Operand* boundedShift = context.IMinimumS32(shift, context.Constant(31));

    // Round to nearest, ties to even.
    Operand* truncated = context.ShiftRightU32(withLeadingOne, boundedShift);
    // The dropped bits are compared with half a unit of the last kept place. With a shift of 7,
    // half is 0x40: 0x400000C0 truncates to the odd 0x800001 with exactly 0x40 left and rounds up
    // to 0x800002, while 0x40000040 is a tie on an even value and stays 0x800000.
    Operand* droppedLimit = context.ShiftLeft(context.Constant(1), boundedShift);
    Operand* droppedMask = context.ISubtract(droppedLimit, context.Constant(1));
    Operand* dropped = context.BitwiseAnd(withLeadingOne, droppedMask);
    Operand* halfShift = context.ISubtract(boundedShift, context.Constant(1));
    Operand* half = context.ShiftLeft(context.Constant(1), halfShift);
    Operand* aboveHalf = context.ICompareGreaterUnsigned(dropped, half);
    Operand* atHalf = context.ICompareEqual(dropped, half);
    Operand* odd = context.BitwiseAnd(truncated, context.Constant(1));
    Operand* oddTie = context.ConditionalSelect(odd, atHalf, context.Constant(0));
    Operand* roundUp = context.BitwiseOr(aboveHalf, oddTie);
    Operand* increment = context.ConditionalSelect(roundUp, context.Constant(1), context.Constant(0));
    Operand* roundedUp = context.IAdd(truncated, increment);
    Operand* result = context.ConditionalSelect(vanishes, context.Constant(0), roundedUp);

    // A subnormal that rounds up to the smallest normal carries into the exponent field by itself.
    Operand* exponentIfNormal = context.ConditionalSelect(belowNormal, context.Constant(0), biasedExponent);
    Operand* exponentBits = context.ShiftLeft(exponentIfNormal, context.Constant(23));
    // This has to be an addition rather than an OR, because the leading one in bit 23, or a
    // rounding carry into bit 24, must increase the exponent field.
    Operand* magnitude = context.IAdd(result, exponentBits);
    // Above the float range, also after rounding, the result is infinity.
    Operand* exponentTooLarge = context.ICompareGreaterUnsigned(exponent, context.Constant(0x47E));
    // Both tests are needed. Exponent 0x47E with an all-ones fraction passes the first but rounds
    // to 0x7F800000, while a huge exponent such as 0x7FE wraps in the shift and leaves a small
    // magnitude that only the first test catches.
    Operand* roundedTooLarge = context.ICompareGreaterOrEqualUnsigned(magnitude, context.Constant(0x7F800000));
    Operand* overflow = context.BitwiseOr(exponentTooLarge, roundedTooLarge);
    Operand* finite = context.ConditionalSelect(overflow, context.Constant(0x7F800000), magnitude);
    Operand* normal = context.BitwiseOr(finite, sign);

    // Infinity or NaN: all-ones exponent; a NaN stays a NaN however few fraction bits it had.
    Operand* specialFraction = context.BitwiseAnd(result, context.Constant(0x7FFFFF));
    // The mantissa includes the sticky bit, so a NaN whose set bits are all in the discarded part
    // is still recognised, as is one whose fraction rounds up and is masked to zero. Infinity has
    // a zero mantissa and gets no extra bit.
    Operand* nanBit = context.ConditionalSelect(mantissa, context.Constant(0x400000), context.Constant(0));
    Operand* nanFraction = context.BitwiseOr(specialFraction, nanBit);
    Operand* specialMagnitude = context.BitwiseOr(nanFraction, context.Constant(0x7F800000));
    Operand* special = context.BitwiseOr(specialMagnitude, sign);

    // For an all-ones exponent the normal path would yield infinity even for a NaN, so the special
    // value has to be chosen here.
    Operand* value = context.ConditionalSelect(notSpecial, normal, special);
    context.Return(value);

    return MakeFunction(context, "ConvertDoubleToFloat", true, 2, 0);
}

// Argument 0 is the float; the double comes back through arguments 1 (low word) and 2 (high word),
// and the function itself returns nothing. For 1.5, 0x3FC00000, the exponent 127 becomes 1023 and
// the fraction 0x400000 gives a zero low word and 0x3FF80000 as the high word.
HelperFunctionManager::Function* HelperFunctionManager::GenerateConvertFloatToDoubleFunction() {
    EmitterContext context(arena_);
    Operand* value = OperandHelper::Argument(arena_, 0);
    Operand* resultLow = OperandHelper::Argument(arena_, 1);
    Operand* resultHigh = OperandHelper::Argument(arena_, 2);

    Operand* fraction = context.BitwiseAnd(value, context.Constant(0x7FFFFF));
    Operand* exponentField = context.ShiftRightU32(value, context.Constant(23));
    Operand* exponent = context.BitwiseAnd(exponentField, context.Constant(0xFF));
    Operand* sign = context.ShiftRightS32(value, context.Constant(31));

    Operand* notSpecial = context.ICompareNotEqual(exponent, context.Constant(0xFF));
    Operand* exponentNotZero = context.ICompareNotEqual(exponent, context.Constant(0));
    Operand* fractionZero = context.ICompareEqual(fraction, context.Constant(0));

    // 0x380 is the difference between the two exponent biases, 1023 - 127.
    Operand* exponentNormal = context.IAdd(exponent, context.Constant(0x380));

    // A subnormal float is a normal double: move the highest set fraction bit up to the implicit
    // one and take the exponent from its position (fraction bit n is worth 2^(n - 149)).
    Operand* highestBit = context.FindMSBU32(fraction);
    // For the smallest subnormal, fraction 1, the highest bit is 0: the shift of 23 moves it to
    // bit 23, where the mask removes it, and the exponent becomes 874, which stands for 2^-149.
    Operand* shift = context.ISubtract(context.Constant(23), highestBit);
    Operand* exponentSubnormal = context.IAdd(highestBit, context.Constant(1023 - 149));
    Operand* shiftedFraction = context.ShiftLeft(fraction, shift);
    Operand* fractionSubnormal = context.BitwiseAnd(shiftedFraction, context.Constant(0x7FFFFF));

    Operand* exponentNormalOrSpecial = context.ConditionalSelect(notSpecial, exponentNormal, context.Constant(0x7FF));
    // A zero fraction has no highest set bit, so its exponent must be forced to zero or a float
    // zero would turn into a nonzero double.
    Operand* exponentZeroOrSubnormal =
        context.ConditionalSelect(fractionZero, context.Constant(0), exponentSubnormal);
    Operand* exponentOut = context.ConditionalSelect(exponentNotZero, exponentNormalOrSpecial, exponentZeroOrSubnormal);
    // Infinity and NaN have a nonzero exponent and so keep their fraction unchanged: infinity
    // stays infinity and a NaN keeps its payload bits.
    Operand* fractionOut = context.ConditionalSelect(exponentNotZero, fraction, fractionSubnormal);

    // Widening the fraction from 23 to 52 bits is a left shift by 29 across two words: the lowest
    // three bits fill bits 29-31 of the low word and the other twenty go to the high word.
    Operand* low = context.ShiftLeft(fractionOut, context.Constant(29));
    context.Copy(resultLow, low);
    Operand* highFraction = context.ShiftRightU32(fractionOut, context.Constant(3));
    Operand* highExponent = context.ShiftLeft(exponentOut, context.Constant(20));
    // Fraction, exponent and sign occupy separate bits, so these additions cannot carry and act
    // like ORs.
    Operand* highMagnitude = context.IAdd(highFraction, highExponent);
    Operand* highSign = context.ShiftLeft(sign, context.Constant(31));
    Operand* high = context.IAdd(highMagnitude, highSign);
    context.Copy(resultHigh, high);
    context.Return();

    return MakeFunction(context, "ConvertFloatToDouble", false, 1, 2);
}

// Emits a read-modify-write for operations that have to be atomic on a whole word. The callback
// runs once, during generation, and emits its operations inside the loop, so the shader recomputes
// the new value from a fresh load on each retry. The returned operand is the word's content just
// before the successful swap.
HelperFunctionManager::Operand* HelperFunctionManager::GenerateSharedAtomicCasLoop(
    EmitterContext& context, Operand* wordOffset, int id, const std::function<Operand*(Operand*)>& op) {
    Operand* retry = context.Label();
    context.MarkLabel(retry);
    Operand* oldValue = context.Load(StorageKind::SharedMemory, id, wordOffset);
    Operand* newValue = op(oldValue);
    Operand* found = context.AtomicCompareAndSwap(StorageKind::SharedMemory, id, wordOffset, oldValue, newValue);
    // A different value means another invocation wrote the word between the load and the swap, so
    // nothing was stored and the loop starts again.
    Operand* changed = context.ICompareNotEqual(found, oldValue);
    context.BranchIfTrue(retry, changed);
    return oldValue;
}

// Argument 0 is already a word offset here, unlike in the shared stores, which take a byte offset.
// The function returns the value from before the operation.
HelperFunctionManager::Function* HelperFunctionManager::GenerateSharedAtomicSigned(int id, bool isMin) {
    EmitterContext context(arena_);
    Operand* wordOffset = OperandHelper::Argument(arena_, 0);
    Operand* value = OperandHelper::Argument(arena_, 1);

    Operand* result = GenerateSharedAtomicCasLoop(context, wordOffset, id, [&](Operand* memoryValue) {
        return isMin ? context.IMinimumS32(memoryValue, value) : context.IMaximumS32(memoryValue, value);
    });
    context.Return(result);

    std::string name = std::string("SharedAtomic") + (isMin ? "Min" : "Max") + "_" + std::to_string(id);
    return MakeFunction(context, std::move(name), true, 2, 0);
}

// Shared memory is accessed by words, so a narrow store replaces only its own bits. The
// compare-and-swap loop keeps neighbouring bytes that other invocations write at the same time. A
// 16-bit store at byte offset 6 goes to word 1, bits 16-31; the field must lie within one word, so
// the offset within the word may be at most 2 for 16 bits.
HelperFunctionManager::Function* HelperFunctionManager::GenerateSharedStore(int id, int bitSize) {
    EmitterContext context(arena_);
    Operand* offset = OperandHelper::Argument(arena_, 0);
    Operand* value = OperandHelper::Argument(arena_, 1);

    Operand* wordOffset = context.ShiftRightU32(offset, context.Constant(2));
    Operand* bitOffset = GetBitOffset(context, offset);
    // The loop's old value is ignored because a store has no result.
    GenerateSharedAtomicCasLoop(context, wordOffset, id, [&](Operand* memoryValue) {
        return context.BitfieldInsert(memoryValue, value, bitOffset, context.Constant(bitSize));
    });
    context.Return();

    std::string name = "SharedStore" + std::to_string(bitSize) + "_" + std::to_string(id);
    return MakeFunction(context, std::move(name), false, 2, 0);
}

// Turns the position of a byte in its word into a bit position, with byte 0 lowest: offset 7 gives
// byte 3 and bit 24.
HelperFunctionManager::Operand* HelperFunctionManager::GetBitOffset(EmitterContext& context, Operand* byteOffset) {
    Operand* byteInWord = context.BitwiseAnd(byteOffset, context.Constant(3));
    return context.ShiftLeft(byteInWord, context.Constant(3));
}

// The body shared by the four shuffles: A0 the value, A1 the index, delta or mask, A2 the control
// word (clamp in bits 0-4, segment mask in bits 8-12); A3 receives whether the source lane was
// valid, and an invalid source lane gives the invocation's own value.
HelperFunctionManager::Function* HelperFunctionManager::GenerateShuffleCommon(HelperFunctionName functionName,
                                                                               int subgroupSize) {
    EmitterContext context(arena_);
    Operand* value = OperandHelper::Argument(arena_, 0);
    Operand* indexArg = OperandHelper::Argument(arena_, 1);
    Operand* mask = OperandHelper::Argument(arena_, 2);
    Operand* validResult = OperandHelper::Argument(arena_, 3);

    Operand* clamp = context.BitwiseAnd(mask, context.Constant(0x1F));
    Operand* segMaskField = context.ShiftRightU32(mask, context.Constant(8));
    Operand* segMask = context.BitwiseAnd(segMaskField, context.Constant(0x1F));
    Operand* laneId = GenerateLoadSubgroupLaneId(context, subgroupSize);
    // The segment mask selects the lane bits that must stay the same, which gives the first lane
    // of the segment; the clamp supplies the highest allowed value for the other bits. With
    // segment mask 0x1C, clamp 3 and lane 6, the range is lanes 4 to 7.
    Operand* minThreadId = context.BitwiseAnd(laneId, segMask);
    Operand* notSegMask = context.BitwiseNot(segMask);
    Operand* clampInSegment = context.BitwiseAnd(clamp, notSegMask);
    Operand* maxThreadId = context.BitwiseOr(clampInSegment, minThreadId);

    Operand* srcThreadId;
    Operand* valid;
    switch (functionName) {
    case HelperFunctionName::Shuffle: {
        Operand* notSegMaskAgain = context.BitwiseNot(segMask);
        // Only the index bits outside the segment mask count, so the source cannot leave the
        // segment: index 1 for lane 6 in the segment 4 to 7 reads lane 5.
        Operand* indexInSegment = context.BitwiseAnd(indexArg, notSegMaskAgain);
        srcThreadId = context.BitwiseOr(indexInSegment, minThreadId);
        valid = context.ICompareLessOrEqualUnsigned(srcThreadId, maxThreadId);
        break;
    }
    case HelperFunctionName::ShuffleDown:
        // The range can only be left at the top when moving up by a positive delta: lane 6 plus 2
        // is 8, above the maximum of 7, and therefore invalid.
        srcThreadId = context.IAdd(laneId, indexArg);
        valid = context.ICompareLessOrEqualUnsigned(srcThreadId, maxThreadId);
        break;
    case HelperFunctionName::ShuffleUp:
        srcThreadId = context.ISubtract(laneId, indexArg);
        // The comparison is signed because the subtraction can go below zero: lane 1 minus 2 is
        // -1, which an unsigned comparison would take for a huge, valid lane.
        valid = context.ICompareGreaterOrEqual(srcThreadId, minThreadId);
        break;
    case HelperFunctionName::ShuffleXor:
        srcThreadId = context.BitwiseExclusiveOr(laneId, indexArg);
        valid = context.ICompareLessOrEqualUnsigned(srcThreadId, maxThreadId);
        break;
    default:
        ThrowInvalidName(functionName);
    }

    context.Copy(validResult, valid);
    // The shuffle is emitted without a branch and runs for an invalid source too; the select below
    // then replaces its result with the invocation's own value.
    Operand* shuffleIndex = GenerateSubgroupShuffleIndex(context, srcThreadId, subgroupSize);
    Operand* shuffled = context.Shuffle(value, shuffleIndex);
    Operand* result = context.ConditionalSelect(valid, shuffled, value);
    context.Return(result);
    return MakeFunction(context, ToString(functionName), true, 3, 1);
}

HelperFunctionManager::Function* HelperFunctionManager::GenerateShuffle(int subgroupSize) {
    return GenerateShuffleCommon(HelperFunctionName::Shuffle, subgroupSize);
}

HelperFunctionManager::Function* HelperFunctionManager::GenerateShuffleDown(int subgroupSize) {
    return GenerateShuffleCommon(HelperFunctionName::ShuffleDown, subgroupSize);
}

HelperFunctionManager::Function* HelperFunctionManager::GenerateShuffleUp(int subgroupSize) {
    return GenerateShuffleCommon(HelperFunctionName::ShuffleUp, subgroupSize);
}

HelperFunctionManager::Function* HelperFunctionManager::GenerateShuffleXor(int subgroupSize) {
    return GenerateShuffleCommon(HelperFunctionName::ShuffleXor, subgroupSize);
}

// Control words and indexes address 32 lanes, so in a larger subgroup the lane number is reduced
// to its place within a group of 32: lane 70 becomes 6.
HelperFunctionManager::Operand* HelperFunctionManager::GenerateLoadSubgroupLaneId(EmitterContext& context,
                                                                                   int subgroupSize) {
    Operand* laneId = context.Load(StorageKind::Input, IoVariable::SubgroupLaneId);
    if (subgroupSize <= 32) return laneId;
    return context.BitwiseAnd(laneId, context.Constant(0x1F));
}

HelperFunctionManager::Operand* HelperFunctionManager::GenerateSubgroupShuffleIndex(EmitterContext& context,
                                                                                     Operand* srcThreadId,
                                                                                     int subgroupSize) {
    if (subgroupSize <= 32) return srcThreadId;
    // Stay inside the invocation's own group of 32 lanes.
    Operand* laneId = context.Load(StorageKind::Input, IoVariable::SubgroupLaneId);
    // The reverse of the reduction in GenerateLoadSubgroupLaneId: bits 5 and 6 name the group, so
    // for lane 70 the base is 64 and source lane 7 becomes subgroup lane 71. This covers subgroups
    // of up to 128 lanes.
    Operand* groupBase = context.BitwiseAnd(laneId, context.Constant(0x60));
    return context.BitwiseOr(groupBase, srcThreadId);
}

// Element 0 of the scale array is skipped, so sampler 2 reads element 3. In the vertex stage the
// scales follow those of the fragment stage, whose number is read when the shader runs: with three
// of them, sampler 2 reads element 6.
HelperFunctionManager::Operand* HelperFunctionManager::GetScaleIndex(EmitterContext& context, Operand* index) const {
    if (stage_ == ShaderStage::Vertex) {
        Operand* fragmentScales = context.Load(StorageKind::ConstantBuffer, SupportBufferBinding,
                                               context.Constant(FragScaleCountField));
        Operand* afterFragment = context.IAdd(index, fragmentScales);
        return context.IAdd(context.Constant(1), afterFragment);
    }
    return context.IAdd(context.Constant(1), index);
}

// Argument 0 is one integer texel coordinate and argument 1 the sampler index. A fragment shader
// passes a third argument that says whether the coordinate is a Y, so callers must supply the
// argument count that fits the stage.
HelperFunctionManager::Function* HelperFunctionManager::GenerateTexelFetchScaleFunction() {
    EmitterContext context(arena_);
    Operand* input = OperandHelper::Argument(arena_, 0);
    Operand* samplerIndex = OperandHelper::Argument(arena_, 1);
    Operand* index = GetScaleIndex(context, samplerIndex);
    Operand* scale = context.Load(StorageKind::ConstantBuffer, SupportBufferBinding, context.Constant(RenderScaleField),
                                  index);

    Operand* scaled = context.Label();
    // An unscaled texture returns the coordinate as it came, which avoids the trip through
    // floating point and its loss of precision for large integers.
    Operand* unscaled = context.FPCompareEqual(scale, context.ConstantFloat(1.0f), Instruction::FP32);
    context.BranchIfFalse(scaled, unscaled);
    context.Return(input);
    context.MarkLabel(scaled);

    int inArguments = 2;
    if (stage_ == ShaderStage::Fragment) {
        inArguments = 3;
        Operand* isY = OperandHelper::Argument(arena_, 2);
        // A negative scale asks for the fragment's own position inside its scaled texel.
        Operand* positive = context.Label();
        Operand* negative = context.FPCompareLess(scale, context.ConstantFloat(0.0f), Instruction::FP32);
        context.BranchIfFalse(positive, negative);
        Operand* magnitude = context.FPNegate(scale, Instruction::FP32);
        Operand* fragY = context.Load(StorageKind::Input, IoVariable::FragmentCoord, context.Constant(1));
        Operand* fragX = context.Load(StorageKind::Input, IoVariable::FragmentCoord, context.Constant(0));
        // The helper handles one component per call, so both fragment coordinates are loaded and
        // the matching one is selected.
        Operand* coord = context.ConditionalSelect(isY, fragY, fragX);
        Operand* inputFloat = context.IConvertS32ToFP32(input);
        Operand* base = context.FPMultiply(inputFloat, magnitude, Instruction::FP32);
        // With scale -2, input 10 and a fragment coordinate of 21.5, the base is 20 and the
        // remainder 1.5, so the sum before conversion is 21.5: the fetch lands on the texel
        // matching the fragment and not on the corner of the scaled one.
        Operand* inTexel = context.FPModulo(coord, magnitude, Instruction::FP32);
        Operand* sum = context.FPAdd(base, inTexel, Instruction::FP32);
        Operand* result = context.FP32ConvertToS32(sum);
        context.Return(result);
        context.MarkLabel(positive);
    }

    Operand* inputFloat = context.IConvertS32ToFP32(input);
    Operand* product = context.FPMultiply(inputFloat, scale, Instruction::FP32);
    Operand* result = context.FP32ConvertToS32(product);
    context.Return(result);

    return MakeFunction(context, "TexelFetchScale", true, inArguments, 0);
}

// Undoes the scaling of a texture dimension so the shader sees the size it expects: 200 at scale 2
// gives 100.
HelperFunctionManager::Function* HelperFunctionManager::GenerateTextureSizeUnscaleFunction() {
    EmitterContext context(arena_);
    Operand* input = OperandHelper::Argument(arena_, 0);
    Operand* samplerIndex = OperandHelper::Argument(arena_, 1);
    Operand* index = GetScaleIndex(context, samplerIndex);
    Operand* rawScale = context.Load(StorageKind::ConstantBuffer, SupportBufferBinding,
                                     context.Constant(RenderScaleField), index);
    // The sign only selects how TexelFetchScale places a coordinate and says nothing about size,
    // so it is removed before the comparison with one and the division.
    Operand* scale = context.FPAbsolute(rawScale, Instruction::FP32);

    Operand* scaled = context.Label();
    Operand* unscaled = context.FPCompareEqual(scale, context.ConstantFloat(1.0f), Instruction::FP32);
    context.BranchIfFalse(scaled, unscaled);
    context.Return(input);
    context.MarkLabel(scaled);

    Operand* inputFloat = context.IConvertS32ToFP32(input);
    Operand* quotient = context.FPDivide(inputFloat, scale, Instruction::FP32);
    Operand* result = context.FP32ConvertToS32(quotient);
    context.Return(result);

    return MakeFunction(context, "TextureSizeUnscale", true, 2, 0);
}

} // namespace Kestrov::Graphics::Shader::Translation
