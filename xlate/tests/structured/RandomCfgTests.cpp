// Random control-flow graphs with phis, structured and run against the IR they came from. The
// generator here writes register code with labels and branches (the test kit's random functions
// are a second source); the control-flow graph builder, the dominator computation and SSA
// renaming turn it into the IR that structuring receives, phis included. Every program ends:
// each backward branch spends fuel. The numbers come from the Mersenne twister's raw output,
// which the standard fixes, so a seed is the same program on every machine.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/StructuredIr/StructuredProgram.h"
#include "Shader/Translation/ControlFlowGraph.h"
#include "Shader/Translation/Dominance.h"
#include "Shader/Translation/Ssa.h"
#include "common/AstInterpreter.h"
#include "common/AstPrinter.h"
#include "common/IrInterpreter.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"
#include "common/IrRandomProgram.h"
#include "structured/StructuringFixture.h"

namespace Kestrov::StructuredTests {
namespace {

using Graphics::Shader::Decoders::RegisterType;
using Graphics::Shader::Translation::ControlFlowGraph;
using Graphics::Shader::Translation::Dominance;
using Graphics::Shader::Translation::Ssa;
using Graphics::Shader::Translation::TargetLanguage;

enum class Source {
    // Values live in registers across blocks, so SSA renaming adds phis.
    Registers,
    // Every block loads its registers from memory and stores them back: no phis, and block 0
    // may be a loop header.
    Memory,
    // The test kit's random functions, whose branches share two predicates.
    RandomFunction,
};

struct Shape {
    int MinBlocks;
    int MaxBlocks;
    bool BackEdges;
};

class ProgramGenerator {
public:
    ProgramGenerator(Arena& arena, uint32_t seed, Source source, Shape shape)
        : arena_(arena), random_(seed), source_(source), shape_(shape) {}

    std::vector<IR::BasicBlock*> Generate() {
        int blockCount = Pick(shape_.MinBlocks, shape_.MaxBlocks);
        std::vector<IR::Operand*> labels;
        for (int i = 0; i < blockCount; i++) labels.push_back(IR::OperandHelper::Label(arena_));
        if (source_ == Source::Registers) {
            Emit(Instruction::Copy, Reg(Fuel), {Const(24)});
            for (int r = 0; r < Vars; r++) Emit(Instruction::Load, StorageKind::LocalMemory, Reg(r), {Const(100 + r)});
        }
        for (int i = 0; i < blockCount; i++) {
            Emit(Instruction::MarkLabel, labels[static_cast<std::size_t>(i)], {});
            if (source_ == Source::Memory) {
                for (int r = 0; r < Vars; r++) Emit(Instruction::Load, StorageKind::LocalMemory, Reg(r), {Const(200 + r)});
            }
            int statements = Pick(1, 4);
            for (int s = 0; s < statements; s++) Body(i);
            if (source_ == Source::Memory) {
                for (int r = 0; r < Vars; r++) Emit(Instruction::Store, StorageKind::LocalMemory, nullptr, {Const(200 + r), Reg(r)});
            }
            Terminator(i, blockCount, labels);
        }
        ControlFlowGraph cfg = ControlFlowGraph::Create(arena_, operations_);
        std::vector<IR::BasicBlock*> blocks = cfg.Blocks;
        Dominance::FindDominators(cfg);
        Dominance::FindDominanceFrontiers(cfg.Blocks);
        Ssa::Rename(arena_, cfg.Blocks);
        if (source_ == Source::Memory && blocks.size() > 1 && blocks[0]->Operations.Empty() && blocks[0]->Next()) {
            // The graph builder put an empty entry in front of a targeted first block; without
            // phis the first block can be the entry itself, and so a loop header.
            blocks[0]->SetNext(nullptr);
            blocks.erase(blocks.begin());
            for (std::size_t i = 0; i < blocks.size(); i++) blocks[i]->Index = static_cast<int>(i);
        }
        return blocks;
    }

private:
    static constexpr int Vars = 4;
    static constexpr int Temp = 4;
    static constexpr int Condition = 5;
    static constexpr int FuelOk = 6;
    static constexpr int Fuel = 7;

    // The distributions of <random> differ between standard libraries; the engine does not.
    int Pick(int low, int high) {
        auto span = static_cast<uint32_t>(high - low) + 1;
        return low + static_cast<int>(random_() % span);
    }
    IR::Operand* Reg(int index) { return IR::OperandHelper::Register(arena_, index, RegisterType::Gpr); }
    IR::Operand* Const(int value) { return IR::OperandHelper::Constant(arena_, value); }
    IR::Operand* AnyVar() { return Reg(Pick(0, Vars - 1)); }

    void Emit(Instruction inst, IR::Operand* dest, std::initializer_list<IR::Operand*> sources) {
        operations_.push_back(arena_.New<IR::Operation>(inst, dest, sources));
    }
    void Emit(Instruction inst, StorageKind kind, IR::Operand* dest, std::initializer_list<IR::Operand*> sources) {
        operations_.push_back(arena_.New<IR::Operation>(inst, kind, dest, sources));
    }

    void Body(int block) {
        static const Instruction arithmetic[] = {Instruction::Add, Instruction::Subtract, Instruction::Multiply,
                                                 Instruction::BitwiseExclusiveOr, Instruction::ShiftRightU32,
                                                 Instruction::Minimum};
        switch (Pick(0, 6)) {
        case 0:
        case 1: {
            IR::Operand* b = Pick(0, 1) ? AnyVar() : Const(Pick(1, 9));
            Emit(arithmetic[Pick(0, 5)], AnyVar(), {AnyVar(), b});
            break;
        }
        case 2: Emit(Instruction::Store, StorageKind::LocalMemory, nullptr, {Const(block), AnyVar()}); break;
        case 3: Emit(Instruction::Load, StorageKind::LocalMemory, AnyVar(), {Const(Pick(0, 3))}); break;
        case 4: Emit(Instruction::Store, StorageKind::LocalMemory, nullptr, {Const(Pick(0, 3)), AnyVar()}); break;
        case 5:
            // a, b := b, a + b
            Emit(Instruction::Add, Reg(Temp), {Reg(0), Reg(1)});
            Emit(Instruction::Copy, Reg(0), {Reg(1)});
            Emit(Instruction::Copy, Reg(1), {Reg(Temp)});
            break;
        default: Emit(Instruction::Negate, AnyVar(), {AnyVar()}); break;
        }
    }

    void RandomCondition() {
        static const Instruction compares[] = {Instruction::CompareLess, Instruction::CompareEqual,
                                               Instruction::CompareGreaterU32, Instruction::CompareNotEqual};
        Emit(compares[Pick(0, 3)], Reg(Condition), {AnyVar(), Pick(0, 1) ? AnyVar() : Const(Pick(0, 50))});
    }

    // FuelOk := true while fuel is left, spending one unit.
    void SpendFuel() {
        if (source_ == Source::Registers) {
            Emit(Instruction::Subtract, Reg(Fuel), {Reg(Fuel), Const(1)});
            Emit(Instruction::CompareGreater, Reg(FuelOk), {Reg(Fuel), Const(0)});
        } else {
            // Shifts ones in from the right: at most 32 spends before the word is all ones.
            Emit(Instruction::Load, StorageKind::LocalMemory, Reg(Fuel), {Const(300)});
            Emit(Instruction::ShiftLeft, Reg(Temp), {Reg(Fuel), Const(1)});
            Emit(Instruction::BitwiseOr, Reg(Fuel), {Reg(Temp), Const(1)});
            Emit(Instruction::Store, StorageKind::LocalMemory, nullptr, {Const(300), Reg(Fuel)});
            Emit(Instruction::CompareNotEqual, Reg(FuelOk), {Reg(Fuel), Const(-1)});
        }
    }

    void Terminator(int block, int blockCount, const std::vector<IR::Operand*>& labels) {
        bool last = block == blockCount - 1;
        int choice = Pick(0, 9);
        if (last && choice < 6) choice = 6 + Pick(0, 3);
        if (!shape_.BackEdges && (choice == 5 || choice == 6 || choice == 7)) choice = last ? 9 : Pick(0, 4);
        // An early return or discard cuts off every block that no branch reaches: in large
        // graphs most blocks go on instead, so that the graph keeps its size.
        if (!last && choice >= 8 && Pick(0, blockCount - 1) >= 4) choice = Pick(0, 4);
        if (choice <= 1) return; // fall through
        if (choice <= 4) {
            // Forward branch, conditional or not.
            int target = Pick(block + 1, blockCount - 1);
            if (choice == 4) {
                Emit(Instruction::Branch, labels[static_cast<std::size_t>(target)], {});
                return;
            }
            RandomCondition();
            Instruction inst = choice == 2 ? Instruction::BranchIfTrue : Instruction::BranchIfFalse;
            Emit(inst, labels[static_cast<std::size_t>(target)], {Reg(Condition)});
            return;
        }
        if (choice <= 7) {
            // Backward branch, taken only while fuel is left.
            int target = Pick(0, block);
            SpendFuel();
            RandomCondition();
            if (choice == 5 || Pick(0, 1)) {
                Emit(Instruction::BitwiseAnd, Reg(Condition), {Reg(Condition), Reg(FuelOk)});
                Emit(Instruction::BranchIfTrue, labels[static_cast<std::size_t>(target)], {Reg(Condition)});
            } else {
                Emit(Instruction::BitwiseNot, Reg(FuelOk), {Reg(FuelOk)});
                Emit(Instruction::BitwiseOr, Reg(Condition), {Reg(Condition), Reg(FuelOk)});
                Emit(Instruction::BranchIfFalse, labels[static_cast<std::size_t>(target)], {Reg(Condition)});
            }
            return;
        }
        if (choice == 8 && Pick(0, 3) == 0) {
            Emit(Instruction::Discard, nullptr, {});
            return;
        }
        Emit(Instruction::Return, nullptr, {});
    }

    Arena& arena_;
    std::mt19937 random_;
    Source source_;
    Shape shape_;
    std::vector<IR::Operation*> operations_;
};

void CollectLocals(SIR::IAstNode* node, std::vector<SIR::AstOperand*>& locals) {
    if (node == nullptr) return;
    if (SIR::AstOperand* operand = SIR::AsOperand(node)) {
        if (operand->Kind == IR::OperandType::LocalVariable) locals.push_back(operand);
    } else if (SIR::AstOperation* operation = SIR::AsOperation(node)) {
        if (operation->Instruction == Instruction::Branch || operation->Instruction == Instruction::BranchIfTrue ||
            operation->Instruction == Instruction::BranchIfFalse) {
            ADD_FAILURE() << "a jump is left in the tree";
        }
        for (int i = 0; i < operation->SourcesCount(); i++) CollectLocals(operation->GetSource(i), locals);
    } else if (SIR::AstAssignment* assignment = SIR::AsAssignment(node)) {
        CollectLocals(assignment->Destination, locals);
        CollectLocals(assignment->Source(), locals);
    } else if (SIR::AstBlock* block = SIR::AsBlock(node)) {
        CollectLocals(block->Condition(), locals);
        for (SIR::IAstNode* child : *block) CollectLocals(child, locals);
    }
}

int CountLoops(SIR::AstBlock* mainBlock) {
    int loops = 0;
    std::vector<SIR::AstBlock*> pending{mainBlock};
    while (!pending.empty()) {
        SIR::AstBlock* block = pending.back();
        pending.pop_back();
        if (block->BlockType == SIR::AstBlockType::DoWhile) loops++;
        for (SIR::IAstNode* child : *block) {
            if (SIR::AstBlock* inner = SIR::AsBlock(child)) pending.push_back(inner);
        }
    }
    return loops;
}

// The program of seed. The graph builder drops the blocks that no branch reaches, so a program
// that keeps fewer than the shape's least number of blocks is made again from another stream of
// the same seed.
std::vector<IR::BasicBlock*> Generate(Arena& arena, uint32_t seed, Source source, Shape shape) {
    std::vector<IR::BasicBlock*> blocks;
    for (uint32_t attempt = 0; attempt < 100; attempt++) {
        if (source == Source::RandomFunction) {
            Graphics::Shader::Translation::EmitterContext emitter(arena);
            auto span = static_cast<uint32_t>(shape.MaxBlocks - shape.MinBlocks + 1);
            int count = shape.MinBlocks + static_cast<int>((seed / 3 + attempt) % span);
            TestKit::EmitRandomFunction(emitter, seed + (uint64_t{attempt} << 32),
                                        {.Blocks = count, .BackEdges = shape.BackEdges, .EarlyReturns = count < 10});
            ControlFlowGraph cfg = ControlFlowGraph::Create(arena, emitter.GetOperations());
            Dominance::FindDominators(cfg);
            Dominance::FindDominanceFrontiers(cfg.Blocks);
            Ssa::Rename(arena, cfg.Blocks);
            blocks = cfg.Blocks;
        } else {
            blocks = ProgramGenerator(arena, seed + attempt * 0x9E3779B9u, source, shape).Generate();
        }
        if (blocks.size() >= static_cast<std::size_t>(shape.MinBlocks)) break;
    }
    return blocks;
}

// Structures the program of seed and runs it against its IR on the given number of inputs; what
// went wrong first, or empty.
std::string Run(uint32_t seed, Source source, Shape shape, bool debug, int inputs,
                SIR::StructuredProgramInfo*& info, Arena& arena) {
    RecordingBindings bindings;
    Graphics::Shader::Translation::ShaderDefinitions definitions{Graphics::Shader::ShaderStage::Compute, 1, 1, 1};
    Graphics::Shader::Translation::AttributeUsage attributeUsage{nullptr};
    std::vector<IR::BasicBlock*> blocks = Generate(arena, seed, source, shape);
    auto inputSeed = [seed](int input) { return seed + (uint64_t{1} << 32) * static_cast<uint64_t>(input); };
    // Structuring rewrites the IR (phis become copies): run it on every input first.
    std::vector<TestKit::IrRunResult> expected;
    for (int input = 0; input < inputs; input++) {
        expected.push_back(TestKit::RunIr({{blocks}}, {.Seed = inputSeed(input)}));
        if (expected.back().StepLimitHit) return "the IR does not end";
    }
    auto* function = arena.New<IR::Function>(blocks, "fun0", false, 0, 0);
    IR::Function* functions[] = {function};
    try {
        info = SIR::StructuredProgram::MakeStructuredProgram(arena, functions, attributeUsage, definitions, bindings,
                                                             TargetLanguage::Spirv, debug);
    } catch (const std::exception& e) {
        return e.what();
    }
    for (int input = 0; input < inputs; input++) {
        TestKit::IrRunResult actual;
        try {
            actual = TestKit::RunAst(*info, {.Seed = inputSeed(input)});
        } catch (const std::exception& e) {
            return e.what();
        }
        const TestKit::IrRunResult& want = expected[static_cast<std::size_t>(input)];
        if (want != actual) {
            return "input " + std::to_string(input) + ", IR: " + TestKit::ToString(want) +
                   "\nAST: " + TestKit::ToString(actual);
        }
    }
    if (!shape.BackEdges && CountLoops(info->Functions[0]->MainBlock) != 0) return "a loop in a program without back edges";

    std::vector<SIR::AstOperand*> used;
    CollectLocals(info->Functions[0]->MainBlock, used);
    for (SIR::AstOperand* local : used) {
        if (!info->Functions[0]->Locals.Contains(local)) {
            // Print the tree with the undeclared local shown as UNDECLARED.
            local->Kind = IR::OperandType::Label;
            return "undeclared local";
        }
    }
    return {};
}

// Run, with the IR and the structured program in the text of a failure.
std::string Check(uint32_t seed, Source source, Shape shape, bool debug, int inputs) {
    Arena arena;
    SIR::StructuredProgramInfo* info = nullptr;
    std::string failure = Run(seed, source, shape, debug, inputs, info, arena);
    if (failure.empty()) return failure;
    Arena again;
    std::string irText = Graphics::Shader::IntermediateRepresentation::PrintIr(Generate(again, seed, source, shape));
    return failure + "\n" + irText + (info != nullptr ? "\n" + TestKit::PrintAst(*info) : "");
}

struct Case {
    Source source;
    bool debug;
    const char* name;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class RandomCfg : public ::testing::TestWithParam<Case> {};

TEST_P(RandomCfg, StructuredProgramBehavesLikeItsIr) {
    const Case& c = GetParam();
    for (uint32_t seed = 1; seed <= 1500; seed++) {
        std::string failure = Check(seed, c.source, {2, 9, true}, c.debug, 1);
        ASSERT_EQ(failure, "") << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RandomCfg,
                         ::testing::Values(Case{Source::Registers, false, "PhisOptimised"},
                                           Case{Source::Registers, true, "PhisDebug"},
                                           Case{Source::Memory, false, "MemoryOptimised"},
                                           Case{Source::Memory, true, "MemoryDebug"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Larger graphs, where gotos cross each other's if blocks and labels. The seeds take turns
// among the three sources, and between optimised and debug structuring. Without back edges the
// structured program has no loop either: a do-while block would stand for a jump that goes back.
struct LargeCase {
    Shape shape;
    uint32_t programs;
    const char* name;
    friend void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }
};

class LargeRandomCfg : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeRandomCfg, StructuredProgramBehavesLikeItsIr) {
    const LargeCase& c = GetParam();
    static const Source sources[] = {Source::Registers, Source::Memory, Source::RandomFunction};
    std::vector<uint32_t> failed;
    std::string first;
    for (uint32_t seed = 1; seed <= c.programs; seed++) {
        std::string failure = Check(seed, sources[seed % 3], c.shape, seed / 3 % 2 == 1, 1);
        if (failure.empty()) continue;
        if (failed.empty()) first = failure;
        failed.push_back(seed);
    }
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << c.programs << " programs fail, seeds "
                                << ::testing::PrintToString(failed) << "; seed " << (failed.empty() ? 0 : failed[0])
                                << ":\n" << first;
}

INSTANTIATE_TEST_SUITE_P(Shapes, LargeRandomCfg,
                         ::testing::Values(LargeCase{{10, 40, false}, 1500, "Blocks10To40Forward"},
                                           LargeCase{{10, 40, true}, 1500, "Blocks10To40WithLoops"},
                                           LargeCase{{40, 120, false}, 300, "Blocks40To120Forward"},
                                           LargeCase{{40, 120, true}, 300, "Blocks40To120WithLoops"}),
                         [](const ::testing::TestParamInfo<LargeCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Kestrov::StructuredTests
