// FSWZADD, SHFL and VOTE: operations across the lanes of a warp.
//
// A Maxwell warp has 32 lanes; a host subgroup may have more. Votes and ballots on such a host
// work on the 32-bit ballot word of the lane's own group of 32, so that each group behaves as one
// warp.
#include <string>

#include "Shader/IGpuAccessor.h"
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
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::StorageKind;
using Translation::EmitterContext;

namespace {

constexpr int ShuffleIndex = 0;
constexpr int ShuffleUp = 1;
constexpr int ShuffleDown = 2;
constexpr int RegisterZero = 255;
constexpr int PredicateTrue = 7;

// The job's host subgroup size; a bare context (helper bodies, tests) assumes a warp-sized one.
int HostSubgroupSize(EmitterContext& context) {
    if (context.TranslatorContext == nullptr) return 32;
    return context.TranslatorContext->GpuAccessor.QueryHostSubgroupSize();
}

// The 32-bit ballot word of the lane's own group of 32.
Operand* EmitBallot(EmitterContext& context, Operand* predicate) {
    int subgroupSize = HostSubgroupSize(context);
    if (subgroupSize <= 32) return context.Ballot(predicate, 0);

    if (subgroupSize == 64) {
        Operand* lane = context.Load(StorageKind::Input, IoVariable::SubgroupLaneId);
        Operand* low = context.Ballot(predicate, 0);
        Operand* high = context.Ballot(predicate, 1);
        Operand* upperHalf = context.BitwiseAnd(lane, Const(context, 32));
        return context.ConditionalSelect(upperHalf, high, low);
    }

    Operand* lane = context.Load(StorageKind::Input, IoVariable::SubgroupLaneId);
    Operand* group = context.ShiftRightU32(lane, Const(context, 5));
    Operand* result = context.Ballot(predicate, 0);
    for (int word = 1; word < 4; word++) {
        Operand* isGroup = context.ICompareEqual(group, Const(context, word));
        Operand* ballot = context.Ballot(predicate, word);
        result = context.ConditionalSelect(isGroup, ballot, result);
    }
    return result;
}

// The vote's result, or none for the mode without a member (3).
Operand* EmitVote(EmitterContext& context, VoteMode mode, Operand* predicate) {
    if (HostSubgroupSize(context) <= 32) {
        switch (mode) {
        case VoteMode::All: return context.VoteAll(predicate);
        case VoteMode::Any: return context.VoteAny(predicate);
        case VoteMode::Eq: return context.VoteAllEqual(predicate);
        default: return nullptr;
        }
    }

    Operand* ballot = EmitBallot(context, predicate);
    // Every active lane of the group voted true: the ballot equals the ballot of true.
    auto allTrue = [&]() {
        Operand* everyone = EmitBallot(context, Const(context, -1));
        return context.ICompareEqual(ballot, everyone);
    };
    switch (mode) {
    case VoteMode::All: return allTrue();
    case VoteMode::Any: return context.ICompareNotEqual(ballot, Const(context, 0));
    case VoteMode::Eq: {
        Operand* all = allTrue();
        Operand* none = context.ICompareEqual(ballot, Const(context, 0));
        return context.BitwiseOr(all, none);
    }
    default: return nullptr;
    }
}

} // namespace

void Fswzadd(EmitterContext& context) {
    auto op = context.GetOp<InstFswzadd>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    Operand* res = context.FPSwizzleAdd(srcA, srcB, op.Imm8());
    context.Copy(GetReg(context, op.Dest()), res);
    if (op.WriteCC()) {
        // The flags test the register as written, so a write to RZ tests 0.
        Operand* written = GetReg(context, op.Dest());
        Operand* zero = Const(context, 0);
        Operand* isZero = context.FPCompareEqual(written, zero, Instruction::FP32);
        SetFlag(context, 0, isZero);
        Operand* isNegative = context.FPCompareLess(written, zero, Instruction::FP32);
        SetFlag(context, 1, isNegative);
    }
}

void Shfl(EmitterContext& context) {
    auto op = context.GetOp<InstShfl>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = op.BFixShfl() ? Const(context, op.Imm5()) : GetReg(context, op.SrcB());
    Operand* srcC = op.CFixShfl() ? Const(context, op.Imm13()) : GetReg(context, op.SrcC());
    EmitterContext::OperandPair result;
    switch (op.ShflMode()) {
    case ShuffleIndex: result = context.Shuffle(srcA, srcB, srcC); break;
    case ShuffleUp: result = context.ShuffleUp(srcA, srcB, srcC); break;
    case ShuffleDown: result = context.ShuffleDown(srcA, srcB, srcC); break;
    default: result = context.ShuffleXor(srcA, srcB, srcC); break;
    }
    context.Copy(GetReg(context, op.Dest()), result.first);
    SetPredicate(context, result.second, op.DestPred());
}

void Vote(EmitterContext& context) {
    auto op = context.GetOp<InstVote>();
    Operand* predicate = GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    // The ballot takes the predicate as it was before the vote wrote it.
    bool rewritten = op.SrcPred() == op.DestPred() && op.SrcPred() != PredicateTrue && op.Dest() != RegisterZero;
    if (rewritten) predicate = context.Copy(predicate);
    Operand* result = EmitVote(context, op.VoteMode(), predicate);
    if (result != nullptr) {
        SetPredicate(context, result, op.DestPred());
    } else if (op.DestPred() != PredicateTrue) {
        // The ballot does not depend on the mode; only a predicate written by it would be unknown.
        InvalidEncoding(context, "Invalid vote operation: " + std::to_string(static_cast<int>(op.VoteMode())));
    }
    if (op.Dest() != RegisterZero) {
        Operand* ballot = EmitBallot(context, predicate);
        context.Copy(GetReg(context, op.Dest()), ballot);
    }
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
