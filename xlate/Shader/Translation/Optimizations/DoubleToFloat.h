#pragma once
// For hosts without 64-bit floats: every double-precision value is computed in single precision.
// A double assembled from its two words becomes a call of ConvertDoubleToFloat, reading a word of
// a double becomes a call of ConvertFloatToDouble, and every other operation loses its 64-bit form.
#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/INode.h"
#include "Shader/Translation/HelperFunctionManager.h"
namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct DoubleToFloat {
    using BasicBlock = IntermediateRepresentation::BasicBlock;
    using INode = IntermediateRepresentation::INode;

    // The calls, their callee ids and the locals for unread words come from arena.
    static void RunPass(Arena& arena, HelperFunctionManager& helperFunctionManager, BasicBlock* block);

    // Rewrites the operation held by entry; returns the entry at which a walk over the block goes on
    // (the call that replaced the operation, or entry itself).
    static INode* InsertSoftFloat64(Arena& arena, HelperFunctionManager& helperFunctionManager, INode* entry);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
