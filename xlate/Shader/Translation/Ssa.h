#pragma once
// Renames a function's register operands into SSA form: every register write gets a fresh local,
// every read the local that reaches it, with phis placed lazily at the joins that need them.
#include <span>

#include "Common/Arena.h"
#include "Shader/Decoders/Register.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"

namespace Kestrov::Graphics::Shader::Translation {

struct Ssa {
    // Number of register keys: R0-R254, then P0-P6, then the four condition flags.
    static constexpr int RegisterKeys = 266;

    // Needs the immediate dominators and the frontiers; Blocks[i]->Index must be i. New
    // operands and phis are made in arena.
    static void Rename(Arena& arena, std::span<IntermediateRepresentation::BasicBlock* const> blocks);

    static int GetKeyFromRegister(Decoders::Register reg);
    static Decoders::Register GetRegisterFromKey(int key);
};

} // namespace Kestrov::Graphics::Shader::Translation
