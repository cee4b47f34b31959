/*
 * Makes the registers that cross a call explicit: a callee copies arguments into registers at its
 * start and registers into arguments before its returns, and a call lists those registers as
 * sources and destinations. RunPassAndFixupCalls handles callees before their callers, because a
 * caller's reads and writes include what its calls pass on. For one function, FixupCalls completes
 * the calls first, and RunPass then solves a data-flow problem over register bit masks until
 * nothing changes. The order of InArguments and OutArguments is the contract between the callee's
 * copies and the operands at the call.
 */
#include "Shader/Translation/RegisterUsage.h"

#include <string>

#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/IntermediateRepresentation/Operation.h"

namespace Kestrov::Graphics::Shader::Translation {

using namespace IntermediateRepresentation;
using Decoders::Register;
using Decoders::RegisterType;
using RegisterMask = RegisterUsage::RegisterMask;

RegisterMask RegisterMask::All() {
    RegisterMask m;
    m.GprMask0 = m.GprMask1 = m.GprMask2 = m.GprMask3 = m.PredMask = m.FlagMask = ~uint64_t{0};
    return m;
}

// Words 0 to 3 hold general registers 0 to 255 in runs of 64, word 4 the predicates and word 5 the
// flags. GetRegTypeAndBaseIndex and ForEachRegister depend on this numbering.
uint64_t RegisterMask::GetMask(int index) const {
    switch (index) {
    case 0: return GprMask0;
    case 1: return GprMask1;
    case 2: return GprMask2;
    case 3: return GprMask3;
    case 4: return PredMask;
    case 5: return FlagMask;
    default:
        throw ArgumentOutOfRangeException("Specified argument was out of the range of valid values. (Parameter 'index')");
    }
}

RegisterMask operator&(const RegisterMask& a, const RegisterMask& b) {
    RegisterMask m;
    m.GprMask0 = a.GprMask0 & b.GprMask0;
    m.GprMask1 = a.GprMask1 & b.GprMask1;
    m.GprMask2 = a.GprMask2 & b.GprMask2;
    m.GprMask3 = a.GprMask3 & b.GprMask3;
    m.PredMask = a.PredMask & b.PredMask;
    m.FlagMask = a.FlagMask & b.FlagMask;
    return m;
}

RegisterMask operator|(const RegisterMask& a, const RegisterMask& b) {
    RegisterMask m;
    m.GprMask0 = a.GprMask0 | b.GprMask0;
    m.GprMask1 = a.GprMask1 | b.GprMask1;
    m.GprMask2 = a.GprMask2 | b.GprMask2;
    m.GprMask3 = a.GprMask3 | b.GprMask3;
    m.PredMask = a.PredMask | b.PredMask;
    m.FlagMask = a.FlagMask | b.FlagMask;
    return m;
}

RegisterMask operator~(const RegisterMask& a) {
    RegisterMask m;
    m.GprMask0 = ~a.GprMask0;
    m.GprMask1 = ~a.GprMask1;
    m.GprMask2 = ~a.GprMask2;
    m.GprMask3 = ~a.GprMask3;
    m.PredMask = ~a.PredMask;
    m.FlagMask = ~a.FlagMask;
    return m;
}

int RegisterMask::GetHashCode() const {
    uint64_t h = 17;
    for (int i = 0; i < 6; i++) h = h * 31 + GetMask(i);
    return static_cast<int>(h ^ (h >> 32));
}

// The quotient by 64 picks the word and the remainder the bit: general register 70 is bit 6 of
// GprMask1. A register of a type not listed gives an empty mask, so the analysis doesn't track it.
RegisterMask RegisterUsage::GetMask(Register reg) {
    RegisterMask mask;
    int index = reg.Index;
    if (index < 0) throw IndexOutOfRangeException("Register index " + std::to_string(index) + " is negative.");
    uint64_t bit = uint64_t{1} << (index % 64);
    switch (reg.Type) {
    case RegisterType::Gpr:
        switch (index / 64) {
        case 0: mask.GprMask0 = bit; break;
        case 1: mask.GprMask1 = bit; break;
        case 2: mask.GprMask2 = bit; break;
        case 3: mask.GprMask3 = bit; break;
        default:
            throw IndexOutOfRangeException("General register index " + std::to_string(index) + " is out of range.");
        }
        break;
    case RegisterType::Predicate: mask.PredMask = bit; break;
    case RegisterType::Flag: mask.FlagMask = bit; break;
    default: break;
    }
    return mask;
}

// The inverse of GetMask: word 1 starts at 64, so its bit 6 is general register 70 again.
void RegisterUsage::GetRegTypeAndBaseIndex(int word, RegisterType& type, int& baseIndex) {
    if (word >= 0 && word <= 3) {
        type = RegisterType::Gpr;
        baseIndex = word * 64;
    } else if (word == 4) {
        type = RegisterType::Predicate;
        baseIndex = 0;
    } else {
        type = RegisterType::Flag;
        baseIndex = 0;
    }
}

namespace {

bool EndsWithReturn(const BasicBlock* block) {
    const INode* last = block->GetLastOp();
    const Operation* operation = last != nullptr ? last->AsOperation() : nullptr;
    return operation != nullptr && operation->Inst == Instruction::Return;
}

// Calls f(register) for every register of masks in mask order.
template <typename F>
void ForEachRegister(const RegisterMask& masks, F f) {
    // The order of this walk fixes the argument numbers: general registers ascending, then
    // predicates, then flags.
    for (int word = 0; word < 6; word++) {
        RegisterType type;
        int baseIndex;
        RegisterUsage::GetRegTypeAndBaseIndex(word, type, baseIndex);
        uint64_t mask = masks.GetMask(word);
        for (int bit = 0; bit < 64; bit++) {
            if ((mask >> bit) & 1) f(Register(baseIndex + bit, type));
        }
    }
}

// Numbers arguments from 0 and puts the copies at the head of the block, so they run before its
// own reads. Only the first copy goes in with AddFirst; the others follow the previous one, which
// keeps them in argument order. The list is filled only if it came in empty, so a second call does
// not append the registers twice.
void LoadLocals(Arena& arena, BasicBlock* block, const RegisterMask& masks, std::vector<Register>& inArguments) {
    bool fill = inArguments.empty();
    int argument = 0;
    INode* previous = nullptr;
    ForEachRegister(masks, [&](Register reg) {
        if (fill) inArguments.push_back(reg);
        Operand* dest = OperandHelper::Register(arena, reg);
        Operand* source = OperandHelper::Argument(arena, argument++);
        Operation* copy = arena.New<Operation>(Instruction::Copy, dest, std::initializer_list<Operand*>{source});
        previous = previous == nullptr ? block->Operations.AddFirst(copy) : block->Operations.AddAfter(previous, copy);
    });
}

// Output arguments are numbered after the inputs: with three inputs, the first two outputs are
// arguments 3 and 4. The copies go in front of the return. RunPass gives its returning blocks the
// same mask, so one register list describes them all.
void StoreLocals(Arena& arena, BasicBlock* block, const RegisterMask& masks, int inArgumentsCount,
                 std::vector<Register>& outArguments) {
    bool fill = outArguments.empty();
    int argument = inArgumentsCount;
    INode* previous = nullptr;
    ForEachRegister(masks, [&](Register reg) {
        if (fill) outArguments.push_back(reg);
        Operand* dest = OperandHelper::Argument(arena, argument++);
        Operand* source = OperandHelper::Register(arena, reg);
        Operation* copy = arena.New<Operation>(Instruction::Copy, dest, std::initializer_list<Operand*>{source});
        previous = previous == nullptr ? block->Operations.AddBefore(block->GetLastOp(), copy)
                                       : block->Operations.AddAfter(previous, copy);
    });
}

} // namespace

RegisterUsage::FunctionRegisterUsage RegisterUsage::RunPass(Arena& arena, const ControlFlowGraph& cfg) {
    const std::vector<BasicBlock*>& blocks = cfg.Blocks;
    std::size_t n = blocks.size();
    // Indexed by BasicBlock::Index, which must therefore lie between 0 and n - 1. commonOutputs
    // holds what every path to the block's start has written, globalOutputs what some path to its
    // end has written, and globalInputs what has to come from the caller.
    std::vector<RegisterMask> localInputs(n), localOutputs(n), commonOutputs(n), globalInputs(n), globalOutputs(n);
    RegisterMask allOutputs;
    RegisterMask allCommonOutputs = RegisterMask::All();

    for (BasicBlock* block : blocks) {
        auto b = static_cast<std::size_t>(block->Index);
        for (INode* node : block->Operations) {
            // Sources are taken before destinations, so an operation that reads and writes R0
            // counts R0 as an input. A read that follows a write in the same block is no input.
            for (int i = 0; i < node->SourcesCount(); i++) {
                Operand* source = node->GetSource(i);
                if (source != nullptr && source->Type == OperandType::Register) {
                    RegisterMask m = GetMask(source->GetRegister());
                    localInputs[b] = localInputs[b] | (m & ~localOutputs[b]);
                }
            }
            for (int i = 0; i < node->DestsCount(); i++) {
                Operand* dest = node->GetDest(i);
                if (dest != nullptr && dest->Type == OperandType::Register) {
                    localOutputs[b] = localOutputs[b] | GetMask(dest->GetRegister());
                }
            }
        }
    }

    bool firstPass = true;
    bool modified;
    do {
        modified = false;
        const std::vector<BasicBlock*>& postOrder = cfg.PostOrderBlocks;
        // Reverse post-order visits predecessors first except across loop back edges, which is why
        // the sweeps repeat. Inputs and outputs only grow, and commonOutputs only shrinks after
        // the first pass, so the loop ends.
        for (auto it = postOrder.rbegin(); it != postOrder.rend(); ++it) {
            BasicBlock* block = *it;
            auto b = static_cast<std::size_t>(block->Index);
            const std::vector<BasicBlock*>& preds = block->Predecessors();
            if (!preds.empty()) {
                auto p = static_cast<std::size_t>(preds[0]->Index);
                RegisterMask common = localOutputs[p] | commonOutputs[p];
                RegisterMask outputs = globalOutputs[p];
                for (std::size_t i = 1; i < preds.size(); i++) {
                    auto q = static_cast<std::size_t>(preds[i]->Index);
                    common = common & (localOutputs[q] | commonOutputs[q]);
                    outputs = outputs | globalOutputs[q];
                }
                // A register written on some incoming paths but not on all is needed from the
                // caller too: on the other paths its old value has to survive to this point.
                globalInputs[b] = globalInputs[b] | (outputs & ~common);
                // commonOutputs starts empty, so intersecting with it in the first pass would
                // leave it empty for good.
                if (!firstPass) common = common & commonOutputs[b];
                if (EndsWithReturn(block)) allCommonOutputs = allCommonOutputs & (common | localOutputs[b]);
                if (common != commonOutputs[b]) {
                    commonOutputs[b] = common;
                    modified = true;
                }
                outputs = outputs | localOutputs[b];
                RegisterMask newOutputs = globalOutputs[b] | outputs;
                if (newOutputs != globalOutputs[b]) {
                    globalOutputs[b] = newOutputs;
                    allOutputs = allOutputs | outputs;
                    modified = true;
                }
            } else if (localOutputs[b] != globalOutputs[b]) {
                globalOutputs[b] = localOutputs[b];
                allOutputs = allOutputs | localOutputs[b];
                modified = true;
            }
        }

        // Needs flow backwards, so this sweep takes successors first.
        for (BasicBlock* block : postOrder) {
            auto b = static_cast<std::size_t>(block->Index);
            RegisterMask inputs = localInputs[b];
            if (block->Next() != nullptr) inputs = inputs | globalInputs[static_cast<std::size_t>(block->Next()->Index)];
            if (block->Branch() != nullptr) {
                inputs = inputs | globalInputs[static_cast<std::size_t>(block->Branch()->Index)];
            }
            // What every path to this block has written cannot come from the caller. The block's
            // own writes are not subtracted here; a successor drops them from its inputs when all
            // paths into it write them.
            inputs = inputs & ~commonOutputs[b];
            RegisterMask newInputs = globalInputs[b] | inputs;
            if (newInputs != globalInputs[b]) {
                globalInputs[b] = newInputs;
                modified = true;
            }
        }
        firstPass = false;
    } while (modified);

    FunctionRegisterUsage usage;
    for (BasicBlock* block : blocks) {
        auto b = static_cast<std::size_t>(block->Index);
        if (block->Predecessors().empty()) {
            // An output that some returning path leaves unwritten is loaded as well. If only one
            // branch writes R5, the other must hand back the caller's R5, and without this load
            // StoreLocals would copy an undefined value. In a single-block function
            // allCommonOutputs is still all ones, so this term adds nothing.
            LoadLocals(arena, block, globalInputs[b] | (allOutputs & ~allCommonOutputs), usage.InArguments);
        }
        if (EndsWithReturn(block)) {
            // Output numbers start at the count of InArguments, so the loads have to be made
            // before this.
            StoreLocals(arena, block, allOutputs, static_cast<int>(usage.InArguments.size()), usage.OutArguments);
        }
    }
    return usage;
}

// Appends the callee's registers in the order of its two lists. With InArguments R4 and
// OutArguments R0 and R1, a call that had only its callee id gets the sources id, R4 and the
// destinations null, R0, R1.
void RegisterUsage::FixupCalls(Arena& arena, std::span<BasicBlock* const> blocks,
                               std::span<const FunctionRegisterUsage> frus) {
    for (BasicBlock* block : blocks) {
        for (INode* node : block->Operations) {
            Operation* operation = node->AsOperation();
            if (operation == nullptr || operation->Inst != Instruction::Call) continue;
            // A call that already has destinations was fixed up before.
            if (operation->DestsCount() != 0) continue;
            Operand* callee = operation->SourcesCount() != 0 ? operation->GetSource(0) : nullptr;
            if (callee == nullptr || callee->Type != OperandType::Constant) {
                throw InvalidOperationException("A call without a constant callee id.");
            }
            if (callee->Value < 0 || static_cast<std::size_t>(callee->Value) >= frus.size()) {
                throw IndexOutOfRangeException("Call to function " + std::to_string(callee->Value) +
                                               ", which does not exist.");
            }
            const FunctionRegisterUsage& usage = frus[static_cast<std::size_t>(callee->Value)];
            for (Register reg : usage.InArguments) {
                Operand* source = OperandHelper::Register(arena, reg);
                operation->AppendSources({source});
            }
            // The null takes index 0, so the registers start at 1. It also marks a call whose
            // callee has no outputs as fixed up, which the test on DestsCount relies on.
            Operand* empty[] = {nullptr};
            operation->AppendDests(empty);
            for (Register reg : usage.OutArguments) {
                Operand* dest[] = {OperandHelper::Register(arena, reg)};
                operation->AppendDests(dest);
            }
        }
    }
}

std::vector<RegisterUsage::FunctionRegisterUsage> RegisterUsage::RunPassAndFixupCalls(
    Arena& arena, std::span<const ControlFlowGraph* const> cfgs) {
    std::size_t n = cfgs.size();
    // Callees of each function, from the constant ids of its calls.
    std::vector<std::vector<int>> callees(n);
    for (std::size_t f = 0; f < n; f++) {
        for (BasicBlock* block : cfgs[f]->Blocks) {
            for (INode* node : block->Operations) {
                const Operation* operation = node->AsOperation();
                if (operation == nullptr || operation->Inst != Instruction::Call) continue;
                const Operand* callee = operation->SourcesCount() != 0 ? operation->GetSource(0) : nullptr;
                if (callee == nullptr || callee->Type != OperandType::Constant) {
                    throw InvalidOperationException("A call without a constant callee id.");
                }
                if (callee->Value < 0 || static_cast<std::size_t>(callee->Value) >= n) {
                    throw IndexOutOfRangeException("Call to function " + std::to_string(callee->Value) +
                                                   ", which does not exist.");
                }
                // RunPass is skipped for function 0 below, so its usage stays empty and a call to
                // it would have no registers to pass.
                if (callee->Value == 0) throw InvalidOperationException("A call to the entry function.");
                callees[f].push_back(callee->Value);
            }
        }
    }

    std::vector<FunctionRegisterUsage> usages(n);
    enum : char { Unvisited, InProgress, Done };
    // InProgress marks the functions on the stack; reaching one again closes a cycle, for which no
    // callee-first order exists. A function called twice is Done by the second time and is
    // skipped.
    std::vector<char> state(n, Unvisited);
    struct Frame {
        std::size_t function;
        std::size_t nextCallee;
    };
    std::vector<Frame> stack;
    // Starting from each unvisited function also covers those that the entry function never
    // reaches.
    for (std::size_t root = 0; root < n; root++) {
        if (state[root] != Unvisited) continue;
        state[root] = InProgress;
        stack.push_back(Frame{root, 0});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.nextCallee < callees[frame.function].size()) {
                // nextCallee is advanced before the push, since push_back may move the frames and
                // leave the reference dangling; the loop then fetches the top anew.
                auto callee = static_cast<std::size_t>(callees[frame.function][frame.nextCallee++]);
                if (state[callee] == InProgress) {
                    throw InvalidOperationException("Recursive call to function " + std::to_string(callee) + ".");
                }
                if (state[callee] == Unvisited) {
                    state[callee] = InProgress;
                    stack.push_back(Frame{callee, 0});
                }
                continue;
            }
            std::size_t f = frame.function;
            stack.pop_back();
            // Every callee is done: its usage is final, so the calls can carry their registers
            // before this function's own reads and writes are collected.
            FixupCalls(arena, cfgs[f]->Blocks, usages);
            if (f != 0) usages[f] = RunPass(arena, *cfgs[f]);
            state[f] = Done;
        }
    }
    return usages;
}

} // namespace Kestrov::Graphics::Shader::Translation
