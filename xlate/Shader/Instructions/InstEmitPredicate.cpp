// PSET and PSETP.
#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstEmitAluHelper.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/Translation/EmitterContext.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

using namespace Decoders;
using namespace InstEmitHelper;
using namespace InstEmitAluHelper;
using Translation::EmitterContext;

// Evaluates (A BoolOp B) Bop C, where each predicate is read together with its Inv flag, and
// writes the outcome to a general register.
void Pset(EmitterContext& context) {
    auto op = context.GetOp<InstPset>();
    Operand* srcA = GetPredicate(context, op.SrcAPred(), op.SrcAPredInv());
    Operand* srcB = GetPredicate(context, op.Src1Pred(), op.Src1PredInv());
    Operand* srcC = GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    Operand* res = GetPredLogicalOp(context, op.BoolOp(), srcA, srcB);
    res = GetPredLogicalOp(context, op.Bop(), res, srcC);
    // With BVal a true result becomes the bits of 1.0f and a false one 0, which is also the bit
    // pattern of 0.0f.
    if (op.BVal()) res = context.ConditionalSelect(res, context.ConstantFloat(1.0f), Const(context, 0));
    SetDest(context, res, op.Dest(), false);
}

void Psetp(EmitterContext& context) {
    auto op = context.GetOp<InstPsetp>();
    Operand* srcA = GetPredicate(context, op.SrcAPred(), op.SrcAPredInv());
    Operand* srcB = GetPredicate(context, op.Src1Pred(), op.Src1PredInv());
    Operand* res = GetPredLogicalOp(context, op.BoolOp(), srcA, srcB);
    // The inversion covers A BoolOp B alone and comes before C is combined, so the second result
    // is not the inverse of the first. With A BoolOp B true, C false and Bop an AND, both results
    // are false.
    Operand* notRes = context.BitwiseNot(res);
    Operand* srcC = GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    Operand* first = GetPredLogicalOp(context, op.Bop(), res, srcC);
    SetPredicate(context, first, op.DestPred());
    Operand* second = GetPredLogicalOp(context, op.Bop(), notRes, srcC);
    SetPredicate(context, second, op.DestPredInv());
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
