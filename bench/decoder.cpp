// Decoding speed: a synthetic program of if/else regions joined by SSY/SYNC, decoded whole.
// Run with the 10k and 100k instruction sizes to see that the time per instruction stays flat.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "Common/Arena.h"
#include "Common/Failures.h"
#include "Shader/Decoders/Decoder.h"
#include "Shader/Instructions/InstTable.h"

namespace {

using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;
using Decoders::InstName;

// The lowest word whose table slot holds the instruction, with the guard predicate PT and the
// always-true condition code.
std::uint64_t Base(InstName name) {
    // The table index is the word's top 14 bits, so an index shifted left by 50 rebuilds a word
    // that falls in that slot. Scanning upwards gives the lowest match.
    const auto& table = Decoders::InstTable::Entries();
    for (std::size_t index = 0; index < table.size(); index++) {
        // A slot without an emitter is passed over even when its name matches.
        if (table[index].Emitter != nullptr && table[index].Name == name) {
            return (std::uint64_t{index} << 50) | (std::uint64_t{7} << 16) | 0xF;
        }
    }
    throw std::logic_error("no slot");
}

class Program {
public:
    // Byte address of the next instruction. When a group of four slots is full, the next Emit puts
    // a scheduling word in first, so that slot is skipped: with 4 slots or with 5 the answer is
    // 40.
    std::uint64_t Here() const { return (slots_.size() % 4 == 0 ? slots_.size() + 1 : slots_.size()) * 8; }

    // Returns the slot, for branches whose target is set later.
    std::size_t Emit(std::uint64_t word) {
        // The first slot of each group of four is a zero scheduling word. It takes up address
        // space but is not counted in instructions_.
        if (slots_.size() % 4 == 0) slots_.push_back(0);
        slots_.push_back(word);
        instructions_++;
        return slots_.size() - 1;
    }

    void Target(std::size_t slot, std::uint64_t target) {
        // Displacements count from the word after the branch. In the first region the branch is in
        // slot 3 and the else part starts at byte 112, which gives 112 - 32 = 80.
        std::int64_t displacement = static_cast<std::int64_t>(target) - static_cast<std::int64_t>(slot * 8 + 8);
        // The field is ORed in, so it must still be zero: set each slot's target once only. The
        // mask keeps a negative displacement to 24 bits.
        slots_[slot] |= (static_cast<std::uint64_t>(displacement) & 0xFFFFFF) << 20;
    }

    int Instructions() const { return instructions_; }

    std::vector<std::uint64_t> slots_;
    int instructions_ = 0;
};

Program Build(int instructionCount) {
    const std::uint64_t ssy = Base(InstName::Ssy);
    const std::uint64_t isetp = Base(InstName::Isetp);
    const std::uint64_t bra = Base(InstName::Bra);
    const std::uint64_t iadd = Base(InstName::Iadd);
    const std::uint64_t sync = Base(InstName::Sync);
    const std::uint64_t exit = Base(InstName::Exit);
    const std::uint64_t onP0 = ~(std::uint64_t{7} << 16); // clears the guard: predicate P0

    Program program;
    // The size is tested between regions, so regions stay whole. One has 25 instructions: asking
    // for 10000 gives 400 regions and, with the exit, 10001 instructions.
    while (program.Instructions() < instructionCount) {
        std::size_t push = program.Emit(ssy);
        program.Emit(isetp);
        std::size_t branch = program.Emit(bra & onP0);
        for (int i = 0; i < 6; i++) program.Emit(iadd);
        program.Emit(sync);
        // Here() must be read after the first SYNC and before the else part is emitted, or the
        // branch would miss its start.
        program.Target(branch, program.Here());
        for (int i = 0; i < 6; i++) program.Emit(iadd);
        program.Emit(sync);
        program.Target(push, program.Here());
        for (int i = 0; i < 8; i++) program.Emit(iadd);
    }
    program.Emit(exit);
    return program;
}

class CodeAccessor : public IGpuAccessor {
public:
    explicit CodeAccessor(std::vector<std::uint64_t> code) : code_(std::move(code)) {}
    std::vector<std::uint64_t> GetCode(std::uint64_t address, int) override {
        if (address > code_.size() * 8) throw ArgumentOutOfRangeException();
        // An address equal to the code's size passes the check and gives an empty vector.
        return std::vector<std::uint64_t>(code_.begin() + static_cast<std::ptrdiff_t>(address / 8), code_.end());
    }
    int AllocateConstantBufferBinding() override { return 1; }
    int AllocateStorageBufferBinding() override { return 1; }
    int AllocateTextureBinding(int) override { return 1; }
    int AllocateImageBinding(int) override { return 1; }

private:
    std::vector<std::uint64_t> code_;
};

void DecodeSynthetic(benchmark::State& state) {
    Program program = Build(static_cast<int>(state.range(0)));
    CodeAccessor accessor(program.slots_);
    std::size_t blocks = 0;
    for (auto _ : state) {
        // A new arena for each iteration keeps memory from piling up; its release is part of the
        // measured time. Only the block count is kept beyond it.
        Arena arena;
        Translation::ShaderDefinitions definitions(ShaderStage::Compute, 1, 1, 1);
        Decoders::DecodedProgram decoded = Decoders::Decoder::Decode(definitions, accessor, 0, arena);
        blocks = decoded.EntryFunction->Blocks().size();
        benchmark::DoNotOptimize(blocks);
    }
    state.SetItemsProcessed(state.iterations() * program.Instructions());
    state.counters["instructions"] = program.Instructions();
    state.counters["blocks"] = static_cast<double>(blocks);
    // Rate and invert together give seconds per instruction: 1,000,000 instructions in 0.02 s come
    // to 20 ns.
    state.counters["ns_per_instruction"] = benchmark::Counter(
        static_cast<double>(state.iterations() * program.Instructions()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(DecodeSynthetic)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
