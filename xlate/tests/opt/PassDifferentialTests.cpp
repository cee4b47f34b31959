// Differential tests of the optimiser: random functions (branches, loops, phis, statements that
// fold away, the compiler's XMAD products; with a comment node in front of every statement, as in
// debug mode, and without) run in the IR interpreter before and after one pass, on several
// inputs, must store the same values and end the same way. Each pass runs alone (branch
// elimination on the IR that the sweep's other steps leave, where it has something to find), then
// the optimiser's sweep and the whole optimiser, and the whole optimiser followed by structuring.
// (The transform passes change nothing in such
// functions: they rewrite textures, shuffles, shared memory and stage IO, which the run tests
// execute.)
//
// The seeds are fixed; QUILLFEN_OPT_DIFF_PROGRAMS sets how many programs each pass sees (the suite
// runs the default below; a longer hunt sets tens of thousands).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "OptimizerTestKit.h"
#include "Shader/IntermediateRepresentation/Function.h"
#include "Shader/StructuredIr/StructuredProgram.h"
#include "Shader/Translation/AttributeUsage.h"
#include "Shader/Translation/ShaderDefinitions.h"
#include "Shader/Translation/ControlFlowGraph.h"
#include "Shader/Translation/Dominance.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/Optimizations/BranchElimination.h"
#include "Shader/Translation/Optimizations/ConstantFolding.h"
#include "Shader/Translation/Optimizations/Simplification.h"
#include "Shader/Translation/Optimizations/XmadOptimizer.h"
#include "Shader/Translation/IrCheck.h"
#include "Shader/Translation/Ssa.h"
#include "common/AstInterpreter.h"
#include "common/IrInterpreter.h"
#include "common/IrRandomProgram.h"

namespace Kestrov::OptTest {
namespace {

using Tr::Optimizations::BranchElimination;
using Tr::Optimizations::ConstantFolding;
using Tr::Optimizations::Simplification;
using Tr::Optimizations::XmadOptimizer;

// The sanitizer build checks the passes' memory, which fewer programs show as well.
#if defined(__SANITIZE_ADDRESS__)
constexpr int DefaultPrograms = 1000;
#else
constexpr int DefaultPrograms = 3000;
#endif
constexpr uint64_t Inputs = 3;

int Programs() {
    const char* text = std::getenv("QUILLFEN_OPT_DIFF_PROGRAMS");
    if (text == nullptr || *text == '\0') return DefaultPrograms;
    int count = std::atoi(text);
    return count > 0 ? count : DefaultPrograms;
}

// The random function of seed, in SSA form as the optimiser receives it.
void Build(OptIr& ir, uint64_t seed, bool comments) {
    Tr::EmitterContext context(ir.arena);
    TestKit::EmitRandomFunction(context, seed,
                                {.Blocks = 2 + static_cast<int>(seed % 15),
                                 .OpsPerBlock = 1 + static_cast<int>(seed / 15 % 4),
                                 .Registers = 2 + static_cast<int>(seed / 60 % 4),
                                 .Foldable = true,
                                 .Comments = comments});
    Tr::ControlFlowGraph cfg = Tr::ControlFlowGraph::Create(ir.arena, context.GetOperations());
    Tr::Dominance::FindDominators(cfg);
    Tr::Dominance::FindDominanceFrontiers(cfg.Blocks);
    Tr::Ssa::Rename(ir.arena, cfg.Blocks);
    ir.blocks = cfg.Blocks;
}

template <typename F>
void ForEachOperation(OptIr& ir, F f) {
    for (BasicBlock* block : ir.blocks) {
        INode* node = block->Operations.First();
        while (node != nullptr) {
            INode* next = node->NextNode();
            if (Operation* operation = node->AsOperation()) f(block, operation);
            node = next;
        }
    }
}

bool IsUnused(const INode* node) {
    return !Optimizer::HasSideEffects(node) && Optimizer::DestIsLocalVar(node) && Optimizer::DestHasNoUses(node);
}

// One step of the sweep alone, over every node; true when it changed something.
bool PropagateCopies(OptIr& ir) {
    bool changed = false;
    ForEachOperation(ir, [&](BasicBlock* block, Operation* operation) {
        if (operation->Inst != Instruction::Copy || !Optimizer::DestIsLocalVar(operation)) return;
        Optimizer::PropagateCopy(operation);
        Optimizer::RemoveNode(block, operation);
        changed = true;
    });
    return changed;
}

bool PropagatePhis(OptIr& ir) {
    bool changed = false;
    for (BasicBlock* block : ir.blocks) {
        INode* node = block->Operations.First();
        while (node != nullptr && node->IsPhi()) {
            INode* next = node->NextNode();
            if (Optimizer::PropagatePhi(node->AsPhi())) {
                Optimizer::RemoveNode(block, node);
                changed = true;
            }
            node = next;
        }
    }
    return changed;
}

bool RemoveUnused(OptIr& ir) {
    bool changed = false;
    for (BasicBlock* block : ir.blocks) {
        INode* node = block->Operations.First();
        while (node != nullptr) {
            INode* next = node->NextNode();
            if (IsUnused(node)) {
                Optimizer::RemoveNode(block, node);
                changed = true;
            }
            node = next;
        }
    }
    return changed;
}

bool EliminateBranches(OptIr& ir) {
    bool changed = false;
    for (BasicBlock* block : ir.blocks) {
        if (!BranchElimination::RunPass(block)) continue;
        Optimizer::RemoveNode(block, block->GetLastOp());
        changed = true;
    }
    return changed;
}

// The sweep's folding, simplification, copy propagation (and phi propagation) to a fixed point:
// what the sweep gives the steps left out.
void Fold(OptIr& ir, bool phis) {
    bool changed = true;
    while (changed) {
        ForEachOperation(ir, [&](BasicBlock*, Operation* operation) {
            ConstantFolding::RunPass(ir.arena, ir.resourceManager, operation);
            Simplification::RunPass(operation);
        });
        changed = PropagateCopies(ir);
        if (phis) changed = PropagatePhis(ir) || changed;
        changed = RemoveUnused(ir) || changed;
    }
}

struct Pass {
    const char* Name;
    // Brings the function to where the pass takes it up (nothing for most).
    std::function<void(OptIr&)> Prepare;
    std::function<void(OptIr&)> Run;
    // Whether the pass may leave definitions that lost their last reader (the sweep removes those).
    bool MayLeaveUnused;
};

const Pass Passes[] = {
    {"ConstantFolding", nullptr,
     [](OptIr& ir) {
         ForEachOperation(ir, [&](BasicBlock*, Operation* operation) {
             ConstantFolding::RunPass(ir.arena, ir.resourceManager, operation);
         });
     },
     true},
    {"Simplification", nullptr,
     [](OptIr& ir) { ForEachOperation(ir, [](BasicBlock*, Operation* operation) { Simplification::RunPass(operation); }); },
     true},
    {"CopyPropagation", nullptr, [](OptIr& ir) { PropagateCopies(ir); }, true},
    // Phis whose sources are all the same value appear once values are folded and copies
    // propagated; bare Branch blocks once the rest of the sweep has run.
    {"PhiPropagation", [](OptIr& ir) { Fold(ir, false); }, [](OptIr& ir) { PropagatePhis(ir); }, true},
    {"BranchElimination", [](OptIr& ir) { Fold(ir, true); }, [](OptIr& ir) { EliminateBranches(ir); }, true},
    {"XmadOptimizer", nullptr,
     [](OptIr& ir) {
         for (BasicBlock* block : ir.blocks) XmadOptimizer::RunPass(ir.arena, block);
     },
     true},
    {"OptimizationSweep", nullptr, [](OptIr& ir) { ir.Optimize(); }, false},
    {"Optimizer", nullptr,
     [](OptIr& ir) { ir.RunPass(ShaderStage::Compute, Tr::HostApi::Vulkan, Tr::IrCheck{true, "fun0"}); }, false},
};

// The pass on the program of seed: what went wrong first (empty when nothing), and whether the
// pass changed the IR's text.
std::string Check(const Pass& pass, uint64_t seed, bool comments, bool& changed) {
    OptIr ir;
    Build(ir, seed, comments);
    if (pass.Prepare) {
        pass.Prepare(ir);
        while (RemoveUnused(ir)) {
        }
    }
    TestKit::IrProgram program{{ir.blocks}};
    std::vector<TestKit::IrRunResult> before;
    for (uint64_t input = 0; input < Inputs; input++) before.push_back(TestKit::RunIr(program, {.Seed = input}));
    for (const TestKit::IrRunResult& run : before) {
        if (run.StepLimitHit) return "the program does not end";
    }
    std::string printed = ir.Print();

    try {
        pass.Run(ir);
    } catch (const std::exception& e) {
        return std::string("the pass fails: ") + e.what() + "\n" + printed;
    }
    changed = ir.Print() != printed;
    // The definitions that lost their last reader go, as the sweep that follows every pass
    // removes them: until then a removal may have left them reading what is gone.
    if (pass.MayLeaveUnused) {
        while (RemoveUnused(ir)) {
        }
    }
    std::string after = ir.Print();
    std::string verified = IR::VerifyIrText(ir.blocks, Tr::IrCheck::Ssa);
    if (!verified.empty()) return "unsound IR: " + verified + "\nbefore:\n" + printed + "after:\n" + after;
    for (uint64_t input = 0; input < Inputs; input++) {
        TestKit::IrRunResult result;
        try {
            result = TestKit::RunIr(program, {.Seed = input});
        } catch (const TestKit::IrInterpreterError& e) {
            return std::string("the IR after the pass does not run: ") + e.what() + "\nbefore:\n" + printed +
                   "after:\n" + after;
        }
        if (result != before[input]) {
            return "input " + std::to_string(input) + ": before\n" + TestKit::ToString(before[input]) + "after\n" +
                   TestKit::ToString(result) + "IR before:\n" + printed + "IR after:\n" + after;
        }
    }
    return {};
}

struct Case {
    const Pass* P;
    bool Comments;
};

class PassDifferential : public ::testing::TestWithParam<Case> {};

TEST_P(PassDifferential, RandomFunctionsRunAsBefore) {
    const Case& c = GetParam();
    int programs = Programs();
    std::vector<uint64_t> failed;
    std::string first;
    int changed = 0;
    for (int i = 0; i < programs; i++) {
        uint64_t seed = static_cast<uint64_t>(i);
        bool changedThis = false;
        std::string failure = Check(*c.P, seed, c.Comments, changedThis);
        changed += changedThis ? 1 : 0;
        if (failure.empty()) continue;
        if (failed.empty()) first = failure;
        failed.push_back(seed);
    }
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << programs << " programs run differently after "
                                << c.P->Name << ", seeds " << ::testing::PrintToString(failed) << "; seed "
                                << (failed.empty() ? 0 : failed[0]) << ":\n"
                                << first;
    // The programs must give the pass something to do, or the test proves nothing.
    // Comment nodes keep every block from being empty, which branch elimination needs.
    if (!(std::string(c.P->Name) == "BranchElimination" && c.Comments)) {
        EXPECT_GT(changed, programs / 500) << c.P->Name << " changed only " << changed << " of " << programs
                                           << " programs";
    }
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Pass& pass : Passes) {
        cases.push_back({&pass, false});
        cases.push_back({&pass, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Passes, PassDifferential, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.P->Name) + (info.param.Comments ? "WithComments" : "");
                         });

// The optimiser's output as the code generators get it: phis become copies at the ends of the
// blocks that their sources name, and the control flow becomes structured blocks. The structured
// program must run as the IR ran before the optimiser.
class Bindings : public Graphics::Shader::StructuredIr::IConstantBufferBindings {
public:
    int GetConstantBufferBinding(int slot) override { return 10 + slot; }
    void AddUsedConstantBufferBinding(int) override {}
};

// Compare-and-swaps and constant-buffer words, which the structured program's interpreter does not
// model.
bool HasWhatTheAstInterpreterLacks(const std::vector<BasicBlock*>& blocks) {
    for (const BasicBlock* block : blocks) {
        for (const INode* node : block->Operations) {
            const Operation* operation = node->AsOperation();
            if (operation == nullptr) continue;
            if (operation->Inst == Instruction::AtomicCompareAndSwap) return true;
            for (int i = 0; i < operation->SourcesCount(); i++) {
                const Operand* source = operation->GetSource(i);
                if (source != nullptr && source->Type == IR::OperandType::ConstantBuffer) return true;
            }
        }
    }
    return false;
}

TEST(OptimisedAndStructured, RandomFunctionsRunAsBefore) {
    int programs = Programs();
    for (bool comments : {false, true}) {
        std::vector<uint64_t> failed;
        std::string first;
        int run = 0;
        for (int i = 0; i < programs; i++) {
            uint64_t seed = static_cast<uint64_t>(i);
            OptIr ir;
            Build(ir, seed, comments);
            if (HasWhatTheAstInterpreterLacks(ir.blocks)) continue;
            run++;
            TestKit::IrProgram program{{ir.blocks}};
            std::vector<TestKit::IrRunResult> before;
            for (uint64_t input = 0; input < Inputs; input++) before.push_back(TestKit::RunIr(program, {.Seed = input}));
            std::string failure;
            try {
                ir.RunPass(ShaderStage::Compute, Tr::HostApi::Vulkan, Tr::IrCheck{true, "fun0"});
                std::string optimised = ir.Print();
                Bindings bindings;
                Tr::ShaderDefinitions definitions{ShaderStage::Compute, 1, 1, 1};
                Tr::AttributeUsage attributeUsage{nullptr};
                IR::Function* functions[] = {ir.arena.New<IR::Function>(ir.blocks, "fun0", false, 0, 0)};
                auto* info = Graphics::Shader::StructuredIr::StructuredProgram::MakeStructuredProgram(
                    ir.arena, functions, attributeUsage, definitions, bindings, Tr::TargetLanguage::Spirv, comments);
                for (uint64_t input = 0; input < Inputs && failure.empty(); input++) {
                    TestKit::IrRunResult after = TestKit::RunAst(*info, {.Seed = input});
                    if (after != before[input]) {
                        failure = "input " + std::to_string(input) + ": before\n" + TestKit::ToString(before[input]) +
                                  "structured\n" + TestKit::ToString(after) + "optimised IR:\n" + optimised;
                    }
                }
            } catch (const std::exception& e) {
                failure = e.what();
            }
            if (failure.empty()) continue;
            if (failed.empty()) first = failure;
            failed.push_back(seed);
        }
        EXPECT_TRUE(failed.empty()) << (comments ? "with comments: " : "") << failed.size() << " of " << run
                                    << " programs run differently, seeds " << ::testing::PrintToString(failed)
                                    << ":\n" << first;
        EXPECT_GT(run, programs / 10) << "too few programs that the structured interpreter can run";
    }
}

} // namespace
} // namespace Kestrov::OptTest
