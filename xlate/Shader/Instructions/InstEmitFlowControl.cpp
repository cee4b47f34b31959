// BRA, BRK, CONT, SYNC, PBK, PCNT, SSY, BRX, CAL, EXIT, RET and KIL.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Common/Failures.h"
#include "Shader/Decoders/Block.h"
#include "Shader/Decoders/DecodedProgram.h"
#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstEmitAluHelper.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/TranslatorContext.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

using namespace Decoders;
using namespace InstEmitHelper;
using namespace InstEmitAluHelper;
using IntermediateRepresentation::OperandType;
using Translation::EmitterContext;

namespace {

// A guard with this index adds no test to a branch.
constexpr int PredicateTrue = 7;
// With this code the condition flags are not consulted.
constexpr int ConditionAlways = 15;

// Turns a missing current block into an exception, so the emitters below can use the reference
// without a null test.
Block& CurrentBlock(EmitterContext& context) {
    if (context.CurrBlock == nullptr) throw InvalidOperationException("No current block.");
    return *context.CurrBlock;
}

// A branch to the block at address under the instruction's guard predicate and condition-code
// test; a branch to the next instruction is dropped.
void EmitBranch(EmitterContext& context, uint64_t address) {
    const InstOp& op = context.CurrOp;
    // With the branch at 0x100 and the target at 0x108, the taken and untaken paths meet at the
    // same place, so even a conditional branch needs no code.
    if (address == op.Address + 8) return;
    Operand* label = context.EnsureBlockLabel(address).Label;
    // The guard sits in the raw encoding: bits 16 to 18 hold the predicate index, bit 19 inverts
    // it, and bits 0 to 4 hold the condition code.
    int predIndex = static_cast<int>((op.Encoding >> 16) & 7);
    bool predInv = ((op.Encoding >> 19) & 1) != 0;
    int cond = static_cast<int>(op.Encoding & 0x1F);
    Operand* pred = Register(context, predIndex, RegisterType::Predicate);
    // Without a flag test the guard alone decides, and inversion costs nothing because the
    // opposite branch operation is used.
    if (cond == ConditionAlways) {
        if (predIndex == PredicateTrue) {
            context.Branch(label);
        } else if (predInv) {
            context.BranchIfFalse(label, pred);
        } else {
            context.BranchIfTrue(label, pred);
        }
        return;
    }
    Operand* condition = GetCondition(context, static_cast<Ccc>(cond), -1);
    if (predIndex != PredicateTrue) {
        // The guard is about to be ANDed with the flag condition, so here the inversion has to be
        // a value of its own. The branch is taken only when both hold.
        if (predInv) pred = context.BitwiseNot(pred);
        condition = context.BitwiseAnd(pred, condition);
    }
    context.BranchIfTrue(label, condition);
}

// Jumps to the address set up by an earlier push instruction. SyncTargets lists the pushes that
// may apply to this block. When there are several, a local written by EmitPbkPcntSsy tells at run
// time which one was executed.
void EmitBrkContSync(EmitterContext& context) {
    Block& block = CurrentBlock(context);
    // A single candidate is known at translation time, so no local is read and EmitBranch can
    // apply the guard and drop a jump to the next instruction.
    if (block.SyncTargets.Count() == 1) {
        const SyncTarget& target = block.SyncTargets.begin()->second;
        EmitBranch(context, target.PushOpInfo->Op.GetAbsoluteAddress());
        return;
    }
    for (const auto& [pushAddress, target] : block.SyncTargets) {
        // The destination is the address encoded in the push instruction, not the address of the
        // push itself, which is the key of the map.
        Operand* label = context.EnsureBlockLabel(target.PushOpInfo->Op.GetAbsoluteAddress()).Label;
        // The local belongs to this pairing of push and consuming block. A push that has no entry
        // for the block is inconsistent analysis data and throws.
        Operand* local = target.PushOpInfo->FindConsumer(&block);
        if (local == nullptr) throw KeyNotFoundException();
        // If two pushes have ids 0 and 1 and execution passed through the second, the local holds
        // 1, so the first comparison fails and the second one branches.
        Operand* matches = context.ICompareEqual(local, Const(context, target.PushOpId));
        context.BranchIfTrue(label, matches);
    }
}

// A push emits no jump and keeps no run-time stack. It stores a constant id in the local of each
// block that may consume it, and EmitBrkContSync compares against that id later.
void EmitPbkPcntSsy(EmitterContext& context) {
    Block& block = CurrentBlock(context);
    uint64_t address = context.CurrOp.Address;
    // The push is matched by its own address, since one block can hold several of them.
    auto found = std::find_if(block.PushOps.begin(), block.PushOps.end(),
                              [&](const PushOpInfo* info) { return info->Op.Address == address; });
    if (found == block.PushOps.end()) throw InvalidOperationException("Sequence contains no matching element");
    for (const auto& [consumer, local] : (*found)->Consumers) {
        // The id is read from the consumer's table, so both sides agree on it. It must not be
        // assumed equal across consumers, because each has its own table.
        const SyncTarget& target = consumer->SyncTargets.At(address);
        context.Copy(local, Const(context, target.PushOpId));
    }
}

} // namespace

void Bra(EmitterContext& context) {
    (void)context.GetOp<InstBra>();
    Block& block = CurrentBlock(context);
    if (block.Successors.empty()) throw InvalidOperationException("Sequence contains no elements");
    // The destination comes from the block graph, not from the encoding, so this relies on the
    // branch target being the last successor.
    EmitBranch(context, block.Successors.back()->Address);
}

void Brk(EmitterContext& context) {
    (void)context.GetOp<InstBrk>();
    // BRK, CONT and SYNC need no separate handling, because the pushes that matter to the block
    // are already collected in SyncTargets.
    EmitBrkContSync(context);
}

void Cont(EmitterContext& context) {
    (void)context.GetOp<InstCont>();
    EmitBrkContSync(context);
}

void Sync(EmitterContext& context) {
    (void)context.GetOp<InstSync>();
    EmitBrkContSync(context);
}

void Pbk(EmitterContext& context) {
    (void)context.GetOp<InstPbk>();
    // PBK, PCNT and SSY differ in nothing that matters here: each one records its id for its
    // consumers.
    EmitPbkPcntSsy(context);
}

void Pcnt(EmitterContext& context) {
    (void)context.GetOp<InstPcnt>();
    EmitPbkPcntSsy(context);
}

void Ssy(EmitterContext& context) {
    (void)context.GetOp<InstSsy>();
    EmitPbkPcntSsy(context);
}

// Turns an indirect jump into tests against the known successor addresses. Depending on the block
// graph, the tests are either recorded on the target labels or emitted here one after another.
void Brx(EmitterContext& context) {
    auto op = context.GetOp<InstBrx>();
    Block& block = CurrentBlock(context);
    // When the block has a next block, that one is the first successor. It is left out because it
    // is the fall-through path and not a jump table entry.
    std::size_t first = block.HasNext() ? 1 : 0;
    std::vector<Block*> targets;
    for (std::size_t i = first; i < block.Successors.size(); i++) targets.push_back(block.Successors[i]);
    // Without its jump table the branch would fall through to the next instruction.
    if (targets.empty()) {
        throw NotImplementedException(
            fmt::format("Failed to find targets for BRX instruction at 0x{:X}.", context.CurrOp.Address));
    }
    uint64_t base = context.CurrOp.GetAbsoluteAddress();
    Operand* srcA = GetReg(context, op.SrcA());
    // The run-time address is the register plus the encoded base, in 32 bits. Target addresses are
    // cut to 32 bits in the same way before they are compared.
    Operand* address = context.IAdd(srcA, Const(context, static_cast<int32_t>(static_cast<uint32_t>(base))));

    // Sorting puts repeated table entries side by side, so both forms below can drop duplicates by
    // looking at a neighbour. It also puts the lowest target at index 0, where both forms rely on
    // it.
    std::stable_sort(targets.begin(), targets.end(),
                     [](const Block* a, const Block* b) { return a->Address < b->Address; });
    // The chain needs every target but the highest to be entered from the BRX alone and to lie
    // after it; otherwise compare against each target in turn.
    bool chain = true;
    for (std::size_t i = 0; i + 1 < targets.size(); i++) {
        // One predecessor is the BRX itself, so two or more mean that other code can enter the
        // target. Such code would meet a test that belongs to this jump.
        if (targets[i]->Predecessors.size() >= 2 || targets[i]->Address <= block.Address) {
            chain = false;
            break;
        }
    }

    if (chain) {
        const Block* previous = targets[0];
        for (std::size_t i = 1; i < targets.size(); i++) {
            // For targets 0x100, 0x140, 0x140 and 0x180, the label at 0x100 links to 0x140 and the
            // one at 0x140 links to 0x180. The repeat is skipped and the last label gets no link
            // from this loop.
            if (targets[i]->Address == previous->Address) continue;
            EmitterContext::BlockLabel& link = context.EnsureBlockLabel(previous->Address);
            link.BrxAddress = address;
            link.BrxNextTarget = targets[i]->Address;
            link.BrxTargetId = static_cast<int>(static_cast<uint32_t>(previous->Address));
            previous = targets[i];
        }
        // Entry is at the lowest target, and the links lead upwards from there.
        context.Branch(context.EnsureBlockLabel(targets[0]->Address).Label);
        return;
    }

    // The start value matches no real target address, so the first comparison is not mistaken for
    // a duplicate.
    uint64_t lastAddress = UINT64_MAX;
    // Runs from the last index down to 1 and leaves index 0 out: with three targets it visits 2
    // and then 1.
    for (std::size_t i = targets.size(); i-- > 1;) {
        uint64_t targetAddress = targets[i]->Address;
        if (targetAddress != lastAddress) {
            Operand* label = context.EnsureBlockLabel(targetAddress).Label;
            Operand* targetId = Const(context, static_cast<int32_t>(static_cast<uint32_t>(targetAddress)));
            Operand* matches = context.ICompareEqual(address, targetId);
            context.BranchIfTrue(label, matches);
        }
        lastAddress = targetAddress;
    }
    // The lowest target is reached without a test, so an address that matched none of the others
    // also lands here.
    context.Branch(context.EnsureBlockLabel(targets[0]->Address).Label);
}

void Cal(EmitterContext& context) {
    (void)context.GetOp<InstCal>();
    if (context.Program == nullptr) throw InvalidOperationException("No decoded program.");
    // The callee is found by its entry address, and an address with no decoded function throws.
    // Its kind then decides whether a real call, an interlock operation or nothing is emitted.
    DecodedFunction* function = context.Program->GetFunctionByAddress(context.CurrOp.GetAbsoluteAddress());
    if (function == nullptr) throw KeyNotFoundException();
    switch (function->Kind) {
    case FunctionKind::Ordinary: {
        // The call names its callee by function id, passed as a constant operand, and has no
        // destination operand.
        Operand* id = Const(context, function->Id);
        Operand* sources[] = {id};
        auto* call = context.GetArena().New<IntermediateRepresentation::Operation>(
            IntermediateRepresentation::Instruction::Call, nullptr,
            IntermediateRepresentation::Operation::Operands(sources));
        context.AddOperation(call);
        break;
    }
    case FunctionKind::InterlockBegin: {
        auto* begin = context.GetArena().New<IntermediateRepresentation::Operation>(
            IntermediateRepresentation::Instruction::FSIBegin, nullptr,
            IntermediateRepresentation::Operation::Operands());
        context.AddOperation(begin);
        break;
    }
    case FunctionKind::InterlockEnd: {
        auto* end = context.GetArena().New<IntermediateRepresentation::Operation>(
            IntermediateRepresentation::Instruction::FSIEnd, nullptr,
            IntermediateRepresentation::Operation::Operands());
        context.AddOperation(end);
        break;
    }
    // Calls to functions of the remaining kinds emit nothing.
    default: break;
    }
}

void Exit(EmitterContext& context) {
    auto op = context.GetOp<InstExit>();
    // EXIT emits nothing in a called function, unlike RET, which returns from it.
    if (context.IsNonMain) return;
    int cond = static_cast<int>(op.Ccc());
    if (cond == ConditionAlways) {
        // PrepareForReturn has to run before the return, and its result decides whether a return
        // is emitted at all.
        if (context.PrepareForReturn()) context.Return();
        return;
    }
    Operand* condition = GetCondition(context, op.Ccc(), 0);
    // A condition already known to be false means the exit cannot happen, so neither a label nor a
    // branch is created.
    if (condition->Type == OperandType::Constant && condition->Value == 0) return;
    Operand* skip = context.Label();
    // The branch jumps over the exit when the condition fails, which keeps the return preparation
    // on the exiting path only.
    context.BranchIfFalse(skip, condition);
    if (context.PrepareForReturn()) context.Return();
    context.MarkLabel(skip);
}

// Compiled code returns early from the main function with a RET whose pushed return address
// (PRET) is the program's EXIT, so it ends the invocation the way EXIT does, epilogue included.
void Ret(EmitterContext& context) {
    (void)context.GetOp<InstRet>();
    if (context.IsNonMain) {
        // A called function goes back to its caller, so the preparation for ending the shader is
        // left out.
        context.Return();
        return;
    }
    if (context.PrepareForReturn()) context.Return();
}

// Only a fragment can be discarded. In the other stages KIL ends the thread, which the main
// function does as EXIT does; a called function has no way to end the invocation.
void Kil(EmitterContext& context) {
    (void)context.GetOp<InstKil>();
    // Without a translator context the stage cannot be read, so the instruction is treated as a
    // discard.
    if (context.TranslatorContext == nullptr) {
        context.Discard();
        return;
    }
    ShaderStage stage = context.TranslatorContext->Definitions.Stage;
    if (stage == ShaderStage::Fragment) {
        context.Discard();
        return;
    }
    if (context.IsNonMain) {
        throw InvalidOperationException(
            fmt::format("Instruction KIL in a called function is not valid in a {} shader.", NameOf(stage)));
    }
    if (context.PrepareForReturn()) context.Return();
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
