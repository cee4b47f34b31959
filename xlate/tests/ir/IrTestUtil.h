#pragma once
// Small helpers shared by the IR core tests.
#include <memory>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/OperandHelper.h"
#include "Shader/Translation/ControlFlowGraph.h"
#include "Shader/Translation/Dominance.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/Ssa.h"

namespace Kestrov::IrTest {

namespace IR = Graphics::Shader::IntermediateRepresentation;
namespace Tr = Graphics::Shader::Translation;
using Graphics::Shader::Decoders::Register;
using Graphics::Shader::Decoders::RegisterType;

inline Register R(int index) { return Register(index, RegisterType::Gpr); }
inline Register P(int index) { return Register(index, RegisterType::Predicate); }
inline Register CC(int index) { return Register(index, RegisterType::Flag); }

// Builds the graph of the context's operation list.
inline Tr::ControlFlowGraph Graph(Arena& arena, const Tr::EmitterContext& context) {
    return Tr::ControlFlowGraph::Create(arena, context.GetOperations());
}

// Dominators, frontiers and renaming, as the pipeline runs them.
inline void ToSsa(Arena& arena, const Tr::ControlFlowGraph& cfg) {
    Tr::Dominance::FindDominators(cfg);
    Tr::Dominance::FindDominanceFrontiers(cfg.Blocks);
    Tr::Ssa::Rename(arena, cfg.Blocks);
}

} // namespace Kestrov::IrTest
