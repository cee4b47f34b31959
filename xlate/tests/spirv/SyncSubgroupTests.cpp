// Memory atomics, barriers and subgroup operations: the instructions and operands they become,
// which barriers survive without divergent-barrier support, modules of every stage that the
// validator accepts, and the swizzle add run on the CPU Vulkan driver.
#include "ProgramBuilder.h"

#include "common/SpirvVal.h"
#include "common/VkCompute.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace SpirvTests {
namespace {

namespace Spec = spv;
using Kestrov::Testing::IsValidSpirv;
using Kestrov::Testing::SpirvInstructions;
using Kestrov::Testing::SpirvResultId;
using Sh::ShaderStage;

// The low half of an instruction's first word is its opcode and the high half its word count, so
// the mask compares the opcode alone. The whole instruction is kept, opcode word included, which
// is why operands in the tests below are counted from word 1.
std::vector<std::vector<uint32_t>> WithOpcode(const std::vector<uint8_t>& module, Spec::Op op) {
    std::vector<std::vector<uint32_t>> found;
    for (auto& words : SpirvInstructions(module)) {
        if ((words[0] & 0xFFFF) == static_cast<uint32_t>(op)) found.push_back(words);
    }
    return found;
}

// The value of the 32-bit integer constant with the given id (none: ~0).
uint32_t ConstantValue(const std::vector<uint8_t>& module, uint32_t id) {
    // OpConstant lays out as opcode word, type id, result id, value.
    for (auto& words : WithOpcode(module, Spec::Op::OpConstant)) {
        // Four words mean a value of one word, so 64-bit constants are passed over. The type id is
        // not looked at: a float constant would come back as its raw bits.
        if (words.size() == 4 && words[2] == id) return words[3];
    }
    // A constant that really holds 0xFFFFFFFF reads the same as a missing one, so keep that value
    // out of the operands a test checks.
    return ~0u;
}

// The constant values of the given operand positions of an instruction.
std::vector<uint32_t> ConstantOperands(const std::vector<uint8_t>& module, const std::vector<uint32_t>& instruction,
                                       std::initializer_list<size_t> positions) {
    // SPIR-V passes scopes and memory semantics as ids of constants, not as literals, so each one
    // has to be looked up before it can be compared with a number.
    std::vector<uint32_t> values;
    // Positions are word indexes in the instruction. A position past its end throws from at(),
    // which fails the test instead of reading stray memory.
    for (size_t position : positions) values.push_back(ConstantValue(module, instruction.at(position)));
    return values;
}

// A compute program with a storage buffer of words at binding 0 and a function for its body.
struct Compute : ProgramBuilder {
    // Storage at binding 0 is declared first because the stores and atomics of the tests address
    // it. The function added here is the first one, so a function that a test adds later is called
    // by the number 1.
    Compute() : ProgramBuilder(8) {
        AddStorageWords(0);
        main = AddFunction();
    }
    Ast::StructuredFunction* main;
};

// Sources of an atomic on word `index` of storage buffer 0.
Ast::AstOperation* StorageAtomic(ProgramBuilder& b, Instruction instruction, std::initializer_list<Ast::IAstNode*> values) {
    // The same three constants locate the word for every caller. The atomic's own values follow
    // them, in IR order: for a compare and swap that is the comparator and then the new value.
    std::vector<Ast::IAstNode*> sources = {b.Const(0), b.Const(0), b.Const(3)};
    sources.insert(sources.end(), values.begin(), values.end());
    // The source count is handed over along with the sources: 4 for an atomic with one value, 5
    // for a compare and swap.
    return b.arena.New<Ast::AstOperation>(instruction, StorageKind::StorageBuffer, false, Ast::AstOperation::Sources(sources),
                                          static_cast<int>(sources.size()));
}

struct AtomicCase {
    Instruction Ir;
    Spec::Op Op;
};

// Each case stores the atomic's result, generates a module and follows the ids from the atomic to
// the store.
TEST(Atomics, EachBecomesItsInstructionOnTheBufferWordWithDeviceScope) {
    // Signed and unsigned minimum and maximum are separate SPIR-V instructions. Mixing them up
    // would still validate, and would go wrong only for values with the top bit set, so each has
    // its own row.
    const AtomicCase cases[] = {
        {Instruction::AtomicAdd, Spec::Op::OpAtomicIAdd},     {Instruction::AtomicAnd, Spec::Op::OpAtomicAnd},
        {Instruction::AtomicOr, Spec::Op::OpAtomicOr},        {Instruction::AtomicXor, Spec::Op::OpAtomicXor},
        {Instruction::AtomicSwap, Spec::Op::OpAtomicExchange}, {Instruction::AtomicMinS32, Spec::Op::OpAtomicSMin},
        {Instruction::AtomicMinU32, Spec::Op::OpAtomicUMin},  {Instruction::AtomicMaxS32, Spec::Op::OpAtomicSMax},
        {Instruction::AtomicMaxU32, Spec::Op::OpAtomicUMax},
    };
    for (const AtomicCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Ir));
        // A fresh program for each case keeps the counts below at exactly one atomic and one
        // store.
        Compute b;
        Ast::AstOperation* atomic = StorageAtomic(b, c.Ir, {b.Const(0x1234)});
        b.main->MainBlock->AddLast(b.StoreWord(0, b.Const(0), atomic));
        std::vector<uint8_t> module = b.Generate();
        ASSERT_TRUE(IsValidSpirv(module));
        auto found = WithOpcode(module, c.Op);
        // An assertion rather than an expectation, because found[0] is indexed right after it.
        ASSERT_EQ(found.size(), 1u);
        // Result type, result, pointer, scope, semantics, value.
        ASSERT_EQ(found[0].size(), 7u);
        // Scope 1 is Device and semantics 0 is None. Word 3, the pointer, is left out because it
        // is not the id of an integer constant.
        EXPECT_EQ(ConstantOperands(module, found[0], {4, 5, 6}), (std::vector<uint32_t>{1, 0, 0x1234}));
        // The old value is what the store writes back.
        auto stores = WithOpcode(module, Spec::Op::OpStore);
        ASSERT_EQ(stores.size(), 1u);
        // Word 2 of OpStore is the object and word 2 of the atomic is its result id. Equal ids
        // mean that the result is stored as it is, with no conversion in between.
        EXPECT_EQ(stores[0][2], found[0][2]);
    }
}

TEST(Atomics, CompareAndSwapPassesTheNewValueBeforeTheComparator) {
    Compute b;
    // The IR lists the comparator 111 first and the new value 222 second, while
    // OpAtomicCompareExchange wants the value before the comparator. Both have the same type, so
    // the validator cannot notice a mix-up; the two different numbers can.
    Ast::AstOperation* cas = StorageAtomic(b, Instruction::AtomicCompareAndSwap, {b.Const(111), b.Const(222)});
    b.main->MainBlock->AddLast(b.StoreWord(0, b.Const(0), cas));
    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    auto found = WithOpcode(module, Spec::Op::OpAtomicCompareExchange);
    ASSERT_EQ(found.size(), 1u);
    // Scope, equal and unequal semantics, value, comparator.
    EXPECT_EQ(ConstantOperands(module, found[0], {4, 5, 6, 7, 8}), (std::vector<uint32_t>{1, 0, 0, 222, 111}));
}

TEST(Barriers, MemoryBarriersTakeDeviceOrWorkgroupScope) {
    Compute b;
    // The order matters below: memory[0] is taken to be the MemoryBarrier and memory[1] the
    // GroupMemoryBarrier.
    ProgramBuilder::Fill(b.main->MainBlock, {b.Op(Instruction::MemoryBarrier, {}),
                                             b.Op(Instruction::GroupMemoryBarrier, {}), b.Op(Instruction::Barrier, {})});
    std::vector<uint8_t> module = b.Generate();
    ASSERT_TRUE(IsValidSpirv(module));
    auto memory = WithOpcode(module, Spec::Op::OpMemoryBarrier);
    // Two and not three: the Barrier carries its memory semantics in OpControlBarrier itself and
    // adds no memory barrier of its own.
    ASSERT_EQ(memory.size(), 2u);
    // The semantics 3400 are AcquireRelease 8, UniformMemory 64, WorkgroupMemory 256,
    // AtomicCounterMemory 1024 and ImageMemory 2048 added up. Scope 1 is Device.
    EXPECT_EQ(ConstantOperands(module, memory[0], {1, 2}), (std::vector<uint32_t>{1, 3400}));
    // Same semantics, but scope 2, Workgroup.
    EXPECT_EQ(ConstantOperands(module, memory[1], {1, 2}), (std::vector<uint32_t>{2, 3400}));
    auto control = WithOpcode(module, Spec::Op::OpControlBarrier);
    ASSERT_EQ(control.size(), 1u);
    // Execution and memory scope are both Workgroup, and 264 is AcquireRelease 8 plus
    // WorkgroupMemory 256.
    EXPECT_EQ(ConstantOperands(module, control[0], {1, 2, 3}), (std::vector<uint32_t>{2, 2, 264}));
}

// Work groups exist only in compute and tessellation control shaders, and only compute shaders
// may name the workgroup memory scope.
TEST(Barriers, GraphicsStagesUseTheScopesTheyHave) {
    struct Case {
        ShaderStage Stage;
        // An empty list means that the Barrier vanishes in that stage.
        std::vector<std::vector<uint32_t>> Control; // execution scope, memory scope, semantics
        uint32_t GroupMemoryScope;
    };
    // In tessellation control, execution scope 2 is Workgroup, while memory scope 4 is Invocation
    // with semantics 0, so the barrier synchronises control flow and orders no memory. The group
    // memory barrier widens to Device, scope 1, in all five stages.
    const Case cases[] = {
        {ShaderStage::TessellationControl, {{2, 4, 0}}, 1},
        {ShaderStage::Vertex, {}, 1},
        {ShaderStage::TessellationEvaluation, {}, 1},
        {ShaderStage::Geometry, {}, 1},
        {ShaderStage::Fragment, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Stage));
        ProgramBuilder b(c.Stage, Sh::IGpuAccessor::DefaultGraphicsState());
        Ast::StructuredFunction* main = b.AddFunction();
        // Both statements go into one module, so the checks below also show that dropping the
        // Barrier leaves its neighbour in place.
        ProgramBuilder::Fill(main->MainBlock, {b.Op(Instruction::Barrier, {}), b.Op(Instruction::GroupMemoryBarrier, {})});
        std::vector<uint8_t> module = b.Generate();
        ASSERT_TRUE(IsValidSpirv(module));
        std::vector<std::vector<uint32_t>> control;
        for (auto& barrier : WithOpcode(module, Spec::Op::OpControlBarrier)) {
            control.push_back(ConstantOperands(module, barrier, {1, 2, 3}));
        }
        // Comparing whole lists checks the number of control barriers and their operands at once.
        EXPECT_EQ(control, c.Control);
        auto memory = WithOpcode(module, Spec::Op::OpMemoryBarrier);
        // The single memory barrier comes from GroupMemoryBarrier. A dropped Barrier must not turn
        // into a second one.
        ASSERT_EQ(memory.size(), 1u);
        EXPECT_EQ(ConstantOperands(module, memory[0], {1, 2}), (std::vector<uint32_t>{c.GroupMemoryScope, 3400}));
    }
}

// Without divergent barriers on the host, a barrier stays only where every invocation reaches it.
TEST(Barriers, WithoutDivergentBarriersOnlyTopLevelBarriersOfTheEntryBeforeAReturnStay) {
    struct Case {
        const char* Name;
        // Fills the program's body; it runs once for each setting of the capability, on a new
        // program.
        std::function<void(Compute&)> Build;
        size_t Kept;  // without divergent barriers
        size_t Total; // with them
    };
    // Called once for each place a barrier stands, so that every statement is a node of its own.
    auto barrier = [](Compute& b) { return b.Op(Instruction::Barrier, {}); };
    const Case cases[] = {
        {"entry top level", [&](Compute& b) { b.main->MainBlock->AddLast(barrier(b)); }, 1, 1},
        {"inside an if",
         [&](Compute& b) {
             // The condition depends on the invocation's x, so some invocations enter the branch
             // and others do not. A barrier in there is one that not all of them reach.
             Ast::AstBlock* branch = b.Block(Ast::AstBlockType::If, b.Op(Instruction::CompareEqual, {b.GlobalIdX(), b.Const(0)}));
             branch->AddLast(barrier(b));
             b.main->MainBlock->AddLast(branch);
         },
         0, 1},
        {"after a return in an if",
         [&](Compute& b) {
             Ast::AstBlock* branch = b.Block(Ast::AstBlockType::If, b.Op(Instruction::CompareEqual, {b.GlobalIdX(), b.Const(0)}));
             branch->AddLast(b.Op(Instruction::Return, {}));
             // The first barrier comes before any return and is kept. The invocation with x = 0
             // returns in the branch and never reaches the second, which is dropped: 1 kept of 2.
             ProgramBuilder::Fill(b.main->MainBlock, {barrier(b), branch, barrier(b)});
         },
         1, 2},
        {"in another function",
         [&](Compute& b) {
             // The call itself stands at the top level of the entry, yet the barrier goes: being
             // in another function is enough to lose it.
             Ast::StructuredFunction* callee = b.AddFunction();
             callee->MainBlock->AddLast(barrier(b));
             b.main->MainBlock->AddLast(b.Op(Instruction::Call, {b.Const(1)}));
         },
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (bool divergent : {false, true}) {
            Compute b;
            // The capability has to be set before Generate, which is where the barriers are kept
            // or dropped.
            b.parameters.HostCapabilities.SupportsDivergentBarriers = divergent;
            c.Build(b);
            std::vector<uint8_t> module = b.Generate();
            ASSERT_TRUE(IsValidSpirv(module));
            // With divergent barriers on the host nothing may be dropped, so that pass checks the
            // total.
            EXPECT_EQ(WithOpcode(module, Spec::Op::OpControlBarrier).size(), divergent ? c.Total : c.Kept)
                << "divergent " << divergent;
        }
    }
}

TEST(Subgroup, BallotExtractsTheWordOfItsIndex) {
    // The first and the last component of the four-word ballot.
    for (int word : {0, 3}) {
        Compute b;
        Ast::AstOperation* ballot = b.Op(Instruction::Ballot, {b.Op(Instruction::CompareEqual, {b.GlobalIdX(), b.Const(1)})});
        // Index picks which 32-lane word of the ballot the operation yields.
        ballot->Index = word;
        b.main->MainBlock->AddLast(b.StoreWord(0, b.Const(0), ballot));
        std::vector<uint8_t> module = b.Generate();
        ASSERT_TRUE(IsValidSpirv(module));
        auto ballots = WithOpcode(module, Spec::Op::OpGroupNonUniformBallot);
        ASSERT_EQ(ballots.size(), 1u);
        // Word 3 is the execution scope, and 3 is Subgroup.
        EXPECT_EQ(ConstantValue(module, ballots[0][3]), 3u);
        bool extracted = false;
        // Other values may be extracted in the same module, so only an extract whose composite is
        // the ballot's result counts. Five words mean that it has a single index, in word 4.
        for (auto& extract : WithOpcode(module, Spec::Op::OpCompositeExtract)) {
            if (extract[3] == ballots[0][2]) {
                EXPECT_EQ(extract.size(), 5u);
                EXPECT_EQ(extract[4], static_cast<uint32_t>(word));
                extracted = true;
            }
        }
        // Without this flag the test would pass when no extract of the ballot is found at all.
        EXPECT_TRUE(extracted);
    }
}

// One statement of each new generator family, in every stage: the validator accepts each module.
TEST(Subgroup, EveryOperationValidatesInEveryStage) {
    struct Operation {
        const char* Name;
        // Gets the loaded lane id, so that the operand of a vote or shuffle differs between
        // invocations.
        std::function<Ast::IAstNode*(ProgramBuilder&, Ast::IAstNode* lane)> Make;
    };
    // Ballots and votes take a boolean, shuffles and the swizzle add a float; these two turn the
    // integer lane id into each.
    auto cond = [](ProgramBuilder& b, Ast::IAstNode* lane) { return b.Op(Instruction::CompareEqual, {lane, b.Const(1)}); };
    auto asFloat = [](ProgramBuilder& b, Ast::IAstNode* lane) { return b.Op(Instruction::ConvertU32ToFP32, {lane}); };
    const Operation operations[] = {
        {"Ballot", [&](ProgramBuilder& b, Ast::IAstNode* l) { return b.Op(Instruction::Ballot, {cond(b, l)}); }},
        {"VoteAll", [&](ProgramBuilder& b, Ast::IAstNode* l) { return b.Op(Instruction::VoteAll, {cond(b, l)}); }},
        {"VoteAny", [&](ProgramBuilder& b, Ast::IAstNode* l) { return b.Op(Instruction::VoteAny, {cond(b, l)}); }},
        {"VoteAllEqual", [&](ProgramBuilder& b, Ast::IAstNode* l) { return b.Op(Instruction::VoteAllEqual, {cond(b, l)}); }},
        {"Shuffle", [&](ProgramBuilder& b, Ast::IAstNode* l) { return b.Op(Instruction::Shuffle, {asFloat(b, l), b.Const(2)}); }},
        {"ShuffleUp", [&](ProgramBuilder& b, Ast::IAstNode* l) { return b.Op(Instruction::ShuffleUp, {asFloat(b, l), b.Const(1)}); }},
        {"ShuffleDown",
         [&](ProgramBuilder& b, Ast::IAstNode* l) { return b.Op(Instruction::ShuffleDown, {asFloat(b, l), b.Const(1)}); }},
        {"ShuffleXor", [&](ProgramBuilder& b, Ast::IAstNode* l) { return b.Op(Instruction::ShuffleXor, {asFloat(b, l), b.Const(4)}); }},
        {"SwizzleAdd",
         [&](ProgramBuilder& b, Ast::IAstNode* l) {
             // The operation relies on a helper function, so its use is recorded in the program
             // info before the module is generated.
             b.info.UsedHelperFunctions |= Ast::UsedHelperFunctions::SwizzleAdd;
             return b.Op(Instruction::SwizzleAdd, {asFloat(b, l), b.ConstF(2.0f), b.Const(0x4E)});
         }},
        {"AtomicAdd", [&](ProgramBuilder& b, Ast::IAstNode* l) { return StorageAtomic(b, Instruction::AtomicAdd, {l}); }},
        {"AtomicCompareAndSwap",
         [&](ProgramBuilder& b, Ast::IAstNode* l) {
             return StorageAtomic(b, Instruction::AtomicCompareAndSwap, {l, b.Const(5)});
         }},
        {"MemoryBarrier", [](ProgramBuilder& b, Ast::IAstNode*) { return b.Op(Instruction::MemoryBarrier, {}); }},
        {"GroupMemoryBarrier", [](ProgramBuilder& b, Ast::IAstNode*) { return b.Op(Instruction::GroupMemoryBarrier, {}); }},
        {"Barrier", [](ProgramBuilder& b, Ast::IAstNode*) { return b.Op(Instruction::Barrier, {}); }},
    };
    const ShaderStage stages[] = {ShaderStage::Compute, ShaderStage::Vertex, ShaderStage::TessellationControl,
                                  ShaderStage::TessellationEvaluation, ShaderStage::Geometry, ShaderStage::Fragment};
    for (ShaderStage stage : stages) {
        for (const Operation& operation : operations) {
            SCOPED_TRACE(std::string(operation.Name) + " in stage " + std::to_string(static_cast<int>(stage)));
            Sh::GpuGraphicsState state = Sh::IGpuAccessor::DefaultGraphicsState();
            // The two constructors differ: compute takes a number, the graphics stages a stage and
            // a state.
            std::unique_ptr<ProgramBuilder> b = stage == ShaderStage::Compute
                                                    ? std::make_unique<ProgramBuilder>(8)
                                                    : std::make_unique<ProgramBuilder>(stage, state);
            b->AddStorageWords(0);
            Ast::StructuredFunction* main = b->AddFunction();
            // The lane id is an input and is declared here for the load below.
            b->info.IoDefinitions.Add(Ast::IoDefinition(StorageKind::Input, IoVariable::SubgroupLaneId));
            Ast::AstOperation* lane = b->Load(StorageKind::Input, {b->Const(static_cast<int>(IoVariable::SubgroupLaneId))});
            Ast::IAstNode* value = operation.Make(*b, lane);
            Ast::AstOperation* valueOp = Ast::AsOperation(value);
            // The three barriers yield no value, so they stand as statements. Everything else is
            // stored, which gives its result a use.
            bool statement = valueOp != nullptr && (valueOp->Instruction == Instruction::MemoryBarrier ||
                                                    valueOp->Instruction == Instruction::GroupMemoryBarrier ||
                                                    valueOp->Instruction == Instruction::Barrier);
            main->MainBlock->AddLast(statement ? value : b->StoreWord(0, lane, value));
            std::vector<uint8_t> module = b->Generate();
            // An expectation, so one rejected module does not hide the other pairs of the 84: 14
            // operations in 6 stages.
            EXPECT_TRUE(IsValidSpirv(module));
        }
    }
}

// Lane i adds x = i + 1 and y = 16 (i + 1), each with the sign that its two mask bits pick.
TEST(Subgroup, SwizzleAddPicksSignsByLaneInQuad) {
    // Skips the test where no Vulkan runner is to be had.
    KESTROV_VK_RUNNER_OR_SKIP(runner);
    // Two quads, so lanes 4 to 7 show that the pick repeats with lane & 3.
    constexpr uint32_t Lanes = 8;
    // The first four masks give every lane the same pick, 0 to 3 in turn. 0xE4 gives lane i of a
    // quad the pick i, and 0x1B the pick 3 - i, which catches a mask read from the wrong end.
    for (uint32_t mask : {0x00u, 0x55u, 0xAAu, 0xFFu, 0xE4u, 0x1Bu}) {
        SCOPED_TRACE(mask);
        Compute b;
        b.info.UsedHelperFunctions |= Ast::UsedHelperFunctions::SwizzleAdd;
        Ast::AstOperation* id = b.GlobalIdX();
        Ast::AstOperation* x = b.Op(Instruction::ConvertU32ToFP32, {b.Op(Instruction::Add, {id, b.Const(1)})});
        // With y = 16x the four picks give 17x, 15x, -15x and 16x. They all differ, and x is never
        // 0, so a wrong pick shows in every lane.
        Ast::AstOperation* y = b.Op(Instruction::Multiply | Instruction::FP32, {x, b.ConstF(16.0f)});
        Ast::AstOperation* sum = b.Op(Instruction::SwizzleAdd, {x, y, b.Const(static_cast<int32_t>(mask))});
        b.main->MainBlock->AddLast(b.StoreWord(0, id, sum));
        std::vector<uint8_t> module = b.Generate();
        ASSERT_TRUE(IsValidSpirv(module));

        std::vector<Kestrov::Testing::VkBufferBinding> buffers;
        buffers.push_back({0, 0, Kestrov::Testing::VkBufferKind::Storage, std::vector<uint8_t>(Lanes * 4, 0)});
        runner->Run(module, buffers, 1);
        // Run leaves the shader's output in the same buffer list that carried the zeroed input.
        std::vector<uint32_t> got = Kestrov::Testing::FromBytes<uint32_t>(buffers[0].Data);
        // Signs by pick: 0 is x + y, 1 is y - x, 2 is x - y and 3 is y alone.
        const float xSigns[] = {1.0f, -1.0f, 1.0f, 0.0f};
        const float ySigns[] = {1.0f, 1.0f, -1.0f, 1.0f};
        for (uint32_t lane = 0; lane < Lanes; lane++) {
            // Two bits for each lane of the quad. Mask 0xE4, lane 5: 5 & 3 = 1, 0xE4 >> 2 = 0x39,
            // and its low two bits give 1. So x = 6 counts negative, and -6 + 96 = 90 is expected.
            uint32_t index = (mask >> ((lane & 3) * 2)) & 3;
            float xv = static_cast<float>(lane + 1);
            float expected = xv * xSigns[index] + xv * 16.0f * ySigns[index];
            // The buffer holds the float's bits, so bits are compared. The sums are small whole
            // numbers, which a float holds exactly.
            EXPECT_EQ(got.at(lane), std::bit_cast<uint32_t>(expected)) << "lane " << lane;
        }
    }
}

} // namespace
} // namespace SpirvTests
