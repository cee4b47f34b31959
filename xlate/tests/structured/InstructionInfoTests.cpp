// The instruction type table and the operand type query.
#include <gtest/gtest.h>

#include "Common/Failures.h"
#include "Shader/StructuredIr/InstructionInfo.h"

namespace Kestrov::StructuredTests {
namespace {

namespace IR = Graphics::Shader::IntermediateRepresentation;
using Graphics::Shader::StructuredIr::InstructionInfo;
using Graphics::Shader::StructuredIr::OperandInfo;
using Graphics::Shader::Translation::AggregateType;
using IR::Instruction;

// Type bits that are OR-ed onto a base instruction. Where the table leaves the type open they
// decide it: Add alone gives S32, Add | FP32 gives FP32 and Multiply | FP64 gives FP64. A fixed
// type is not changed by them, so CompareLess | FP32 still yields Bool.
constexpr Instruction FP32 = Instruction::FP32;
constexpr Instruction FP64 = Instruction::FP64;

TEST(InstructionInfo, DestinationTypes) {
    struct Row {
        Instruction inst;
        AggregateType type;
    };
    const Row rows[] = {
        {Instruction::Add | FP32, AggregateType::FP32},
        {Instruction::Add, AggregateType::S32},
        {Instruction::Multiply | FP64, AggregateType::FP64},
        {Instruction::Barrier, AggregateType::S32}, // no row: Scalar
        {Instruction::CompareLess | FP32, AggregateType::Bool},
        {Instruction::FindMSBU32, AggregateType::S32},
        {Instruction::AtomicCompareAndSwap, AggregateType::U32},
        {Instruction::PackDouble2x32, AggregateType::FP64},
        {Instruction::TextureSample, AggregateType::FP32},
        {Instruction::ImageAtomic, AggregateType::S32},
        {Instruction::Call, AggregateType::S32},
        {Instruction::VoteAny, AggregateType::Bool},
    };
    for (const Row& row : rows) {
        // The number printed on a failure still holds the type bits, so Add and Add | FP32 can be
        // told apart.
        EXPECT_EQ(InstructionInfo::GetDestVarType(row.inst), row.type) << static_cast<int>(row.inst);
    }
}

// The index counts sources from zero, and the sources of one instruction may differ in type.
// ConditionalSelect takes a Bool condition at 0 and two values that follow the type bits;
// ShiftRightU32 takes a U32 value but an S32 shift count.
TEST(InstructionInfo, SourceTypes) {
    struct Row {
        Instruction inst;
        int index;
        AggregateType type;
    };
    const Row rows[] = {
        {Instruction::ConditionalSelect, 0, AggregateType::Bool},
        {Instruction::ConditionalSelect | FP32, 1, AggregateType::FP32},
        {Instruction::ConditionalSelect, 2, AggregateType::S32},
        // The special cases come before the table, at any index.
        {Instruction::TextureSample, 5, AggregateType::FP32},
        {Instruction::ImageStore, 2, AggregateType::FP32},
        {Instruction::AtomicCompareAndSwap, 3, AggregateType::S32},
        {Instruction::Store, 4, AggregateType::S32},
        {Instruction::Call, 3, AggregateType::S32},
        {Instruction::ShiftRightU32, 0, AggregateType::U32},
        {Instruction::ShiftRightU32, 1, AggregateType::S32},
        {Instruction::BitfieldExtractU32, 2, AggregateType::S32},
        {Instruction::SwizzleAdd, 2, AggregateType::S32},
        {Instruction::Return, 0, AggregateType::U32},
        // Scalar | Vector4 is not resolved.
        {Instruction::VectorExtract, 0, static_cast<AggregateType>(0x300)},
        {Instruction::VectorExtract, 1, AggregateType::S32},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(InstructionInfo::GetSrcVarType(row.inst, row.index), row.type)
            << static_cast<int>(row.inst) << " source " << row.index;
    }
}

// Having a row does not settle the answer: Copy and Barrier both lack one, yet Copy counts as
// unary and Barrier does not.
TEST(InstructionInfo, UnaryInstructions) {
    EXPECT_TRUE(InstructionInfo::IsUnary(Instruction::Floor));
    EXPECT_TRUE(InstructionInfo::IsUnary(Instruction::Negate | FP32));
    EXPECT_TRUE(InstructionInfo::IsUnary(Instruction::Copy));
    EXPECT_TRUE(InstructionInfo::IsUnary(Instruction::VoteAll));
    EXPECT_FALSE(InstructionInfo::IsUnary(Instruction::Ceiling)); // listed with two sources
    EXPECT_FALSE(InstructionInfo::IsUnary(Instruction::TextureSample));
    EXPECT_FALSE(InstructionInfo::IsUnary(Instruction::Call));
    EXPECT_FALSE(InstructionInfo::IsUnary(Instruction::VectorExtract));
    EXPECT_FALSE(InstructionInfo::IsUnary(Instruction::Barrier));
}

TEST(InstructionInfo, OneHundredAndSixRows) {
    // The fourteen instructions without a row have no source types; every other instruction
    // answers for source 0, from its row or, for the rows without sources, from the special cases.
    const Instruction withoutRow[] = {Instruction::Barrier,       Instruction::Branch,      Instruction::Comment,
                                      Instruction::Copy,          Instruction::Discard,     Instruction::EmitVertex,
                                      Instruction::EndPrimitive,  Instruction::FSIBegin,    Instruction::FSIEnd,
                                      Instruction::GroupMemoryBarrier, Instruction::LoopBreak, Instruction::LoopContinue,
                                      Instruction::MarkLabel,     Instruction::MemoryBarrier};
    for (Instruction inst : withoutRow) EXPECT_FALSE(InstructionInfo::TryGetSrcVarType(inst, 0)) << static_cast<int>(inst);
    int answering = 0;
    // Starts at 1, so the value 0 is not asked about, and stops before Count, which ends the
    // range. No type bits are added, so each base instruction is asked once.
    for (int i = 1; i < static_cast<int>(Instruction::Count); i++) {
        auto inst = static_cast<Instruction>(i);
        if (InstructionInfo::TryGetSrcVarType(inst, 0)) answering++;
    }
    // Only the total is compared. A new instruction that answers for source 0 raises it and needs
    // a new number here; one that does not answer belongs in the list above.
    EXPECT_EQ(answering, 106);
}

TEST(InstructionInfo, Failures) {
    try {
        // A store produces no result, so asking for its destination type throws, and the text must
        // carry the instruction's name.
        InstructionInfo::GetDestVarType(Instruction::Store);
        // Reached only if the call returned. FAIL records the failure and returns from the test
        // body, so the handler below does not swallow it.
        FAIL();
    } catch (const ArgumentException& e) {
        EXPECT_STREQ(e.what(), "Invalid operand for instruction \"Store\".");
    }
    // Add has sources 0 and 1, which makes 2 the first index past its end. The throwing form
    // reports that as an exception, the Try form below as an empty result.
    EXPECT_THROW(InstructionInfo::GetSrcVarType(Instruction::Add, 2), ArgumentOutOfRangeException);
    EXPECT_FALSE(InstructionInfo::TryGetSrcVarType(Instruction::Add, 2));
    EXPECT_EQ(OperandInfo::GetVarType(IR::OperandType::Undefined), AggregateType::S32);
    try {
        // An undefined operand still has a type, S32, but a label names a place in the code and
        // has none.
        OperandInfo::GetVarType(IR::OperandType::Label);
        FAIL();
    } catch (const ArgumentException& e) {
        EXPECT_STREQ(e.what(), "Invalid operand type \"Label\".");
    }
}

} // namespace
} // namespace Kestrov::StructuredTests
