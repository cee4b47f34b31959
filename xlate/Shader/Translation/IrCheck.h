#pragma once
// The IR check between passes: when a translation asks for it (TranslationOptions::VerifyIr), the
// pipeline verifies each function's IR after every pass, and the first broken invariant fails the
// translation with an InvalidOperationException whose first line reads
//   IR check after <pass>: <function>: <first problem>[ (and N more)]
// followed by every problem and the function's IR. Switched off, a check costs one test of a flag.
// The translation's pass hooks (PassHooks.h) ride along: a check or a dump after chosen passes,
// and an observer of every pass.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Shader/IntermediateRepresentation/IrVerifier.h"
#include "Shader/Translation/PassHooks.h"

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
    // The translation's pass hooks, if it has any.
    const PassHooks* Hooks = nullptr;

    // The check (and the hooks) after the pass named pass (a name of Passes.def).
    void After(std::string_view pass, std::span<IntermediateRepresentation::BasicBlock* const> blocks,
               IntermediateRepresentation::IrVerifyOptions options = Ssa) const {
        if (Enabled || Hooks != nullptr) AfterPass(pass, -1, blocks, options);
    }

    // The check alone, without the hooks: for a point that is no pass of Passes.def.
    void CheckOnly(std::string_view what, std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                   IntermediateRepresentation::IrVerifyOptions options = Ssa) const {
        if (Enabled) Verify(what, -1, blocks, options);
    }

    // Passes that run block by block, one after another on each block: a watch on the block checks
    // the function after such a pass only when the pass changed the block (its nodes, their
    // operands or its edges), and names the block in the message. Checking the whole function
    // after every pass on every block would cost time in the square of its size; a full check
    // after the loop over the blocks catches what a pass broke outside its block.
    class BlockWatch {
    public:
        void After(std::string_view pass, std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                   IntermediateRepresentation::IrVerifyOptions options = Ssa) {
            if (check_ == nullptr) return;
            if (check_->Hooks != nullptr && check_->Hooks->Observe) check_->Hooks->Observe(pass);
            if (!fingerprints_) return;
            uint64_t fingerprint = Fingerprint(block_);
            if (fingerprint == fingerprint_) return;
            fingerprint_ = fingerprint;
            check_->CheckAndDump(pass, block_->Index, blocks, options);
        }

    private:
        friend struct IrCheck;
        BlockWatch(const IrCheck* check, const IntermediateRepresentation::BasicBlock* block)
            : check_(check), block_(block),
              fingerprints_(check != nullptr && (check->Enabled || (check->Hooks && check->Hooks->VerifiesOrDumps()))),
              fingerprint_(fingerprints_ ? Fingerprint(block) : 0) {}

        const IrCheck* check_;
        const IntermediateRepresentation::BasicBlock* block_;
        bool fingerprints_;
        uint64_t fingerprint_;
    };
    BlockWatch Watch(const IntermediateRepresentation::BasicBlock* block) const {
        return BlockWatch(Enabled || Hooks != nullptr ? this : nullptr, block);
    }

private:
    void AfterPass(std::string_view pass, int block, std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                   IntermediateRepresentation::IrVerifyOptions options) const;
    // The dump and the check after a pass, as the translation asked for them.
    void CheckAndDump(std::string_view pass, int block, std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                      IntermediateRepresentation::IrVerifyOptions options) const;
    void Verify(std::string_view pass, int block, std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                IntermediateRepresentation::IrVerifyOptions options) const;
    // Changes whenever the block's node list, a node's destinations or sources (which operands, and
    // their kinds and values), a phi's source blocks or the block's successors change.
    static uint64_t Fingerprint(const IntermediateRepresentation::BasicBlock* block);
};

} // namespace Kestrov::Graphics::Shader::Translation
