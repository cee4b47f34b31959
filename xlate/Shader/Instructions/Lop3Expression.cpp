/*
 * Searches for a way to write an 8-bit truth table with a small set of ready-made expressions.
 * GetFromTruthTable tries up to 64 ways of reordering and inverting the operands, rewrites the
 * table for each with PermuteTable, and asks IsKnown whether the table or its complement is
 * ready-made. The search works on numbers alone; the first hit then emits its inversions and hands
 * the reordered operands to GetExpr, which builds the rest. IsKnown and GetExpr must therefore
 * list the same tables.
 */
#include "Shader/Instructions/Lop3Expression.h"

#include <utility>

#include "Shader/Translation/EmitterContext.h"

namespace Kestrov::Graphics::Shader::Instructions::Lop3Expression {

using Translation::EmitterContext;

// Each case can be checked by putting x = 0xF0, y = 0xCC and z = 0xAA into its expression: for
// 0xE0, y | z is 0xEE, and 0xF0 & 0xEE is 0xE0. Reorderings and inversions are left to the caller,
// so an unlisted table gives null.
Operand* GetExpr(TruthTable imm, EmitterContext& context, Operand* x, Operand* y, Operand* z) {
    switch (imm) {
    case 0x00: return context.Constant(0);
    case 0xFF: return context.Constant(-1);
    case 0xF0: return x;
    case 0xC0: return context.BitwiseAnd(x, y);
    case 0xFC: return context.BitwiseOr(x, y);
    case 0x3C: return context.BitwiseExclusiveOr(x, y);
    case 0x80: {
        Operand* yz = context.BitwiseAnd(y, z);
        return context.BitwiseAnd(x, yz);
    }
    case 0xFE: {
        Operand* yz = context.BitwiseOr(y, z);
        return context.BitwiseOr(x, yz);
    }
    case 0x96: {
        Operand* yz = context.BitwiseExclusiveOr(y, z);
        return context.BitwiseExclusiveOr(x, yz);
    }
    case 0xE0: {
        Operand* yz = context.BitwiseOr(y, z);
        return context.BitwiseAnd(x, yz);
    }
    case 0x60: {
        Operand* yz = context.BitwiseExclusiveOr(y, z);
        return context.BitwiseAnd(x, yz);
    }
    case 0xF8: {
        Operand* yz = context.BitwiseAnd(y, z);
        return context.BitwiseOr(x, yz);
    }
    case 0xF6: {
        Operand* yz = context.BitwiseExclusiveOr(y, z);
        return context.BitwiseOr(x, yz);
    }
    case 0x78: {
        Operand* yz = context.BitwiseAnd(y, z);
        return context.BitwiseExclusiveOr(x, yz);
    }
    case 0x1E: {
        Operand* yz = context.BitwiseOr(y, z);
        return context.BitwiseExclusiveOr(x, yz);
    }
    // x ^ z is 0x5A and ~y | z is 0xBB; their common bits are 0x1A.
    case 0x1A: {
        Operand* xz = context.BitwiseExclusiveOr(x, z);
        Operand* notY = context.BitwiseNot(y);
        Operand* notYOrZ = context.BitwiseOr(notY, z);
        return context.BitwiseAnd(xz, notYOrZ);
    }
    // True when exactly one operand is: x | y is 0xFC, z | (x & y) is 0xEA, and their exclusive or
    // is 0x16.
    case 0x16: {
        Operand* xy = context.BitwiseOr(x, y);
        Operand* xAndY = context.BitwiseAnd(x, y);
        Operand* zOr = context.BitwiseOr(z, xAndY);
        return context.BitwiseExclusiveOr(xy, zOr);
    }
    // True unless all three operands agree: 0x3C | 0x5A is 0x7E, where just bits 0 and 7 are
    // clear.
    case 0x7E: {
        Operand* xy = context.BitwiseExclusiveOr(x, y);
        Operand* xz = context.BitwiseExclusiveOr(x, z);
        return context.BitwiseOr(xy, xz);
    }
    case 0xCA: {
        Operand* xy = context.BitwiseAnd(x, y);
        Operand* notX = context.BitwiseNot(x);
        Operand* notXz = context.BitwiseAnd(notX, z);
        return context.BitwiseOr(xy, notXz);
    }
    case 0xE8: {
        Operand* xy = context.BitwiseOr(x, y);
        Operand* xAndY = context.BitwiseAnd(x, y);
        Operand* zOr = context.BitwiseOr(z, xAndY);
        return context.BitwiseAnd(xy, zOr);
    }
    default: return nullptr;
    }
}

// The targets come highest bit first, while the array is indexed from bit 0. They must be a
// permutation of 0 to 7, or some bits would merge. With 7, 6, 3, 2, 5, 4, 1, 0, bits 7, 6, 3 and 2
// of 0xCC go to 7, 6, 5 and 4, giving 0xF0.
TruthTable PermuteTable(TruthTable imm, int bit7, int bit6, int bit5, int bit4, int bit3, int bit2, int bit1,
                        int bit0) {
    const int positions[8] = {bit0, bit1, bit2, bit3, bit4, bit5, bit6, bit7};
    unsigned result = 0;
    for (int k = 0; k < 8; k++) result |= ((static_cast<unsigned>(imm) >> k) & 1u) << (positions[k] & 7);
    return static_cast<TruthTable>(result);
}

namespace {

// Tables of the 20 known expressions, for a quick look before anything is emitted.
bool IsKnown(TruthTable imm) {
    switch (imm) {
    case 0x00: case 0xFF: case 0xF0: case 0xC0: case 0xFC: case 0x3C: case 0x80: case 0xFE: case 0x96: case 0xE0:
    case 0x60: case 0xF8: case 0xF6: case 0x78: case 0x1E: case 0x1A: case 0x16: case 0x7E: case 0xCA: case 0xE8:
        return true;
    default: return false;
    }
}

} // namespace

Operand* GetFromTruthTable(EmitterContext& context, Operand* srcA, Operand* srcB, Operand* srcC, int imm) {
    for (int i = 0; i < 64; i++) {
        // Find the candidate's table first, so that only the inversions of the winning candidate
        // are emitted.
        auto table = static_cast<TruthTable>(imm & 0xFF);
        int order[3] = {0, 1, 2}; // which original operand stands as x, y and z
        // Each swap is applied to both order and table, one after the other, so the two stay in
        // step. Together the three swaps reach all six operand orders.
        if (i & 1) {
            std::swap(order[0], order[1]);
            table = PermuteTable(table, 7, 6, 3, 2, 5, 4, 1, 0);
        }
        if (i & 2) {
            std::swap(order[0], order[2]);
            table = PermuteTable(table, 7, 3, 5, 1, 6, 2, 4, 0);
        }
        if (i & 4) {
            std::swap(order[1], order[2]);
            table = PermuteTable(table, 7, 5, 6, 4, 3, 1, 2, 0);
        }
        // The inversions come after the swaps and so concern x, y and z, not the original
        // operands. Inverting x exchanges bits 4 to 7 with bits 0 to 3.
        if (i & 8) table = PermuteTable(table, 3, 2, 1, 0, 7, 6, 5, 4);
        if (i & 16) table = PermuteTable(table, 5, 4, 7, 6, 1, 0, 3, 2);
        if (i & 32) table = PermuteTable(table, 6, 7, 4, 5, 2, 3, 0, 1);
        bool direct = IsKnown(table);
        // The ~ yields an int, so the cast cuts it back to 8 bits. Table 0x30 (A and not B) is
        // found at i = 8: inverting x gives 0x03, whose complement is 0xFC, and the result is ~(~A
        // | B).
        auto complement = static_cast<TruthTable>(~table);
        if (!direct && !IsKnown(complement)) continue;

        Operand* sources[3] = {srcA, srcB, srcC};
        Operand* x = sources[order[0]];
        Operand* y = sources[order[1]];
        Operand* z = sources[order[2]];
        if (i & 8) x = context.BitwiseNot(x);
        if (i & 16) y = context.BitwiseNot(y);
        if (i & 32) z = context.BitwiseNot(z);
        if (direct) return GetExpr(table, context, x, y, z);
        Operand* expr = GetExpr(complement, context, x, y, z);
        return context.BitwiseNot(expr);
    }
    // Unreachable: every table has a candidate.
    return context.Constant(0);
}

} // namespace Kestrov::Graphics::Shader::Instructions::Lop3Expression
