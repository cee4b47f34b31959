// libFuzzer target over the decoder. Input: byte 0 selects the stage (low 3 bits), whether the
// accessor reports constant buffer 1's size (bit 3) and whether 80 header bytes precede the code
// (bit 4); byte 1 is the length of constant buffer 1 in 4-byte words; then constant buffer 1, then
// the code. Decoding either succeeds with a sound block graph or fails with one of our failures.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Common/Arena.h"
#include "Common/Failures.h"
#include "Shader/Decoders/ConstantBuffer1Bounds.h"
#include "Shader/Decoders/Decoder.h"

namespace {

using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;

class FuzzAccessor : public IGpuAccessor {
public:
    FuzzAccessor(std::vector<std::uint8_t> code, std::vector<std::uint8_t> c1) : code_(std::move(code)), c1_(std::move(c1)) {}

    // Words are little-endian and a tail shorter than 8 bytes is dropped: 21 bytes read from
    // address 4 leave 17, which give two words. A larger address than the size must throw before
    // the unsigned subtraction, which would otherwise wrap to a huge count.
    std::vector<std::uint64_t> GetCode(std::uint64_t address, int) override {
        if (address > code_.size()) throw ArgumentOutOfRangeException("address");
        std::vector<std::uint64_t> words((code_.size() - address) / 8);
        for (std::size_t i = 0; i < words.size(); i++) {
            std::uint64_t word = 0;
            for (int b = 0; b < 8; b++) word |= std::uint64_t{code_[address + i * 8 + static_cast<std::size_t>(b)]} << (8 * b);
            words[i] = word;
        }
        return words;
    }

    int ConstantBuffer1Read(int offset) override {
        // The offset need not be a multiple of 4, but all four bytes must exist: with 8 bytes,
        // offset 4 is read and 5 is counted as out of range. The sign is tested first because -1,
        // once cast, plus 4 wraps to 3 and would pass.
        if (offset >= 0 && static_cast<std::size_t>(offset) + 4 <= c1_.size()) {
            std::uint32_t value = 0;
            for (int b = 0; b < 4; b++) value |= std::uint32_t{c1_[static_cast<std::size_t>(offset + b)]} << (8 * b);
            return static_cast<int>(value);
        }
        OutOfRangeReads++;
        return 0;
    }

    int AllocateConstantBufferBinding() override { return 1; }
    int AllocateStorageBufferBinding() override { return 1; }
    int AllocateTextureBinding(int) override { return 1; }
    int AllocateImageBinding(int) override { return 1; }

    int OutOfRangeReads = 0;

protected:
    std::vector<std::uint8_t> code_;
    std::vector<std::uint8_t> c1_;
};

class BoundedFuzzAccessor : public FuzzAccessor, public Decoders::IConstantBuffer1Bounds {
public:
    using FuzzAccessor::FuzzAccessor;
    int ConstantBuffer1Size() const override { return static_cast<int>(c1_.size()); }
};

// Aborts instead of throwing, so that the handler for XlateException in the fuzz entry can't take
// a broken graph for rejected code.
void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckGraph(const Decoders::DecodedFunction& function) {
    const auto& blocks = function.Blocks();
    for (std::size_t i = 0; i < blocks.size(); i++) {
        const Decoders::Block* block = blocks[i];
        // Ranges are half-open and may be empty; an empty block can't hold an op, since no address
        // passes the test below.
        Check(block->Address <= block->EndAddress);
        if (i + 1 < blocks.size()) Check(block->EndAddress <= blocks[i + 1]->Address);
        for (const auto& op : block->Ops) Check(op.Address >= block->Address && op.Address < block->EndAddress);
        for (const Decoders::Block* successor : block->Successors) {
            // Edges are compared by number, not just by presence: a block that lists one target
            // twice must stand twice in that target's predecessors.
            auto edges = std::count(block->Successors.begin(), block->Successors.end(), successor);
            auto back = std::count(successor->Predecessors.begin(), successor->Predecessors.end(), block);
            Check(edges == back);
        }
        // The loop above starts from successors and would miss a predecessor entry that has no
        // edge behind it.
        for (const Decoders::Block* predecessor : block->Predecessors) {
            Check(std::count(predecessor->Successors.begin(), predecessor->Successors.end(), block) > 0);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::uint8_t flags = data[0];
    // The length byte is capped by what is left: with size 10 and a length byte of 4, min(16, 8)
    // takes 8 bytes and leaves no code.
    std::size_t c1Size = std::min<std::size_t>(std::size_t{data[1]} * 4, size - 2);
    std::vector<std::uint8_t> c1(data + 2, data + 2 + c1Size);
    std::uint64_t start = (flags & 0x10) ? 80 : 0;
    // With the header selected, 80 filler bytes come first and decoding starts right behind them,
    // at address 80.
    std::vector<std::uint8_t> code(start, 0xFF);
    code.insert(code.end(), data + 2 + c1Size, data + size);

    // Three bits give 0 to 7; the remainder folds 6 and 7 onto stages 0 and 1.
    auto stage = static_cast<ShaderStage>((flags & 7) % 6);
    Translation::ShaderDefinitions definitions =
        stage == ShaderStage::Compute
            ? Translation::ShaderDefinitions(stage, 1, 1, 1)
            : Translation::ShaderDefinitions(stage, IGpuAccessor::DefaultGraphicsState(), false, 1,
                                             OutputTopology::TriangleStrip, 1, {}, 0, false, false, false, 0, nullptr);

    FuzzAccessor plain(code, c1);
    BoundedFuzzAccessor bounded(code, c1);
    FuzzAccessor& accessor = (flags & 8) ? static_cast<FuzzAccessor&>(bounded) : plain;

    Arena arena;
    try {
        Decoders::DecodedProgram program = Decoders::Decoder::Decode(definitions, accessor, start, arena);
        // Summed over all functions, because the accessor keeps one count of out-of-range reads
        // for the whole decode.
        int brxCount = 0;
        for (Decoders::DecodedFunction* function : program.Functions()) {
            CheckGraph(*function);
            for (const Decoders::Block* block : function->Blocks()) {
                if (block->GetLastOp().Name == Decoders::InstName::Brx) brxCount++;
            }
        }
        // With the size reported, each jump table stops at its first read past the end.
        if (flags & 8) Check(accessor.OutOfRangeReads <= brxCount);
    } catch (const XlateException&) {
        // Failing the job is a valid outcome for bad code.
    }
    return 0;
}
