#pragma once
// Generators of the memory atomics and of the execution and memory barriers.
#include "Shader/CodeGen/Spirv/OperationResult.h"
#include "Shader/StructuredIr/AstNodes.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

class CodeGenContext;

namespace AtomicGenerators {

using StructuredIr::AstOperation;

OperationResult GenerateAtomicAdd(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateAtomicAnd(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateAtomicCompareAndSwap(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateAtomicMaxS32(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateAtomicMaxU32(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateAtomicMinS32(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateAtomicMinU32(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateAtomicOr(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateAtomicSwap(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateAtomicXor(CodeGenContext& context, AstOperation& operation);

OperationResult GenerateBarrier(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateGroupMemoryBarrier(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateMemoryBarrier(CodeGenContext& context, AstOperation& operation);

} // namespace AtomicGenerators

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
