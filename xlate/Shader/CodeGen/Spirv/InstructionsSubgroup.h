/*
 * Declares the entry points through which one subgroup node of the shader tree becomes SPIR-V,
 * with one coroutine signature for all. The result type is fixed for each kind: U32 for the
 * ballot, Bool for the votes, FP32 for the rest.
 */
#pragma once
// Generators of the subgroup operations: ballot, votes, shuffles and the lane-dependent swizzle add.
#include "Shader/CodeGen/Spirv/Instructions.h"
#include "Shader/StructuredIr/AstNodes.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

class CodeGenContext;

namespace SubgroupGenerators {

using StructuredIr::AstOperation;

// Yields one 32-bit word of the ballot, the one that the operation's Index names.
OperationTask GenerateBallot(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateVoteAll(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateVoteAllEqual(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateVoteAny(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateShuffle(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateShuffleDown(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateShuffleUp(CodeGenContext& context, AstOperation& operation);
OperationTask GenerateShuffleXor(CodeGenContext& context, AstOperation& operation);
// Needs x, y and the mask as its first three sources.
OperationTask GenerateSwizzleAdd(CodeGenContext& context, AstOperation& operation);

} // namespace SubgroupGenerators

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
