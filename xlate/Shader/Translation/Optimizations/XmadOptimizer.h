#pragma once
// Maxwell computes 32-bit integer products with chains of XMAD (16 x 16-bit multiply-add)
// instructions, which the emitters translate literally into masks, shifts, 16-bit multiplies and
// adds. This pass recognises the two shapes that such chains take, a 32 x 32-bit product and a
// 32-bit x 16-bit-constant product, each with an optional addend, and replaces the final add by
// one Multiply (plus one Add). The operations that fed the old add are left without users for the
// optimiser's fixed-point loop to remove.
#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/Operand.h"
#include "Shader/IntermediateRepresentation/Operation.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct XmadOptimizer {
    using BasicBlock = IntermediateRepresentation::BasicBlock;
    using Operand = IntermediateRepresentation::Operand;
    using Operation = IntermediateRepresentation::Operation;

    // The new operations and the local that carries the product before an addend come from arena.
    static void RunPass(Arena& arena, BasicBlock* block);

    // On success x and y are the two factors and addend the value to add (null when none).
    static bool TryMatchXmad32x32Pattern(const Operation* operation, Operand*& x, Operand*& y, Operand*& addend);
    static bool TryMatchXmad32x16Pattern(const Operation* operation, Operand*& x, Operand*& y, Operand*& addend);

    // (x & 0xFFFF) * (y & 0xFFFF), possibly + addend.
    static bool TryMatchLowTimesLow(const Operation* operation, Operand*& x, Operand*& y, Operand*& addend);
    // ((x & 0xFFFF) * (y >> 16)) & 0xFFFF | (y << 16): the merged half of the 32 x 32 chain.
    static bool TryMatchLowTimesHigh(const Operation* operation, const Operand* x, const Operand* y);
    // ((x >> 16) * (y & 0xFFFF)) << 16, y compared by kind and value.
    static bool TryMatchHighTimesLow(const Operation* operation, const Operand* x, const Operand* y);
    // ((x >> 16) * (t >> 16)) << 16, t seen through copies.
    static bool TryMatchHighTimesHigh(const Operation* operation, const Operand* x, const Operand* t);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
