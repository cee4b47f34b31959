/*
 * Declares the entry points that turn one atomic or barrier node of the shader tree into SPIR-V
 * instructions. They share one coroutine signature, so the barriers take an operation too,
 * although they read nothing from it. The atomics return the emitted value together with its type.
 */
#pragma once
// Generators of the memory atomics and of the execution and memory barriers.
#include "Shader/CodeGen/Spirv/Instructions.h"
#include "Shader/StructuredIr/AstNodes.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

class CodeGenContext;

namespace AtomicGenerators {

using StructuredIr::AstOperation;

OperationTask GenerateAtomicAdd(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateAtomicAnd(CodeGenContext& context, AstOperation& operation);
// Expects the comparator as the source before the last and the new value as the last.
OperationTask GenerateAtomicCompareAndSwap(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateAtomicMaxS32(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateAtomicMaxU32(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateAtomicMinS32(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateAtomicMinU32(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateAtomicOr(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateAtomicSwap(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateAtomicXor(CodeGenContext& context, AstOperation& operation);

// The barriers return an empty OperationResult, and this one may emit nothing at all.
OperationTask GenerateBarrier(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateGroupMemoryBarrier(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateMemoryBarrier(CodeGenContext& context, AstOperation& operation);

} // namespace AtomicGenerators

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
