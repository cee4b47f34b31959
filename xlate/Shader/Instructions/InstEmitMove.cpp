// MOV, MOV32I, SEL, R2P, P2R and S2R.
#include <string>

#include "Shader/InputTopology.h"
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
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::StorageKind;
using Translation::EmitterContext;

namespace {

// Predicate i, or flag i when ccpr (zero, negative, carry, overflow).
Operand* PredicateOrFlag(EmitterContext& context, int index, bool ccpr) {
    // Both EmitR2p and EmitP2r go through this choice. EmitR2p uses the operand as source and as
    // destination, EmitP2r only as source.
    return ccpr ? GetFlag(context, index) : Register(context, index, RegisterType::Predicate);
}

// Gives predicate or flag i the bit shift + i of value where mask bit i is set, and leaves the
// others as they were. With value 0x0500, byte 1 and mask 0x3, predicate 0 takes bit 8 and becomes
// true, predicate 1 takes bit 9 and becomes false, and predicates 2 to 6 keep their values.
void EmitR2p(EmitterContext& context, Operand* value, Operand* mask, ByteSel byteSelection, bool ccpr) {
    // Predicate 7 is the constant true, so only 0 to 6 can be written.
    int count = ccpr ? 4 : 7;
    int shift = static_cast<int>(byteSelection) * 8;
    for (int i = 0; i < count; i++) {
        // The mask is tested from bit 0 whichever byte is selected; only the value bits move with
        // shift.
        Operand* maskBit = context.BitwiseAnd(mask, Const(context, 1 << i));
        Operand* selected = context.ICompareNotEqual(maskBit, Const(context, 0));
        Operand* valueBit = context.BitwiseAnd(value, Const(context, static_cast<int32_t>(1u << (shift + i))));
        Operand* bit = context.ICompareNotEqual(valueBit, Const(context, 0));
        Operand* target = PredicateOrFlag(context, i, ccpr);
        // An unselected target is written back with its own current value, so the mask can be a
        // run-time register and no branch is needed.
        Operand* res = context.ConditionalSelect(selected, bit, target);
        context.Copy(PredicateOrFlag(context, i, ccpr), res);
    }
}

// Replaces the masked bits of one byte of value with predicates or flags and writes the whole word
// to rd. With value 0xAABBCCDD, byte 1, mask 0xFF and only predicates 0 and 2 true, packed is
// 0x0500, kept is 0xAABB00DD and the result is 0xAABB05DD.
void EmitP2r(EmitterContext& context, Operand* value, int rd, Operand* mask, ByteSel byteSelection, bool ccpr) {
    int count = ccpr ? 4 : 7;
    int shift = static_cast<int>(byteSelection) * 8;
    // Without this trim, mask bits above 7 would be shifted into the bytes above the selected one
    // and clear them.
    Operand* maskByte = context.BitwiseAnd(mask, Const(context, 0xFF));
    Operand* packed = Const(context, 0);
    // Packed bits from count upwards stay 0, so a mask bit that selects such a position clears it
    // in the result: bit 7 of the byte for predicates, bits 4 to 7 for flags.
    for (int i = 0; i < count; i++) {
        Operand* pred = PredicateOrFlag(context, i, ccpr);
        Operand* bit =
            context.ConditionalSelect(pred, Const(context, static_cast<int32_t>(1u << (i + shift))), Const(context, 0));
        packed = context.BitwiseOr(packed, bit);
    }
    Operand* shiftedMask = context.ShiftLeft(maskByte, Const(context, shift));
    Operand* keepMask = context.BitwiseNot(shiftedMask);
    Operand* kept = context.BitwiseAnd(value, keepMask);
    // Drops the predicates that the mask does not select; otherwise a true one would be ORed over
    // a bit that kept holds from value.
    Operand* inserted = context.BitwiseAnd(packed, shiftedMask);
    Operand* res = context.BitwiseOr(kept, inserted);
    SetDest(context, res, rd, false);
}

// Without a translator context the size counts as 32, which sends both callers down their plain
// path with no folding of lanes.
int HostSubgroupSize(EmitterContext& context) {
    return context.TranslatorContext != nullptr ? context.TranslatorContext->GpuAccessor.QueryHostSubgroupSize() : 32;
}

// Folds the host lane number into a group of 32, so that on a 64-lane host lane 37 reads as 5.
// EmitLoadSubgroupMask must pick its word by the same grouping, or id and mask would disagree.
Operand* EmitLoadSubgroupLaneId(EmitterContext& context) {
    Operand* laneId = context.Load(StorageKind::Input, IoVariable::SubgroupLaneId);
    if (HostSubgroupSize(context) <= 32) return laneId;
    return context.BitwiseAnd(laneId, Const(context, 31));
}

// The 32-lane mask word of this lane's group of 32 within the host's wider mask.
Operand* EmitLoadSubgroupMask(EmitterContext& context, IoVariable variable) {
    int subgroupSize = HostSubgroupSize(context);
    // With at most 32 lanes the whole mask fits in word 0, so the lane id is not needed.
    if (subgroupSize <= 32) return context.Load(StorageKind::Input, variable, Const(context, 0));
    if (subgroupSize == 64) {
        Operand* laneId = context.Load(StorageKind::Input, IoVariable::SubgroupLaneId);
        // Bit 5 of the lane id tells the upper half from the lower, and the masked value is itself
        // the select condition: 32 for lane 40 picks word 1, 0 for lane 9 picks word 0.
        Operand* upper = context.BitwiseAnd(laneId, Const(context, 32));
        Operand* word1 = context.Load(StorageKind::Input, variable, Const(context, 1));
        Operand* word0 = context.Load(StorageKind::Input, variable, Const(context, 0));
        return context.ConditionalSelect(upper, word1, word0);
    }
    Operand* laneId = context.Load(StorageKind::Input, IoVariable::SubgroupLaneId);
    // Dividing by 32 gives the word index: lane 70 is in group 2.
    Operand* group = context.ShiftRightU32(laneId, Const(context, 5));
    // Word 0 is the starting value, so group 0 needs no comparison of its own.
    Operand* res = context.Load(StorageKind::Input, variable, Const(context, 0));
    // Four words cover a host subgroup of up to 128 lanes. At most one k equals the group, so the
    // order of the selects does not matter.
    for (int k = 1; k < 4; k++) {
        Operand* isGroup = context.ICompareEqual(group, Const(context, k));
        Operand* word = context.Load(StorageKind::Input, variable, Const(context, k));
        res = context.ConditionalSelect(isGroup, word, res);
    }
    return res;
}

Operand* LoadComponent(EmitterContext& context, IoVariable variable, int component) {
    return context.Load(StorageKind::Input, variable, Const(context, component));
}

// Places the vertex count in bits 16 and up, with the low 16 bits 0: a count of 3 gives 0x30000.
// Stages without such a count, and a missing translator context, give 0.
Operand* PatchVertexCount(EmitterContext& context) {
    if (context.TranslatorContext == nullptr) return Const(context, 0);
    const Translation::ShaderDefinitions& definitions = context.TranslatorContext->Definitions;
    switch (definitions.Stage) {
    case ShaderStage::TessellationControl:
    case ShaderStage::TessellationEvaluation: {
        // In the tessellation stages the count is an input read when the shader runs, so the shift
        // has to be emitted as well.
        Operand* vertices = context.Load(StorageKind::Input, IoVariable::PatchVertices);
        return context.ShiftLeft(vertices, Const(context, 16));
    }
    case ShaderStage::Vertex:
    case ShaderStage::Geometry: {
        // Here the count follows from the input topology known during translation, so the result
        // is a plain constant.
        int count = InputTopologyExtensions::InputVertexCount(definitions.InputTopology());
        return Const(context, count << 16);
    }
    default: return Const(context, 0);
    }
}

// The invocation id exists only where a primitive or patch has several invocations, and the
// thread and work-group ids only where there is a work group; elsewhere the shader is the sole
// invocation of its work and they read as 0. Loading them there would name a built-in that the
// stage does not have.
bool HasInvocationId(EmitterContext& context) {
    // With no translator context the stage is unknown, and the input is taken to exist.
    if (context.TranslatorContext == nullptr) return true;
    ShaderStage stage = context.TranslatorContext->Definitions.Stage;
    return stage == ShaderStage::TessellationControl || stage == ShaderStage::Geometry;
}

bool HasWorkGroup(EmitterContext& context) {
    // VtgAsCompute is tested ahead of the stage, because such a shader counts as having a work
    // group whatever stage its definitions name.
    if (context.TranslatorContext == nullptr || context.VtgAsCompute) return true;
    return context.TranslatorContext->Definitions.Stage == ShaderStage::Compute;
}

// The choice is made during translation, so a stage without a work group gets a constant and no
// load is emitted.
Operand* WorkGroupComponent(EmitterContext& context, IoVariable variable, int component) {
    return HasWorkGroup(context) ? LoadComponent(context, variable, component) : Const(context, 0);
}

// Builds the value for one S2R. The register number is fixed in the instruction, so the switch
// runs during translation and only the chosen case adds code to the shader.
Operand* SpecialRegister(EmitterContext& context, int sreg) {
    switch (sreg) {
    case 0: return EmitLoadSubgroupLaneId(context);
    case 17: return HasInvocationId(context) ? context.Load(StorageKind::Input, IoVariable::InvocationId)
                                             : Const(context, 0);
    // A float constant: its bit pattern is 0x3F800000, not the integer 1.
    case 18: return context.ConstantFloat(1.0f);
    case 19: {
        // Unlike the invocation and work-group checks, a missing translator context counts here as
        // not having the input, so the result is 0.
        bool fragment = context.TranslatorContext != nullptr &&
                        context.TranslatorContext->Definitions.Stage == ShaderStage::Fragment;
        return fragment ? context.Load(StorageKind::Input, IoVariable::ThreadKill) : Const(context, 0);
    }
    case 29: return PatchVertexCount(context);
    case 32: {
        // One check covers all three loads, so the shifts and ORs are not built over zeros either.
        if (!HasWorkGroup(context)) return Const(context, 0);
        Operand* x = LoadComponent(context, IoVariable::ThreadId, 0);
        Operand* y = LoadComponent(context, IoVariable::ThreadId, 1);
        Operand* z = LoadComponent(context, IoVariable::ThreadId, 2);
        // Packs x from bit 0, y from bit 16 and z from bit 26: x 5, y 3, z 1 give 0x04030005.
        // Nothing is masked, so the fields stay apart only while x is below 65536 and y below
        // 1024.
        Operand* yShifted = context.ShiftLeft(y, Const(context, 16));
        Operand* xy = context.BitwiseOr(x, yShifted);
        Operand* zShifted = context.ShiftLeft(z, Const(context, 26));
        return context.BitwiseOr(xy, zShifted);
    }
    case 33: return WorkGroupComponent(context, IoVariable::ThreadId, 0);
    case 34: return WorkGroupComponent(context, IoVariable::ThreadId, 1);
    case 35: return WorkGroupComponent(context, IoVariable::ThreadId, 2);
    case 37: return WorkGroupComponent(context, IoVariable::CtaId, 0);
    case 38: return WorkGroupComponent(context, IoVariable::CtaId, 1);
    case 39: return WorkGroupComponent(context, IoVariable::CtaId, 2);
    // These five masks share the folding to 32 lanes, so they match the lane id returned for
    // register 0.
    case 56: return EmitLoadSubgroupMask(context, IoVariable::SubgroupEqMask);
    case 57: return EmitLoadSubgroupMask(context, IoVariable::SubgroupLtMask);
    case 58: return EmitLoadSubgroupMask(context, IoVariable::SubgroupLeMask);
    case 59: return EmitLoadSubgroupMask(context, IoVariable::SubgroupGtMask);
    case 60: return EmitLoadSubgroupMask(context, IoVariable::SubgroupGeMask);
    // Clocks, machine and memory window registers and the rest have no equivalent here: a 0 in
    // their place would be a wrong value reported as translated.
    default: NotSupported(context, "S2R of special register " + std::to_string(sreg));
    }
}

} // namespace

void MovR(EmitterContext& context) {
    auto op = context.GetOp<InstMovR>();
    SetDest(context, GetReg(context, op.SrcB()), op.Dest(), false);
}

void MovI(EmitterContext& context) {
    auto op = context.GetOp<InstMovI>();
    SetDest(context, GetImmU(context, op.Imm20()), op.Dest(), false);
}

void MovC(EmitterContext& context) {
    auto op = context.GetOp<InstMovC>();
    SetDest(context, GetCbuf(context, op.CbufSlot(), op.CbufOffset()), op.Dest(), false);
}

void Mov32i(EmitterContext& context) {
    auto op = context.GetOp<InstMov32i>();
    SetDest(context, GetImm32(context, op.Imm32()), op.Dest(), false);
}

// A true predicate picks srcA, a false one srcB, and SrcPredInv swaps the two. SelI and SelC
// differ only in where srcB comes from.
void SelR(EmitterContext& context) {
    auto op = context.GetOp<InstSelR>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetReg(context, op.SrcB());
    Operand* pred = GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    Operand* res = context.ConditionalSelect(pred, srcA, srcB);
    SetDest(context, res, op.Dest(), false);
}

void SelI(EmitterContext& context) {
    auto op = context.GetOp<InstSelI>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetImm(context, op.Imm20());
    Operand* pred = GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    Operand* res = context.ConditionalSelect(pred, srcA, srcB);
    SetDest(context, res, op.Dest(), false);
}

void SelC(EmitterContext& context) {
    auto op = context.GetOp<InstSelC>();
    Operand* srcA = GetReg(context, op.SrcA());
    Operand* srcB = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    Operand* pred = GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    Operand* res = context.ConditionalSelect(pred, srcA, srcB);
    SetDest(context, res, op.Dest(), false);
}

// SrcA holds the bits and SrcB the mask. There is no SetDest, since the results go to predicates
// or flags.
void R2pR(EmitterContext& context) {
    auto op = context.GetOp<InstR2pR>();
    Operand* value = GetReg(context, op.SrcA());
    Operand* mask = GetReg(context, op.SrcB());
    EmitR2p(context, value, mask, op.ByteSel(), op.Ccpr());
}

void R2pI(EmitterContext& context) {
    auto op = context.GetOp<InstR2pI>();
    Operand* value = GetReg(context, op.SrcA());
    // EmitR2p tests only the low 7 bits of the mask, or 4 for flags, so the upper bits of the
    // immediate have no effect.
    Operand* mask = GetImm(context, op.Imm20());
    EmitR2p(context, value, mask, op.ByteSel(), op.Ccpr());
}

void R2pC(EmitterContext& context) {
    auto op = context.GetOp<InstR2pC>();
    Operand* value = GetReg(context, op.SrcA());
    Operand* mask = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitR2p(context, value, mask, op.ByteSel(), op.Ccpr());
}

// SrcA supplies the bits that are not replaced, so Dest may be another register and still receives
// a full word.
void P2rR(EmitterContext& context) {
    auto op = context.GetOp<InstP2rR>();
    Operand* value = GetReg(context, op.SrcA());
    Operand* mask = GetReg(context, op.SrcB());
    EmitP2r(context, value, op.Dest(), mask, op.ByteSel(), op.Ccpr());
}

void P2rI(EmitterContext& context) {
    auto op = context.GetOp<InstP2rI>();
    Operand* value = GetReg(context, op.SrcA());
    Operand* mask = GetImmU(context, op.Imm20());
    EmitP2r(context, value, op.Dest(), mask, op.ByteSel(), op.Ccpr());
}

void P2rC(EmitterContext& context) {
    auto op = context.GetOp<InstP2rC>();
    Operand* value = GetReg(context, op.SrcA());
    Operand* mask = GetCbuf(context, op.CbufSlot(), op.CbufOffset());
    EmitP2r(context, value, op.Dest(), mask, op.ByteSel(), op.Ccpr());
}

void S2r(EmitterContext& context) {
    auto op = context.GetOp<InstS2r>();
    Operand* value = SpecialRegister(context, static_cast<int>(op.SReg()));
    SetDest(context, value, op.Dest(), false);
}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
