// Random control-flow graphs with phis, structured and run against the IR they came from. The
// generator writes register code with labels and branches; the control-flow graph builder, the
// dominator computation and SSA renaming turn it into the IR that structuring receives, phis
// included. Every program ends: each backward branch spends fuel.
#include <gtest/gtest.h>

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
#include "structured/StructuringFixture.h"

namespace Kestrov::StructuredTests {
namespace {

using Graphics::Shader::Decoders::RegisterType;
using Graphics::Shader::Translation::ControlFlowGraph;
using Graphics::Shader::Translation::Dominance;
using Graphics::Shader::Translation::Ssa;
using Graphics::Shader::Translation::TargetLanguage;

enum class StateIn {
    // Values live in registers across blocks, so SSA renaming adds phis.
    Registers,
    // Every block loads its registers from memory and stores them back: no phis, and block 0
    // may be a loop header.
    Memory,
};

class ProgramGenerator {
public:
    ProgramGenerator(Arena& arena, uint32_t seed, StateIn state) : arena_(arena), random_(seed), state_(state) {}

    std::vector<IR::BasicBlock*> Generate() {
        int blockCount = Pick(2, 9);
        std::vector<IR::Operand*> labels;
        for (int i = 0; i < blockCount; i++) labels.push_back(IR::OperandHelper::Label(arena_));
        if (state_ == StateIn::Registers) {
            Emit(Instruction::Copy, Reg(Fuel), {Const(24)});
            for (int r = 0; r < Vars; r++) Emit(Instruction::Load, StorageKind::LocalMemory, Reg(r), {Const(100 + r)});
        }
        for (int i = 0; i < blockCount; i++) {
            Emit(Instruction::MarkLabel, labels[static_cast<std::size_t>(i)], {});
            if (state_ == StateIn::Memory) {
                for (int r = 0; r < Vars; r++) Emit(Instruction::Load, StorageKind::LocalMemory, Reg(r), {Const(200 + r)});
            }
            int statements = Pick(1, 4);
            for (int s = 0; s < statements; s++) Body(i);
            if (state_ == StateIn::Memory) {
                for (int r = 0; r < Vars; r++) Emit(Instruction::Store, StorageKind::LocalMemory, nullptr, {Const(200 + r), Reg(r)});
            }
            Terminator(i, blockCount, labels);
        }
        ControlFlowGraph cfg = ControlFlowGraph::Create(arena_, operations_);
        std::vector<IR::BasicBlock*> blocks = cfg.Blocks;
        Dominance::FindDominators(cfg);
        Dominance::FindDominanceFrontiers(cfg.Blocks);
        Ssa::Rename(arena_, cfg.Blocks);
        if (state_ == StateIn::Memory && blocks.size() > 1 && blocks[0]->Operations.Empty() && blocks[0]->Next()) {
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

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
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
        if (state_ == StateIn::Registers) {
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
    StateIn state_;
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

struct Case {
    StateIn state;
    bool debug;
    const char* name;
};

class RandomCfg : public ::testing::TestWithParam<Case> {};

TEST_P(RandomCfg, StructuredProgramBehavesLikeItsIr) {
    const Case& c = GetParam();
    RecordingBindings bindings;
    Graphics::Shader::Translation::ShaderDefinitions definitions{Graphics::Shader::ShaderStage::Compute, 1, 1, 1};
    Graphics::Shader::Translation::AttributeUsage attributeUsage{nullptr};
    int compared = 0;
    for (uint32_t seed = 1; seed <= 1500; seed++) {
        Arena arena;
        ProgramGenerator generator(arena, seed, c.state);
        std::vector<IR::BasicBlock*> blocks = generator.Generate();
        std::string irText = Graphics::Shader::IntermediateRepresentation::PrintIr(blocks);
        TestKit::IrRunResult expected = TestKit::RunIr({{blocks}}, {.Seed = seed});
        ASSERT_FALSE(expected.StepLimitHit) << irText;
        auto* function = arena.New<IR::Function>(blocks, "fun0", false, 0, 0);
        IR::Function* functions[] = {function};
        SIR::StructuredProgramInfo* info;
        try {
            info = SIR::StructuredProgram::MakeStructuredProgram(arena, functions, attributeUsage, definitions, bindings,
                                                                 TargetLanguage::Spirv, c.debug);
        } catch (const std::exception& e) {
            FAIL() << "seed " << seed << ": " << e.what() << "\n" << irText;
        }
        std::string astText = TestKit::PrintAst(*info);
        TestKit::IrRunResult actual;
        try {
            actual = TestKit::RunAst(*info, {.Seed = seed});
        } catch (const std::exception& e) {
            FAIL() << "seed " << seed << ": " << e.what() << "\n" << irText << "\n" << astText;
        }
        ASSERT_EQ(expected, actual) << "seed " << seed << "\n" << irText << "\n" << astText;

        std::vector<SIR::AstOperand*> used;
        CollectLocals(info->Functions[0]->MainBlock, used);
        for (SIR::AstOperand* local : used) {
            if (!info->Functions[0]->Locals.Contains(local)) {
                // Print the tree again with the undeclared local shown as UNDECLARED.
                local->Kind = IR::OperandType::Label;
                FAIL() << "undeclared local, seed " << seed << "\n" << TestKit::PrintAst(*info);
            }
        }
        compared++;
    }
    EXPECT_EQ(compared, 1500);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RandomCfg,
                         ::testing::Values(Case{StateIn::Registers, false, "PhisOptimised"},
                                           Case{StateIn::Registers, true, "PhisDebug"},
                                           Case{StateIn::Memory, false, "MemoryOptimised"},
                                           Case{StateIn::Memory, true, "MemoryDebug"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Kestrov::StructuredTests
