#pragma once
// Text form of IR, for failure messages (a broken IR check prints the function) and golden tests.
//
//   PrintIr(blocks)          one function after the control-flow graph is built
//   PrintOperations(ops)     a flat operation list as the emitter context holds it
//
// Form of a function (one line per node, two-space indent; names are given in order of first
// appearance, so the same IR always prints the same text):
//
//   block 0 -> next 1, branch 2 (preds: 3)
//     %0 = Load.ConstantBuffer 0, 8
//     %1 = Add.FP32 %0, 0x3f800000
//     Store.Output 22, %1
//     BranchIfTrue L0, %1
//   block 1 (preds: 0)
//     %2 = phi [b0: %1], [b3: undef]
//
// Operands: %n local, Ln label, Rn/Pn/CCn register, an argument, cbS[W] constant-buffer word,
// undef an undefined operand, _ a missing operand (the empty result slot of a call). Constants
// print in decimal when -1024..1024 and in hex (0x...) otherwise. An instruction prints as its
// base name, .FP32/.FP64 for the float forms, .StorageKind when set and [Index] when not 0;
// texture operations add {type, format, flags, set, binding}; a comment prints as // text.
// Branches and MarkLabel print their destination (a label, or _ when it is missing) in front of
// their sources, not in front of "=". The test kit reads this text back (tests/common/IrReader.h):
// a change here must keep it readable.
#include <span>
#include <string>

#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/Operation.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

std::string PrintIr(std::span<BasicBlock* const> blocks);
std::string PrintOperations(std::span<Operation* const> operations);

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
