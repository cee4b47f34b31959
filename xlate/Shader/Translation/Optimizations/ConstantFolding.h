#pragma once
// Evaluates operations whose sources are all constants and leaves a copy of the result in their
// place. A constant-buffer load with constant indices becomes a copy of the constant-buffer word,
// which is how later passes see where a base address or a texture handle comes from.
#include <cstdint>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/ResourceManager.h"

namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct ConstantFolding {
    using Operation = IntermediateRepresentation::Operation;

    // Turns an operation whose sources are all known into a copy of its result. The new constant
    // operand is made in arena, the job's.
    static void RunPass(Arena& arena, ResourceManager& resourceManager, Operation* operation);

private:
    // Each reads the sources, applies the evaluator and turns the operation into a copy of a new
    // constant: the integer or the float's bits, and -1 or 0 for an evaluator that yields bool.
    template <typename F>
    static void EvaluateUnary(Arena& arena, Operation* operation, F f);
    template <typename F>
    static void EvaluateBinary(Arena& arena, Operation* operation, F f);
    template <typename F>
    static void EvaluateTernary(Arena& arena, Operation* operation, F f);
    template <typename F>
    static void EvaluateFPUnary(Arena& arena, Operation* operation, F f);
    template <typename F>
    static void EvaluateFPBinary(Arena& arena, Operation* operation, F f);
    template <typename F>
    static void EvaluateFPTernary(Arena& arena, Operation* operation, F f);

    // Every source is a constant operand (an operation without sources passes).
    static bool AreAllSourcesConstant(const Operation* operation);
    static int32_t BitCount(int32_t value);
    // The field bits of value from offset on, or false when the field does not lie inside the
    // 32 bits (the generated code leaves that case undefined, so it is not pinned to one value).
    static bool GetBitfieldExtractValue(const Operation* operation, uint32_t& field, uint32_t& length);
    static void BitfieldExtractU32(Arena& arena, Operation* operation);
    static void BitfieldExtractS32(Arena& arena, Operation* operation);
    static void UnpackHalf2x16(Arena& arena, Operation* operation);
    static void FoldConstantBufferLoad(Arena& arena, ResourceManager& resourceManager, Operation* operation);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
