// Building, analysing and renaming synthetic functions of about 1k, 10k and 100k operations.
// The "per_op" counter is the time per operation of the function; it should stay about flat
// as the size grows.
#include <benchmark/benchmark.h>

#include "Common/Arena.h"
#include "Shader/Translation/ControlFlowGraph.h"
#include "Shader/Translation/Dominance.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/RegisterUsage.h"
#include "Shader/Translation/Ssa.h"

namespace {

using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;
using namespace Kestrov::Graphics::Shader::IntermediateRepresentation;
using Translation::ControlFlowGraph;
using Translation::EmitterContext;
using Decoders::Register;
using Decoders::RegisterType;

Operand* Gpr(EmitterContext& c, int index) { return c.Register(Register(index, RegisterType::Gpr)); }
Operand* Pred(EmitterContext& c, int index) { return c.Register(Register(index, RegisterType::Predicate)); }

// Segments of an if-then-else over a few of 32 registers, with a loop round every tenth
// segment, until the list holds about `operations` operations.
void EmitSynthetic(EmitterContext& c, int operations) {
    // The segment number alone picks registers, slots and loop ends, so a given size produces the
    // same list each time.
    int segment = 0;
    Operand* loopHead = nullptr;
    // Tested only between segments, so the list can run past the requested size by part of a
    // segment. Callers therefore read the real count back from the context.
    while (c.OperationsCount() < operations) {
        // The factors 7 and 13 are odd, so over 32 segments a, b and d each visit all 32
        // registers. Segment 1 uses 1, 10 and 18. Registers b and d can coincide, as in segment 5,
        // where both are 6.
        int a = segment % 32, b = (segment * 7 + 3) % 32, d = (segment * 13 + 5) % 32;
        // Segments 0, 10, 20 and so on open a loop that segments 9, 19, 29 close. Segment 0 sets
        // loopHead, so it is never null at the branch back.
        if (segment % 10 == 0) {
            loopHead = c.Label();
            c.MarkLabel(loopHead);
        }
        Operand* input = c.Load(StorageKind::Input, segment % 64);
        c.Copy(Gpr(c, a), input);
        Operand* elseLabel = c.Label();
        Operand* joinLabel = c.Label();
        // Tests the predicate written at the end of the previous segment, which ties the segments
        // together. Segment 0 reads it before anything has written it.
        c.BranchIfTrue(elseLabel, Pred(c, 0));
        Operand* sum = c.IAdd(Gpr(c, a), Gpr(c, b));
        c.Copy(Gpr(c, d), sum);
        c.Branch(joinLabel);
        c.MarkLabel(elseLabel);
        Operand* difference = c.ISubtract(Gpr(c, d), Gpr(c, b));
        // Both sides of the branch write register d, so its value at the join depends on the path
        // taken and renaming has definitions to merge there.
        c.Copy(Gpr(c, d), difference);
        c.MarkLabel(joinLabel);
        Operand* less = c.ICompareLess(Gpr(c, d), Gpr(c, a));
        c.Copy(Pred(c, 0), less);
        c.Store(StorageKind::Output, segment % 64, Gpr(c, d));
        if (segment % 10 == 9) {
            Operand* one = c.Constant(1);
            // The loop counter is register 40, outside the 32 that the segments write, so no
            // segment body overwrites it.
            Operand* left = c.ISubtract(Gpr(c, 40), one);
            c.Copy(Gpr(c, 40), left);
            Operand* zero = c.Constant(0);
            Operand* more = c.ICompareGreater(Gpr(c, 40), zero);
            c.BranchIfTrue(loopHead, more);
        }
        segment++;
    }
    c.Return();
}

void SetPerOperation(benchmark::State& state, int operations) {
    // The benchmark library multiplies the count by the iterations, divides by the time and
    // inverts: 10,000 operations over 50 iterations in 0.1 s give 200 ns.
    state.counters["per_op"] = benchmark::Counter(static_cast<double>(operations),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void BM_Build(benchmark::State& state) {
    int operations = 0;
    for (auto _ : state) {
        // Declared first so that it is destroyed last, after the context and the graph that were
        // built with it. Its creation and release are timed here.
        Arena arena;
        EmitterContext context(arena);
        EmitSynthetic(context, static_cast<int>(state.range(0)));
        ControlFlowGraph cfg = ControlFlowGraph::Create(arena, context.GetOperations());
        benchmark::DoNotOptimize(cfg.PostOrderBlocks.data());
        operations = context.OperationsCount();
    }
    SetPerOperation(state, operations);
}

void BM_Analyse(benchmark::State& state) {
    int operations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that the arena can be released below while the timer is paused; a
        // plain local would be released at the end of the scope, with the timer running.
        auto arena = std::make_unique<Arena>();
        EmitterContext context(*arena);
        EmitSynthetic(context, static_cast<int>(state.range(0)));
        ControlFlowGraph cfg = ControlFlowGraph::Create(*arena, context.GetOperations());
        operations = context.OperationsCount();
        state.ResumeTiming();
        Translation::RegisterUsage::FunctionRegisterUsage usage = Translation::RegisterUsage::RunPass(*arena, cfg);
        // Frontiers are worked out from the dominators, so this call has to come first.
        Translation::Dominance::FindDominators(cfg);
        Translation::Dominance::FindDominanceFrontiers(cfg.Blocks);
        benchmark::DoNotOptimize(usage.InArguments.data());
        state.PauseTiming();
        arena.reset();
        state.ResumeTiming();
    }
    SetPerOperation(state, operations);
}

void BM_Rename(benchmark::State& state) {
    int operations = 0;
    for (auto _ : state) {
        // Renaming changes the blocks in place, so each iteration needs a newly built function.
        // Dominators and frontiers are prepared here too, which leaves Rename alone in the timed
        // part.
        state.PauseTiming();
        auto arena = std::make_unique<Arena>();
        EmitterContext context(*arena);
        EmitSynthetic(context, static_cast<int>(state.range(0)));
        ControlFlowGraph cfg = ControlFlowGraph::Create(*arena, context.GetOperations());
        Translation::Dominance::FindDominators(cfg);
        Translation::Dominance::FindDominanceFrontiers(cfg.Blocks);
        operations = context.OperationsCount();
        state.ResumeTiming();
        Translation::Ssa::Rename(*arena, cfg.Blocks);
        state.PauseTiming();
        arena.reset();
        state.ResumeTiming();
    }
    SetPerOperation(state, operations);
}

} // namespace

// Sizes grow tenfold, so with linear cost the time grows tenfold as well while per_op stays level.
BENCHMARK(BM_Build)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Analyse)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rename)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
