#pragma once
// The IR check between passes: when a translation asks for it (TranslationOptions::VerifyIr), the
// pipeline verifies each function's IR after every pass, and the first broken invariant fails the
// translation with an InvalidOperationException whose first line reads
//   IR check after <pass>: <function>: <first problem>[ (and N more)]
// followed by every problem and the function's IR. Switched off, a check costs one test of a flag.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Shader/IntermediateRepresentation/IrVerifier.h"

namespace Kestrov::Graphics::Shader::Translation {

struct IrCheck {
    // A definition that the optimiser's next sweep deletes on sight. Its removals leave such nodes
    // in their blocks, already detached from their sources' use sets.
    static bool IsUnusedDefinition(const IntermediateRepresentation::INode* node);

    // SSA form.
    static constexpr IntermediateRepresentation::IrVerifyOptions Ssa{.Ssa = true};
    // SSA form after an optimiser pass that the optimiser's sweep follows: the pass may have left
    // it unused definitions to delete. Structuring, which counts uses, must never see those.
    static constexpr IntermediateRepresentation::IrVerifyOptions SsaBeforeSweep{.Ssa = true,
                                                                               .MayBeDetached = IsUnusedDefinition};

    bool Enabled = false;
    // The function's name in messages ("fun0", or a helper function's name).
    std::string Function;
    // The translation's function list, which tells the out-arguments of calls (see IrVerifyOptions).
    const std::vector<IntermediateRepresentation::Function*>* Functions = nullptr;

    void After(std::string_view pass, std::span<IntermediateRepresentation::BasicBlock* const> blocks,
               IntermediateRepresentation::IrVerifyOptions options = Ssa) const {
        if (Enabled) Verify(pass, -1, blocks, options);
    }
    // After a pass that runs block by block, interleaved with others: names the block it just did.
    void AfterBlock(std::string_view pass, int block, std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                    IntermediateRepresentation::IrVerifyOptions options = Ssa) const {
        if (Enabled) Verify(pass, block, blocks, options);
    }

private:
    void Verify(std::string_view pass, int block, std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                IntermediateRepresentation::IrVerifyOptions options) const;
};

} // namespace Kestrov::Graphics::Shader::Translation
