#pragma once
// Gives every bindless texture or image operation that BindlessToArray left a binding: a handle
// read from constant-buffer words becomes a bound texture, a handle read from an input or a
// storage buffer an index into 32-element texture and sampler arrays; an operation whose handle
// cannot be traced goes away and its results read 0.
#include <cstdint>

#include "Common/Arena.h"
#include "Shader/IGpuAccessor.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"
#include "Shader/Translation/ResourceManager.h"
namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct BindlessElimination {
    using BasicBlock = IntermediateRepresentation::BasicBlock;
    using INode = IntermediateRepresentation::INode;
    using Operand = IntermediateRepresentation::Operand;
    using Operation = IntermediateRepresentation::Operation;
    using TextureOperation = IntermediateRepresentation::TextureOperation;

    // New operands and operations are made in arena, the job's.
    static void RunPass(Arena& arena, BasicBlock* block, ResourceManager& resourceManager, IGpuAccessor& gpuAccessor);

    // Binds op to the texture whose handle is one constant-buffer word or a combination of two
    // words (or of a word and a constant); false when the handle is not of that shape.
    static bool TryConvertBindless(Arena& arena, BasicBlock* block, ResourceManager& resourceManager,
                                   IGpuAccessor& gpuAccessor, TextureOperation* op);
    // Turns op into an access to the texture (and sampler) arrays indexed by its handle; false
    // when the handle comes from anywhere but a constant buffer, an input or a storage buffer.
    static bool GenerateBindlessAccess(Arena& arena, BasicBlock* block, ResourceManager& resourceManager,
                                       IGpuAccessor& gpuAccessor, TextureOperation* op, INode* entry);
    // Binds op to (slot, handle) with an array length of 1 and drops its handle source; with
    // rewriteSamplerType the accessor's sampler type for the handle replaces op's.
    static void SetHandle(Arena& arena, ResourceManager& resourceManager, IGpuAccessor& gpuAccessor,
                          TextureOperation* op, int handle, int slot, bool rewriteSamplerType, bool isImage);
    static bool IsBindlessAccessAllowed(const Operand* value);
    // The operation behind node, looking through a phi whose sources are all the same combined
    // handle.
    static bool TryGetOperation(INode* node, Operation*& operation);
    // Both are locals defined by BitwiseOr of the same two constant-buffer words.
    static bool IsSameOperand(const Operand* x, const Operand* y);
    static bool AreBothEqualConstantBuffers(const Operand* x, const Operand* y);
    // The constant-buffer word that the BitwiseAnd andOp masks with mask, or null.
    static Operand* GetSourceForMaskedHandle(const Operation* andOp, uint32_t mask);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
