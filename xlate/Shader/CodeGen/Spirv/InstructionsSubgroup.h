#pragma once
// Generators of the subgroup operations: ballot, votes, shuffles and the lane-dependent swizzle add.
#include "Shader/CodeGen/Spirv/OperationResult.h"
#include "Shader/StructuredIr/AstNodes.h"

namespace Kestrov::Graphics::Shader::CodeGen::Spirv {

class CodeGenContext;

namespace SubgroupGenerators {

using StructuredIr::AstOperation;

OperationResult GenerateBallot(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateVoteAll(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateVoteAllEqual(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateVoteAny(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateShuffle(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateShuffleDown(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateShuffleUp(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateShuffleXor(CodeGenContext& context, AstOperation& operation);
OperationResult GenerateSwizzleAdd(CodeGenContext& context, AstOperation& operation);

} // namespace SubgroupGenerators

} // namespace Kestrov::Graphics::Shader::CodeGen::Spirv
