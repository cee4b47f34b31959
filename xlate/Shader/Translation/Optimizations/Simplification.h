#pragma once
// Algebraic identities on integer operations: a neutral or absorbing constant, a constant
// condition, a comparison tested against zero and the three-XOR swap each leave a copy behind,
// which the optimiser's loop propagates and removes.
#include <cstdint>

#include "Shader/IntermediateRepresentation/Operand.h"
#include "Shader/IntermediateRepresentation/Operation.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct Simplification {
    using Operand = IntermediateRepresentation::Operand;
    using Operation = IntermediateRepresentation::Operation;

    // May turn the operation (and, for the XOR swap, the two XORs before it) into copies.
    static void RunPass(Operation* operation);

private:
    // The comparand on either side: a copy of the other side.
    static void TryEliminateBinaryOpCommutative(Operation* operation, int32_t comparand);
    static void TryEliminateBitwiseAnd(Operation* operation);
    static void TryEliminateBitwiseOr(Operation* operation);
    // t = p ^ q, u = t ^ q, X = t ^ u: true when it rewrote the three into copies.
    static bool TryEliminateXorSwap(Operation* xorOp);
    static void TryEliminateCompareNotEqual(Operation* operation);
    static void TryEliminateConditionalSelect(Operation* operation);
    static bool IsConstEqual(const Operand* operand, int32_t comparand);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
