// BAR, MEMBAR and DEPBAR.
#include <string>

#include "Shader/Instructions/InstEmit.h"
#include "Shader/Instructions/InstEmitHelper.h"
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

const char* BarOpName(BarOp op) {
    switch (op) {
    case BarOp::Sync: return "SYNC";
    case BarOp::Arv: return "ARV";
    case BarOp::Red: return "RED";
    case BarOp::Scan: return "SCAN";
    case BarOp::SyncAll: return "SYNCALL";
    }
    return nullptr;
}

} // namespace

void Bar(EmitterContext& context) {
    auto op = context.GetOp<InstBar>();
    // Only the barrier that every thread of the group waits at has an equivalent: an arrival
    // without a wait, or a barrier that also reduces a predicate, would be left out or half done.
    if (op.BarOp() != BarOp::Sync) {
        const char* name = BarOpName(op.BarOp());
        if (name == nullptr) {
            InstEmitHelper::InvalidEncoding(context,
                                            "Invalid barrier mode: " + std::to_string(static_cast<int>(op.BarOp())));
        }
        InstEmitHelper::NotSupported(context, std::string("BAR.") + name);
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
