/*
 * Runs a shader program in its intermediate form for a single invocation and records what can be
 * observed from outside: stores, barriers, geometry emits and how the run ended. RunIr builds a
 * Machine, which walks the basic blocks from function 0, resolves phis on entry to each block and
 * hands plain arithmetic to EvaluateIrInstruction. Memory is an IrMemory that invents a repeatable
 * value for a cell not yet stored to, so two forms of a program run with the same seed read the
 * same inputs and their results can be compared. Malformed or unmodelled code throws
 * IrInterpreterError, while a run that is too long ends with a flag in the result.
 */
#include "common/IrInterpreter.h"

#include <fmt/format.h>

#include <bit>
#include <map>
#include <ostream>
#include <unordered_map>

#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"

namespace Kestrov::TestKit {

using namespace Graphics::Shader::IntermediateRepresentation;

namespace {

// True is all ones, so BitwiseNot of a comparison result is again a proper boolean; with 1 for
// true it would give 0xFFFFFFFE, which still counts as true.
uint32_t Bool(bool value) { return value ? 0xFFFFFFFFu : 0u; }
int32_t S(uint32_t value) { return static_cast<int32_t>(value); }

// Folds one value into the hash. The result depends on the order of the calls, so addresses [1, 2]
// and [2, 1] hash as different sequences.
uint64_t Mix(uint64_t h, uint64_t value) {
    // splitmix64 step over the running hash.
    h ^= value + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h += 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

// How a function ended. Anything but Return also ends every caller, up to Run.
enum class Exit { Return, Discard, StepLimit };

// When exit is not Return, hasValue stays false and value means nothing.
struct CallResult {
    Exit exit = Exit::Return;
    bool hasValue = false;
    uint32_t value = 0;
};

// The state private to one call. Registers are not here: the machine holds them, so caller and
// callee see the same ones.
struct Frame {
    // Keyed by the operand object itself, so two operands are the same local only if they are the
    // same pointer.
    std::unordered_map<const Operand*, uint32_t> locals;
    // Starts as the values passed in; the callee may overwrite or extend it, and the caller reads
    // outputs back from it.
    std::vector<uint32_t> arguments;
};

// Good for one run: the trace, step count, registers and memory build up and are not reset. It
// keeps a reference to the program, which must outlive it.
class Machine {
public:
    Machine(const IrProgram& program, const IrRunOptions& options) : program_(program), options_(options) {}

    // Function 0 is the entry and gets an empty frame, so an argument it reads before writing
    // throws.
    IrRunResult Run() {
        if (program_.Functions.empty()) throw IrInterpreterError("the program has no function");
        Frame frame;
        CallResult end = Call(0, frame, 0);
        result_.Returned = end.exit == Exit::Return;
        result_.HasReturnValue = end.hasValue;
        result_.ReturnValue = end.value;
        result_.Discarded = end.exit == Exit::Discard;
        result_.StepLimitHit = end.exit == Exit::StepLimit;
        return result_;
    }

private:
    // Gives the raw 32 bits of an operand. Registers and undefined operands have a default of 0,
    // but a local or argument without a value is an error in the program and throws.
    uint32_t Read(const Operand* operand, const Frame& frame) {
        if (operand == nullptr) throw IrInterpreterError("read of a missing operand");
        switch (operand->Type) {
        case OperandType::Constant: return static_cast<uint32_t>(operand->Value);
        case OperandType::Register: {
            auto it = registers_.find(operand->Value);
            // A register not yet written reads as zero, and the lookup does not create an entry.
            return it == registers_.end() ? 0u : it->second;
        }
        case OperandType::LocalVariable: {
            auto it = frame.locals.find(operand);
            if (it == frame.locals.end()) throw IrInterpreterError("read of a local that was never written");
            return it->second;
        }
        case OperandType::Argument: {
            auto index = static_cast<std::size_t>(operand->Value);
            if (operand->Value < 0 || index >= frame.arguments.size()) {
                throw IrInterpreterError(fmt::format("read of argument {} that was not passed", operand->Value));
            }
            return frame.arguments[index];
        }
        case OperandType::Undefined: return 0;
        // Uses the same key as a Load of constant buffer storage with slot and offset as its two
        // sources, so both routes to a word see one value.
        case OperandType::ConstantBuffer: {
            uint32_t address[] = {static_cast<uint32_t>(operand->GetCbufSlot()),
                                  static_cast<uint32_t>(operand->GetCbufOffset())};
            return memory_.Load(StorageKind::ConstantBuffer, address);
        }
        default: throw IrInterpreterError("read of a label or unknown operand");
        }
    }

    void Write(const Operand* operand, uint32_t value, Frame& frame) {
        // An operation whose result is not wanted may have no destination; the value is dropped.
        if (operand == nullptr) return;
        switch (operand->Type) {
        case OperandType::Register: registers_[operand->Value] = value; break;
        case OperandType::LocalVariable: frame.locals[operand] = value; break;
        case OperandType::Argument: {
            if (operand->Value < 0) throw IrInterpreterError("write of a negative argument");
            auto index = static_cast<std::size_t>(operand->Value);
            // An output argument can lie beyond those passed in. The slots skipped over are filled
            // with 0 and from then on read as 0 instead of throwing.
            if (index >= frame.arguments.size()) frame.arguments.resize(index + 1, 0);
            frame.arguments[index] = value;
            break;
        }
        default: throw IrInterpreterError("write to an operand that cannot hold a value");
        }
    }



    // Enters block from previous: all phis take their values at once.
    void EnterPhis(const BasicBlock* block, const BasicBlock* previous, Frame& frame) {
        // Collects first and writes afterwards, because one phi may read what another one sets.
        // With a = phi(b) and b = phi(a), writing at once would give both the same value instead
        // of swapping them.
        std::vector<std::pair<const Operand*, uint32_t>> values;
        for (const INode* node : block->Operations) {
            const PhiNode* phi = node->AsPhi();
            // Phis are expected at the head of the block, so the first other node ends the search.
            if (phi == nullptr) break;
            if (previous == nullptr) throw IrInterpreterError("phi in a block entered from no predecessor");
            const Operand* chosen = nullptr;
            // A source may be listed under a dominator of the block control came from instead of
            // that block, so the search climbs the dominator tree and the nearest match wins.
            for (const BasicBlock* from = previous; from != nullptr && chosen == nullptr;) {
                for (int i = 0; i < phi->SourcesCount(); i++) {
                    if (phi->GetBlock(i) == from) {
                        chosen = phi->GetSource(i);
                        break;
                    }
                }
                // A block that is its own immediate dominator is the root; without this stop the
                // climb would never end.
                if (from->ImmediateDominator == from) break;
                from = from->ImmediateDominator;
            }
            if (chosen == nullptr) throw IrInterpreterError("phi has no source for the predecessor taken");
            values.emplace_back(phi->Dest(), Read(chosen, frame));
        }
        for (const auto& [dest, value] : values) Write(dest, value, frame);
    }

    // Runs one function to its end on the given frame, which the caller can inspect afterwards.
    // The depth is 0 for the entry and one more for each nested call.
    CallResult Call(int function, Frame& frame, int depth) {
        if (function < 0 || static_cast<std::size_t>(function) >= program_.Functions.size()) {
            throw IrInterpreterError(fmt::format("call to function {}, which does not exist", function));
        }
        // Ends runaway recursion with an error before it can exhaust the host's stack; depth 64
        // itself is still allowed.
        if (depth > 64) throw IrInterpreterError("calls nested too deep");
        const std::vector<BasicBlock*>& blocks = program_.Functions[static_cast<std::size_t>(function)];
        if (blocks.empty()) return CallResult{};
        const BasicBlock* block = blocks[0];
        const BasicBlock* previous = nullptr;
        while (block != nullptr) {
            EnterPhis(block, previous, frame);
            // Fall-through is the default successor; it stands when a conditional branch is not
            // taken or the block has no branch.
            const BasicBlock* next = block->Next();
            for (const INode* node : block->Operations) {
                const Operation* operation = node->AsOperation();
                // Phis were already evaluated on entry to the block.
                if (operation == nullptr) continue;
                // The count runs across all calls, so the limit holds for the whole program. With
                // MaxSteps 100 the 101st operation is not executed.
                if (++steps_ > options_.MaxSteps) return CallResult{Exit::StepLimit};
                Instruction inst = operation->Inst;
                switch (inst) {
                // A plain break would leave only the switch and go on with the next operation, so
                // the jump leaves the operation loop too.
                case Instruction::Branch: next = block->Branch(); goto transfer;
                case Instruction::BranchIfTrue:
                case Instruction::BranchIfFalse: {
                    bool condition = Read(operation->GetSource(0), frame) != 0;
                    // One test serves both forms: the branch is taken when the condition agrees
                    // with the sense of the instruction.
                    if (condition == (inst == Instruction::BranchIfTrue)) next = block->Branch();
                    goto transfer;
                }
                case Instruction::Return: {
                    CallResult result;
                    if (operation->SourcesCount() != 0) {
                        result.hasValue = true;
                        result.value = Read(operation->GetSource(0), frame);
                    }
                    return result;
                }
                // Stores made before the discard stay in the trace.
                case Instruction::Discard: return CallResult{Exit::Discard};
                case Instruction::Call: {
                    Frame callee;
                    // Source 0 names the function, so the arguments start at source 1. They are
                    // read in the caller's frame before the callee runs.
                    for (int i = 1; i < operation->SourcesCount(); i++) {
                        callee.arguments.push_back(Read(operation->GetSource(i), frame));
                    }
                    // Outputs follow the inputs in the callee's arguments. With three sources
                    // there are two inputs in slots 0 and 1, so destination 1 takes slot 2 and
                    // destination 2 takes slot 3.
                    auto inCount = static_cast<std::size_t>(operation->SourcesCount() - 1);
                    CallResult result = Call(static_cast<int>(Read(operation->GetSource(0), frame)), callee, depth + 1);
                    // A discard or the step limit ends the caller as well, before any destination
                    // is written.
                    if (result.exit != Exit::Return) return result;
                    // Destination 0 is the return value; if the callee returned none, it keeps its
                    // former value.
                    if (operation->DestsCount() != 0 && result.hasValue) Write(operation->GetDest(0), result.value, frame);
                    for (int d = 1; d < operation->DestsCount(); d++) {
                        std::size_t index = inCount + static_cast<std::size_t>(d - 1);
                        // An output slot the callee never reached is absent from the vector and
                        // counts as 0.
                        uint32_t value = index < callee.arguments.size() ? callee.arguments[index] : 0;
                        Write(operation->GetDest(d), value, frame);
                    }
                    break;
                }
                case Instruction::Load: {
                    std::vector<uint32_t> address;
                    for (int i = 0; i < operation->SourcesCount(); i++) address.push_back(Read(operation->GetSource(i), frame));
                    Write(operation->Dest(), memory_.Load(operation->StorageKind, address), frame);
                    break;
                }
                case Instruction::Store: {
                    if (operation->SourcesCount() == 0) throw IrInterpreterError("store without a value");
                    std::vector<uint32_t> address;
                    // The last source is the value, and all before it form the address.
                    for (int i = 0; i + 1 < operation->SourcesCount(); i++) address.push_back(Read(operation->GetSource(i), frame));
                    uint32_t value = Read(operation->GetSource(operation->SourcesCount() - 1), frame);
                    result_.Trace.push_back(memory_.Store(operation->StorageKind, address, value));
                    break;
                }
                case Instruction::AtomicCompareAndSwap: {
                    // One invocation: nothing changes the cell between the read and the swap.
                    if (operation->SourcesCount() < 3) throw IrInterpreterError("compare-and-swap without its values");
                    std::vector<uint32_t> address;
                    // The last two sources are the expected and the new value; the rest is the
                    // address.
                    for (int i = 0; i + 2 < operation->SourcesCount(); i++) address.push_back(Read(operation->GetSource(i), frame));
                    uint32_t expected = Read(operation->GetSource(operation->SourcesCount() - 2), frame);
                    uint32_t value = Read(operation->GetSource(operation->SourcesCount() - 1), frame);
                    uint32_t old = memory_.Load(operation->StorageKind, address);
                    // Only a successful swap changes memory and appears in the trace; the old
                    // value is returned either way.
                    if (old == expected) result_.Trace.push_back(memory_.Store(operation->StorageKind, address, value));
                    Write(operation->Dest(), old, frame);
                    break;
                }
                // These have no effect on a single invocation's values, but their place among the
                // stores is part of the behaviour, so each leaves its name in the trace.
                case Instruction::Barrier:
                case Instruction::MemoryBarrier:
                case Instruction::GroupMemoryBarrier:
                case Instruction::EmitVertex:
                case Instruction::EndPrimitive: result_.Trace.push_back(InstructionName(inst)); break;
                case Instruction::Comment:
                case Instruction::MarkLabel: break;
                // Everything else must be a pure function of its sources with exactly one
                // destination.
                default: {
                    std::vector<uint32_t> values;
                    for (int i = 0; i < operation->SourcesCount(); i++) values.push_back(Read(operation->GetSource(i), frame));
                    if (operation->DestsCount() != 1) {
                        throw IrInterpreterError(fmt::format("{} with {} destinations", InstructionName(inst) ? InstructionName(inst) : "?",
                                                             operation->DestsCount()));
                    }
                    Write(operation->Dest(), EvaluateIrInstruction(inst, values), frame);
                    break;
                }
                }
            }
        transfer:
            // The next block's phis choose their source by the block just left, so this must be
            // set before moving on.
            previous = block;
            block = next;
        }
        // Falling off the last block ends the function like a Return without a value.
        return CallResult{};
    }

    const IrProgram& program_;
    // Must stay declared before memory_, whose initialiser reads the seed from it; members are
    // initialised in order of declaration.
    IrRunOptions options_;
    IrRunResult result_;
    int64_t steps_ = 0;
    std::unordered_map<int32_t, uint32_t> registers_;
    IrMemory memory_{options_.Seed};
};

} // namespace

// The value depends on nothing but seed, kind and address, so neither the order nor the number of
// loads changes what a program reads. The low half of the 64-bit hash is kept.
uint32_t IrInputValue(uint64_t seed, StorageKind kind, std::span<const uint32_t> address) {
    uint64_t h = Mix(seed, static_cast<uint64_t>(kind));
    for (uint32_t a : address) h = Mix(h, a);
    return static_cast<uint32_t>(h);
}

// Evaluates an integer or logical instruction on raw 32-bit words, without touching machine state.
// Add, subtract and multiply wrap, and signed forms reinterpret the same bits.
uint32_t EvaluateIrInstruction(Instruction inst, std::span<const uint32_t> s) {
    // Checks only the minimum, so surplus sources are ignored. Each case calls it before indexing,
    // since the span does no bounds check of its own.
    auto need = [&](std::size_t n) {
        if (s.size() < n) {
            throw IrInterpreterError(fmt::format("{} needs {} sources", InstructionName(inst) ? InstructionName(inst) : "?", n));
        }
    };
    // A width of 32 is handled apart because shifting a 32-bit value by 32 is undefined in C++.
    auto bitsMask = [](uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; };
    switch (inst) {
    // Negates in unsigned arithmetic, so 0x80000000 yields itself instead of overflowing.
    case Instruction::Absolute: need(1); return S(s[0]) < 0 ? 0u - s[0] : s[0];
    case Instruction::Add: need(2); return s[0] + s[1];
    case Instruction::Subtract: need(2); return s[0] - s[1];
    case Instruction::Multiply: need(2); return s[0] * s[1];
    case Instruction::Negate: need(1); return 0u - s[0];
    case Instruction::MultiplyHighS32:
        need(2);
        // The product is formed in 64 signed bits, where it cannot overflow, and its upper half is
        // kept: -1 times 1 gives 0xFFFFFFFF.
        return static_cast<uint32_t>(static_cast<uint64_t>(int64_t{S(s[0])} * int64_t{S(s[1])}) >> 32);
    case Instruction::MultiplyHighU32: need(2); return static_cast<uint32_t>((uint64_t{s[0]} * uint64_t{s[1]}) >> 32);
    case Instruction::Maximum: need(2); return S(s[0]) > S(s[1]) ? s[0] : s[1];
    case Instruction::MaximumU32: need(2); return s[0] > s[1] ? s[0] : s[1];
    case Instruction::Minimum: need(2); return S(s[0]) < S(s[1]) ? s[0] : s[1];
    case Instruction::MinimumU32: need(2); return s[0] < s[1] ? s[0] : s[1];
    // The lower bound is applied first, so the upper one wins when they cross: 5 clamped to 10 and
    // 3 becomes 10, then 3.
    case Instruction::Clamp: {
        need(3);
        int32_t v = S(s[0]);
        v = v < S(s[1]) ? S(s[1]) : v;
        return static_cast<uint32_t>(v > S(s[2]) ? S(s[2]) : v);
    }
    case Instruction::ClampU32: {
        need(3);
        uint32_t v = s[0] < s[1] ? s[1] : s[0];
        return v > s[2] ? s[2] : v;
    }
    case Instruction::BitCount: need(1); return static_cast<uint32_t>(std::popcount(s[0]));
    case Instruction::BitfieldExtractS32:
    case Instruction::BitfieldExtractU32: {
        need(3);
        uint32_t offset = s[1] & 31;
        // The field is cut off at bit 31: offset 28 with width 8 extracts 4 bits.
        uint32_t bits = s[2] > 32 - offset ? 32 - offset : s[2];
        if (bits == 0) return 0;
        uint32_t value = (s[0] >> offset) & bitsMask(bits);
        // Copies the field's top bit upwards: 1010 with width 4 becomes 0xFFFFFFFA. A full-width
        // field has no bits left to fill.
        if (inst == Instruction::BitfieldExtractS32 && bits < 32 && ((value >> (bits - 1)) & 1)) value |= ~bitsMask(bits);
        return value;
    }
    case Instruction::BitfieldInsert: {
        need(4);
        uint32_t offset = s[2] & 31;
        uint32_t bits = s[3] > 32 - offset ? 32 - offset : s[3];
        // Offset 8 and width 4 give mask 0xF00, so inserting 5 into 0xFFFF yields 0xF5FF. Width 0
        // gives an empty mask and leaves the base unchanged.
        uint32_t mask = bitsMask(bits) << offset;
        return (s[0] & ~mask) | ((s[1] << offset) & mask);
    }
    case Instruction::BitfieldReverse: {
        need(1);
        uint32_t v = s[0], r = 0;
        for (int i = 0; i < 32; i++) r |= ((v >> i) & 1u) << (31 - i);
        return r;
    }
    case Instruction::BitwiseAnd: need(2); return s[0] & s[1];
    case Instruction::BitwiseExclusiveOr: need(2); return s[0] ^ s[1];
    case Instruction::BitwiseNot: need(1); return ~s[0];
    case Instruction::BitwiseOr: need(2); return s[0] | s[1];
    // With no bit set the answer is all ones, which is -1 as a signed number; the two searches for
    // the highest bit do the same.
    case Instruction::FindLSB: need(1); return s[0] == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(std::countr_zero(s[0]));
    case Instruction::FindMSBU32: need(1); return s[0] == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(31 - std::countl_zero(s[0]));
    case Instruction::FindMSBS32: {
        need(1);
        // Finds the highest bit that differs from the sign, so negative values are inverted first:
        // -8 becomes 7 and gives 2, while -1 becomes 0 and gives all ones.
        uint32_t v = S(s[0]) < 0 ? ~s[0] : s[0];
        return v == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(31 - std::countl_zero(v));
    }
    // Shift counts use their low five bits, so a shift by 32 leaves the value as it is.
    case Instruction::ShiftLeft: need(2); return s[0] << (s[1] & 31);
    case Instruction::ShiftRightS32: need(2); return static_cast<uint32_t>(S(s[0]) >> (s[1] & 31));
    case Instruction::ShiftRightU32: need(2); return s[0] >> (s[1] & 31);
    case Instruction::ConditionalSelect: need(3); return s[0] != 0 ? s[1] : s[2];
    case Instruction::Copy: need(1); return s[0];
    case Instruction::CompareEqual: need(2); return Bool(s[0] == s[1]);
    case Instruction::CompareNotEqual: need(2); return Bool(s[0] != s[1]);
    case Instruction::CompareGreater: need(2); return Bool(S(s[0]) > S(s[1]));
    case Instruction::CompareGreaterOrEqual: need(2); return Bool(S(s[0]) >= S(s[1]));
    case Instruction::CompareLess: need(2); return Bool(S(s[0]) < S(s[1]));
    case Instruction::CompareLessOrEqual: need(2); return Bool(S(s[0]) <= S(s[1]));
    case Instruction::CompareGreaterU32: need(2); return Bool(s[0] > s[1]);
    case Instruction::CompareGreaterOrEqualU32: need(2); return Bool(s[0] >= s[1]);
    case Instruction::CompareLessU32: need(2); return Bool(s[0] < s[1]);
    case Instruction::CompareLessOrEqualU32: need(2); return Bool(s[0] <= s[1]);
    // Logical operations accept any nonzero word as true, unlike the bitwise ones: 1 and 2 give
    // true here but 0 with BitwiseAnd.
    case Instruction::LogicalAnd: need(2); return Bool(s[0] != 0 && s[1] != 0);
    case Instruction::LogicalOr: need(2); return Bool(s[0] != 0 || s[1] != 0);
    case Instruction::LogicalExclusiveOr: need(2); return Bool((s[0] != 0) != (s[1] != 0));
    case Instruction::LogicalNot: need(1); return Bool(s[0] == 0);
    // Unmodelled instructions throw instead of yielding a made-up value, which could hide a
    // difference between two programs. The message marks those whose base instruction differs from
    // the full one.
    default: {
        const char* name = InstructionName(inst);
        throw IrInterpreterError(fmt::format("the interpreter does not model {}{}", name != nullptr ? name : "?",
                                             BaseInstruction(inst) != inst ? " (float form)" : ""));
    }
    }
}

// Each call uses a new machine, so no registers or stored cells carry over between runs.
IrRunResult RunIr(const IrProgram& program, const IrRunOptions& options) {
    Machine machine(program, options);
    return machine.Run();
}

// One line per trace entry, then one line for how the run ended. The return value is printed as an
// unsigned number, so -1 appears as 4294967295.
std::string ToString(const IrRunResult& result) {
    std::string text;
    for (const std::string& line : result.Trace) text += line + "\n";
    if (result.StepLimitHit) {
        text += "(step limit hit)\n";
    } else if (result.Discarded) {
        text += "Discard\n";
    } else if (result.HasReturnValue) {
        text += fmt::format("Return {}\n", result.ReturnValue);
    } else {
        text += "Return\n";
    }
    return text;
}

// The hook GoogleTest calls to show a value in a failed assertion; the leading newline puts the
// trace on lines of its own.
void PrintTo(const IrRunResult& result, std::ostream* os) { *os << "\n" << ToString(result); }

// The storage kind leads the key, so equal addresses in different kinds are separate cells. An
// unwritten cell is computed anew at each load and not saved, which gives the same value every
// time.
uint32_t IrMemory::Load(StorageKind kind, std::span<const uint32_t> address) const {
    std::vector<uint32_t> key{static_cast<uint32_t>(kind)};
    key.insert(key.end(), address.begin(), address.end());
    auto it = cells_.find(key);
    return it != cells_.end() ? it->second : IrInputValue(seed_, kind, address);
}

// Overwrites the cell and returns the line for the trace, such as "[0, 4] = 7" after the kind's
// name. A kind without a name is printed by its number.
std::string IrMemory::Store(StorageKind kind, std::span<const uint32_t> address, uint32_t value) {
    std::vector<uint32_t> key{static_cast<uint32_t>(kind)};
    key.insert(key.end(), address.begin(), address.end());
    cells_[key] = value;
    const char* name = StorageKindName(kind);
    return fmt::format("Store {} [{}] = {}", name != nullptr ? name : fmt::format("kind{}", static_cast<int>(kind)),
                       fmt::join(address, ", "), value);
}

} // namespace Kestrov::TestKit
