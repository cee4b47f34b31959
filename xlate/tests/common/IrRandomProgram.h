#pragma once
// Random functions for comparing a program before and after a pass (with IrInterpreter):
//
//   Arena arena; EmitterContext context(arena);
//   EmitRandomFunction(context, seed, {.Blocks = 10});
//   ControlFlowGraph cfg = ControlFlowGraph::Create(arena, context.GetOperations());
//
// The function works on registers R0..R(Registers-1) and P0, P1 (reads before writes included),
// loads inputs, stores outputs, branches forwards, and loops backwards under one shared budget
// register (R40 unless given) that every back edge decrements, so every run ends. With Callees > 0 some
// blocks call function ids FirstCallee..FirstCallee+Callees-1 (calls without arguments, as the
// CAL emitter makes them). Every function ends in Return. The same seed gives the same function;
// the options that are off by default leave the functions of the other options as they were.
#include <cstdint>

#include "Shader/Translation/EmitterContext.h"

namespace Kestrov::TestKit {

struct IrRandomOptions {
    int Blocks = 8;
    int OpsPerBlock = 4;
    int Registers = 4;
    bool BackEdges = true;
    // When false only the last block returns (a block that would return falls through instead),
    // so that large functions keep most of their blocks reachable.
    bool EarlyReturns = true;
    // Give each function of a program its own, or a callee resets its caller's budget.
    int BudgetRegister = 40;
    int FirstCallee = 1;
    int Callees = 0;
    // Statements that the optimiser rewrites: copies of constants and registers, arithmetic on
    // constants, identities (x + 0, x & -1, ...), comparisons tested against zero, selections on
    // constant conditions, the XOR swap, constant-buffer words, compare-and-swaps whose result
    // goes unread and the compiler's XMAD multiply sequences (through their emitters). A block then holds 0 to OpsPerBlock statements, and the block after a
    // conditional branch may branch to the same join, as the cases of a switch do.
    bool Foldable = false;
    // A comment node in front of every statement and every block's end, as debug mode writes
    // one in front of every instruction.
    bool Comments = false;
};

void EmitRandomFunction(Graphics::Shader::Translation::EmitterContext& context, uint64_t seed,
                        const IrRandomOptions& options = {});

} // namespace Kestrov::TestKit
