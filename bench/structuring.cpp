// Structuring of one large synthetic function: if blocks, nested loops, branches that leave
// their region (gotos), long copy chains through phis and long single-use expression chains.
// The IR is built (control-flow graph, dominators, SSA) outside the timed part; the timed part is
// phi removal, structuring, goto elimination and the AST optimiser (debug mode leaves out
// propagation).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/StructuredIr/StructuredProgram.h"
#include "Shader/Translation/ControlFlowGraph.h"
#include "Shader/Translation/Dominance.h"
#include "Shader/Translation/Ssa.h"

namespace {

using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;
namespace IR = IntermediateRepresentation;
using IR::Instruction;

// Answers binding requests from the slot number alone and records nothing, so one object can serve
// all iterations without carrying state between them.
class NoBindings : public StructuredIr::IConstantBufferBindings {
public:
    int GetConstantBufferBinding(int slot) override { return slot + 1; }
    void AddUsedConstantBufferBinding(int) override {}
};

std::vector<IR::BasicBlock*> BuildFunction(Arena& arena, int blockCount) {
    std::vector<IR::Operation*> ops;
    auto reg = [&](int index) { return IR::OperandHelper::Register(arena, index, Decoders::RegisterType::Gpr); };
    auto constant = [&](int value) { return IR::OperandHelper::Constant(arena, value); };
    std::vector<IR::Operand*> labels;
    // All labels are made before any block, because forward branches refer to labels of blocks
    // that are emitted later.
    for (int i = 0; i < blockCount; i++) labels.push_back(IR::OperandHelper::Label(arena));
    // Gives registers 0 to 3 a definition before the first block reads them. Register 2 is not
    // written again and serves as the fixed bound of the comparisons.
    for (int r = 0; r < 4; r++) {
        ops.push_back(arena.New<IR::Operation>(Instruction::Load, IR::StorageKind::LocalMemory, reg(r),
                                               std::initializer_list<IR::Operand*>{constant(r)}));
    }
    for (int i = 0; i < blockCount; i++) {
        ops.push_back(arena.New<IR::Operation>(Instruction::MarkLabel, labels[static_cast<std::size_t>(i)],
                                               std::initializer_list<IR::Operand*>{}));
        // A chain of single-use values, and a rotation that the phis carry round the loops.
        ops.push_back(arena.New<IR::Operation>(Instruction::Add, reg(4), std::initializer_list<IR::Operand*>{reg(0), constant(i)}));
        // Register 4 becomes (r0 + i) * r1. With r0 = 2, r1 = 3 and i = 0 it is 6, and the copies
        // then leave r0 = 3 and r1 = 6 for the next block.
        ops.push_back(arena.New<IR::Operation>(Instruction::Multiply, reg(4), std::initializer_list<IR::Operand*>{reg(4), reg(1)}));
        // Register 1 has to be saved into register 0 before the next copy overwrites it.
        ops.push_back(arena.New<IR::Operation>(Instruction::Copy, reg(0), std::initializer_list<IR::Operand*>{reg(1)}));
        ops.push_back(arena.New<IR::Operation>(Instruction::Copy, reg(1), std::initializer_list<IR::Operand*>{reg(4)}));
        // Storing in every fifth block gives the computed values a use outside the registers.
        if (i % 5 == 0) {
            ops.push_back(arena.New<IR::Operation>(Instruction::Store, IR::StorageKind::LocalMemory, nullptr,
                                                   std::initializer_list<IR::Operand*>{constant(i), reg(0)}));
        }
        ops.push_back(arena.New<IR::Operation>(Instruction::CompareLess, reg(5), std::initializer_list<IR::Operand*>{reg(0), reg(2)}));
        // A target of -1 means no branch: the block falls through to the next one.
        int target = -1;
        // The tests run in order of priority. Block 39 is also divisible by 3 but becomes the loop
        // branch to block 9. Block 36 matches the second test, and its jump to 42 leaves that
        // loop. The first loop branch is at 39, so the target cannot be negative; the forward
        // cases check the upper end so that the label exists.
        if (i % 40 == 39) target = i - 30;                             // loop
        else if (i % 11 == 3 && i + 6 < blockCount) target = i + 6;   // often leaves its region
        else if (i % 3 == 0 && i + 2 < blockCount) target = i + 2;    // if block
        if (target >= 0) {
            // Alternates the sense of the condition, so that both branch instructions occur.
            Instruction branch = i % 2 ? Instruction::BranchIfTrue : Instruction::BranchIfFalse;
            ops.push_back(arena.New<IR::Operation>(branch, labels[static_cast<std::size_t>(target)],
                                                   std::initializer_list<IR::Operand*>{reg(5)}));
        }
    }
    ops.push_back(arena.New<IR::Operation>(Instruction::Return, nullptr, std::initializer_list<IR::Operand*>{}));
    // The order matters: dominators need the graph, frontiers need the dominators, and renaming
    // uses the frontiers to place phis.
    Translation::ControlFlowGraph cfg = Translation::ControlFlowGraph::Create(arena, ops);
    Translation::Dominance::FindDominators(cfg);
    Translation::Dominance::FindDominanceFrontiers(cfg.Blocks);
    Translation::Ssa::Rename(arena, cfg.Blocks);
    return cfg.Blocks;
}

void Structure(benchmark::State& state, bool debug) {
    int blockCount = static_cast<int>(state.range(0));
    NoBindings bindings;
    Translation::ShaderDefinitions definitions(ShaderStage::Compute, 1, 1, 1);
    Translation::AttributeUsage attributeUsage(nullptr);
    for (auto _ : state) {
        auto arena = std::make_unique<Arena>();
        // Rebuilt in each iteration because structuring starts with phi removal, which alters the
        // IR it is given.
        std::vector<IR::BasicBlock*> blocks = BuildFunction(*arena, blockCount);
        IR::Function* function = arena->New<IR::Function>(blocks, "fun0", false, 0, 0);
        IR::Function* functions[] = {function};
        // Only the time between the two clock readings is reported. This relies on UseManualTime
        // in the registrations; without it the library would time the whole loop body, building
        // included.
        auto start = std::chrono::steady_clock::now();
        StructuredIr::StructuredProgramInfo* info = StructuredIr::StructuredProgram::MakeStructuredProgram(
            *arena, functions, attributeUsage, definitions, bindings, Translation::TargetLanguage::Spirv, debug);
        auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(info);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    // Supplies the size against which Complexity() fits the measured times.
    state.SetComplexityN(state.range(0));
}

void BM_Structure(benchmark::State& state) { Structure(state, false); }
void BM_StructureDebug(benchmark::State& state) { Structure(state, true); }

// The library takes both ends and the powers of four between them: 625, 1024, 4096, 16384 and
// 40000 blocks.
BENCHMARK(BM_Structure)->RangeMultiplier(4)->Range(625, 40000)->UseManualTime()->Unit(benchmark::kMillisecond)->Complexity();
// A single size leaves no curve to fit, so no complexity is requested.
BENCHMARK(BM_StructureDebug)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
