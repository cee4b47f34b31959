// BAR, MEMBAR and DEPBAR.
#include <string>

#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstEmitAluHelper.h"
#include "Shader/Instructions/InstViews.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/EmitterContext.h"

namespace Kestrov::Graphics::Shader::Instructions::InstEmit {

using namespace Decoders;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::Operation;
using Translation::EmitterContext;

namespace {

void AppendWithoutOperands(EmitterContext& context, Instruction inst) {
    context.AddOperation(context.GetArena().New<Operation>(inst, nullptr, Operation::Operands()));
}

std::string BarOpName(BarOp op) {
    switch (op) {
    case BarOp::Sync: return "Sync";
    case BarOp::Arv: return "Arv";
    case BarOp::Red: return "Red";
    case BarOp::Scan: return "Scan";
    case BarOp::SyncAll: return "SyncAll";
    }
    return std::to_string(static_cast<int>(op));
}

} // namespace

void Bar(EmitterContext& context) {
    auto op = context.GetOp<InstBar>();
    if (op.BarOp() != BarOp::Sync) {
        InstEmitAluHelper::Log(context, "Invalid barrier mode: " + BarOpName(op.BarOp()) + ".");
        return;
    }
    AppendWithoutOperands(context, Instruction::Barrier);
}

void Membar(EmitterContext& context) {
    auto op = context.GetOp<InstMembar>();
    bool wide = static_cast<int>(op.Membar()) != 0;
    AppendWithoutOperands(context, wide ? Instruction::MemoryBarrier : Instruction::GroupMemoryBarrier);
}

void Depbar(EmitterContext&) {}

} // namespace Kestrov::Graphics::Shader::Instructions::InstEmit
