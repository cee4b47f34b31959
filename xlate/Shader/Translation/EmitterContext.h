#pragma once
// The builder through which one function's IR is written: a flat operation list in which block
// starts and branch targets are marked with MarkLabel operations, one label per block address.
// The per-instruction builders come from EmitterContextInsts.
//
// A bare context (this constructor alone) is what helper-function bodies are built in. The
// translation's own fields (translator context, resource manager, decoded program, current block
// and instruction) and the stage prologue and epilogue (EmitStart, PrepareForReturn and the
// vertex and alpha-to-coverage epilogues) are added with the pipeline front; they belong in the
// marked section below.
#include <cstdint>
#include <unordered_map>

#include "Shader/Instructions/InstOp.h"
#include "Shader/Translation/EmitterContextInsts.h"

namespace Kestrov::Graphics::Shader::Decoders {
class Block;
struct DecodedProgram;
} // namespace Kestrov::Graphics::Shader::Decoders

namespace Kestrov::Graphics::Shader::Translation {
class ResourceManager;
class TranslatorContext;
} // namespace Kestrov::Graphics::Shader::Translation

namespace Kestrov::Graphics::Shader::Translation {

class EmitterContext : public EmitterContextInsts {
public:
    // One per block address.
    struct BlockLabel {
        Operand* Label = nullptr;
        // Set when the block is one link of a BRX target chain: the operand that holds the
        // computed jump target, the next block of the chain and the value that lands here.
        Operand* BrxAddress = nullptr;
        uint64_t BrxNextTarget = 0;
        int BrxTargetId = 0;
    };

    explicit EmitterContext(Arena& arena) : EmitterContextInsts(arena) {}

    // The entry of address, made (with a new label) on first use: a branch to an address and
    // the entry of the block there share one label operand.
    BlockLabel& EnsureBlockLabel(uint64_t address);
    // Marks the block's label; a BRX chain link also tests whether the jump lands here and goes
    // on to the next link when it does not.
    void EnterBlock(uint64_t address);

    // Appends MarkLabel with label as its destination.
    void MarkLabel(Operand* label);
    // Unconditional branch to label.
    void Branch(Operand* label);
    // Return without a value.
    void Return();
    using EmitterContextInsts::Return;
    void Discard();

    bool VtgAsCompute = false;
    bool IsNonMain = false;

    // --- Pipeline front ---
    // Set by the pipeline before EmitStart; all null in a bare context.
    Translation::TranslatorContext* TranslatorContext = nullptr;
    Translation::ResourceManager* ResourceManager = nullptr;
    Decoders::DecodedProgram* Program = nullptr;
    // The decoded block and instruction being emitted, set by the emit loop.
    Decoders::Block* CurrBlock = nullptr;
    Decoders::InstOp CurrOp;

    // The current instruction's word read through the view T; T is not checked against the form.
    template <typename T>
    T GetOp() const {
        return T(CurrOp.Encoding);
    }

    // The stage prologue, emitted once before the first block.
    void EmitStart();
    // The viewport transform of the last vertex-pipeline stage.
    void PrepareForVertexReturn();
    // The same, first saving the untransformed x and y in new locals (null when nothing is
    // transformed); oldZLocal is always null.
    void PrepareForVertexReturn(Operand*& oldXLocal, Operand*& oldYLocal, Operand*& oldZLocal);
    // The epilogue of the entry function before a return; false when the fragment is always
    // discarded, so that the caller appends no Return.
    bool PrepareForReturn();
    void GenerateAlphaToCoverageDitherDiscard();
    // --- end of pipeline front ---

private:
    std::unordered_map<uint64_t, BlockLabel*> labels_;
};

} // namespace Kestrov::Graphics::Shader::Translation
