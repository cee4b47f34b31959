#pragma once
// A small IR interpreter for comparing a program before and after a pass on random inputs:
//
//   IrProgram program{ {fun0Blocks, fun1Blocks, ...} };   // function i is called as Call(i)
//   IrRunResult before = RunIr(program, {.Seed = 7});
//   ... run the pass ...
//   IrRunResult after = RunIr(program, {.Seed = 7});
//   EXPECT_EQ(before, after);
//
// What it models:
// - 32-bit integer arithmetic (wrapping; shift counts masked to 5 bits; booleans -1 and 0), the
//   bit-field instructions, comparisons, ConditionalSelect, Copy, the branches, Return (with or
//   without a value), Discard, Call, and phis. Anything else fails with IrInterpreterError.
// - Registers are one register file shared by every frame (machine state before SSA: a call
//   without arguments sees the caller's registers); they start at 0. Locals are per frame. An
//   Undefined operand reads as 0.
// - Calls: source 0 is the callee number; sources 1.. are the in-arguments (argument operands
//   0..n-1 in the callee); destinations 1.. receive the callee's out-arguments (argument operands
//   n..); destination 0 receives the callee's return value when there is one.
// - Phis: on entering a block from predecessor p, every phi of the block takes, at once, the
//   source whose block is the nearest of p and p's immediate dominators (the renaming records a
//   value with the block where it was found). A block without phis needs no dominators.
// - Memory: Load and Store of any storage kind address a cell by (kind, all sources but the
//   stored value). A Load of a cell that was not stored reads IrInputValue(seed, kind, address);
//   a Store records the value and appends an event to the trace. AtomicCompareAndSwap (address
//   sources, then the expected and the new value) stores like a Store when the cell holds the
//   expected value and returns the cell's old value. Barriers, EmitVertex and
//   EndPrimitive append events too. The result is the trace plus how the entry function ended.
// - MaxSteps bounds the number of executed nodes; a run that hits it ends with StepLimitHit.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/Instruction.h"
#include "Shader/IntermediateRepresentation/StorageKind.h"

namespace Kestrov::TestKit {

struct IrProgram {
    std::vector<std::vector<Graphics::Shader::IntermediateRepresentation::BasicBlock*>> Functions;
};

struct IrRunOptions {
    uint64_t Seed = 0;
    int64_t MaxSteps = 1000000;
};

struct IrRunResult {
    // One line per observable event, e.g. "Store LocalMemory [3, 5] = 42", "Barrier".
    std::vector<std::string> Trace;
    bool Returned = false;       // the entry function ran a Return
    bool HasReturnValue = false;
    uint32_t ReturnValue = 0;
    bool Discarded = false;      // ended by Discard
    bool StepLimitHit = false;

    friend bool operator==(const IrRunResult&, const IrRunResult&) = default;
};

// Printable form for failure messages.
std::string ToString(const IrRunResult& result);
// gtest prints results through this.
void PrintTo(const IrRunResult& result, std::ostream* os);

class IrInterpreterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value that an unstored memory cell reads: a hash of the seed, the kind and the address.
uint32_t IrInputValue(uint64_t seed, Graphics::Shader::IntermediateRepresentation::StorageKind kind,
                      std::span<const uint32_t> address);

// The memory model both interpreters share: cells keyed by storage kind and address words; a
// cell that was never stored reads IrInputValue.
class IrMemory {
public:
    explicit IrMemory(uint64_t seed) : seed_(seed) {}
    uint32_t Load(Graphics::Shader::IntermediateRepresentation::StorageKind kind, std::span<const uint32_t> address) const;
    // Stores value and returns its trace line, "Store <kind> [<address words>] = <value>".
    std::string Store(Graphics::Shader::IntermediateRepresentation::StorageKind kind,
                      std::span<const uint32_t> address, uint32_t value);

private:
    uint64_t seed_;
    std::map<std::vector<uint32_t>, uint32_t> cells_;
};

// Runs function 0 of program.
IrRunResult RunIr(const IrProgram& program, const IrRunOptions& options = {});

// Evaluates one integer instruction on its source values (used by RunIr; shared so that other
// interpreters agree on every operation). Fails with IrInterpreterError for others.
uint32_t EvaluateIrInstruction(Graphics::Shader::IntermediateRepresentation::Instruction inst,
                               std::span<const uint32_t> sources);

} // namespace Kestrov::TestKit
