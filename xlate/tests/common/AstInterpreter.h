#pragma once
// Runs a structured program the way the IR interpreter runs IR, so that a function can be
// compared before and after structuring on the same seed:
//
//   IrRunResult before = RunIr(irProgram, {.Seed = 3});
//   StructuredProgramInfo* info = StructuredProgram::MakeStructuredProgram(...);
//   EXPECT_EQ(before, RunAst(*info, {.Seed = 3}));
//
// It models what the IR interpreter models (integer instructions through EvaluateIrInstruction,
// memory cells by (kind, address) with the same unstored values and trace lines, calls, returns,
// discards) plus the structured statements: if and else blocks, do-while blocks with loop break
// and continue. A local read before any write reads 0: after goto elimination a widened
// condition such as "c || flag" may read c on a path where only the flag decides. A jump that
// goto elimination left behind fails with IrInterpreterError. MaxSteps bounds the number of
// statements and loop conditions executed.
#include "common/IrInterpreter.h"

#include "Shader/StructuredIr/StructuredProgramInfo.h"

namespace Kestrov::TestKit {

IrRunResult RunAst(const Graphics::Shader::StructuredIr::StructuredProgramInfo& program,
                   const IrRunOptions& options = {});

} // namespace Kestrov::TestKit
