#pragma once
// Text form of a structured program for golden tests and failure messages.
//
//   function fun0 () -> Void
//     %0 = Add(%1, 3)
//     if LogicalNot(%2) {
//       Store.LocalMemory(0, %0)
//     }
//     else {
//     }
//     do {
//     } while %3
//
// Locals are named %n in order of first appearance (declared or not), arguments aN, undefined
// operands undef, constants in decimal when -1024..1024 and in hex otherwise. An operation prints
// as its base name, .FP32/.FP64 for the float forms, .StorageKind when set, [Index] when not 0,
// then its sources in parentheses; texture operations add {set, binding}. A comment prints as
// // text. Blocks print their type in lower case; an else that became an if prints as if.
#include <string>

#include "Shader/StructuredIr/StructuredProgramInfo.h"

namespace Kestrov::TestKit {

std::string PrintAst(const Graphics::Shader::StructuredIr::StructuredProgramInfo& program);
std::string PrintAst(const Graphics::Shader::StructuredIr::StructuredFunction& function);

} // namespace Kestrov::TestKit
