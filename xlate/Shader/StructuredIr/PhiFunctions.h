#pragma once
#include <span>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/BasicBlock.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

// Replaces every phi by copies: each predecessor copies its value into a temporary of that phi
// (before its final branch), and the phi's destination is copied from the temporary where the phi
// stood. Each phi has its own temporary, so phis of one block never read each other's new values.
struct PhiFunctions {
    static void Remove(Arena& arena, std::span<IntermediateRepresentation::BasicBlock* const> blocks);
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
