// Every row of the opcode table in a small program of every stage. Each instruction word has
// random bits wherever its form names no operand, and plausible operands where it does
// (registers R0-R7 or RZ, predicates P0, P1 or PT, small constant buffer slots and offsets,
// branches to the next instruction), between a prologue that fills R0-R7 and P0-P1 from a
// constant buffer and a tail that stores R0-R12 and the predicates to a storage buffer. A job
// that reports success must give a valid module; one that fails must fail with one of the
// translator's own failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "Shader/Instructions/InstTable.h"
#include "sweep/SweepKit.h"

namespace SweepTests {
namespace {

using Kestrov::Graphics::Shader::Decoders::InstProps;
using Kestrov::Graphics::Shader::Decoders::InstTable;

Asm ProgramAround(uint64_t word) {
    Asm a;
    Prologue(a);
    uint64_t here = a.Here();
    const auto& entry = InstTable::Entries()[word >> 50];
    // Branches of every kind go to the next instruction.
    if ((entry.Props & InstProps::Bra) != InstProps::None) {
        word = BranchToNext(word, here);
    }
    a.Word(word);
    Tail(a);
    return a;
}

// Cases that fail for a fault in another area, each with the fault; the sweep leaves them out
// until that area is mended.
struct KnownFault {
    uint64_t Word;
    ShaderStage Stage;
    const char* Fault;
};

const std::vector<KnownFault> KnownFaults = {};

bool IsKnownFault(uint64_t word, ShaderStage stage) {
    for (const KnownFault& fault : KnownFaults) {
        if (fault.Word == word && fault.Stage == stage) return true;
    }
    return false;
}

// Debug comments can hide an optimiser's fault: half the jobs go without them (even variants
// have them); the variant also chooses what else the job states.
void TranslateInEveryStage(Findings& findings, int& skipped, int row, uint64_t word, int variant) {
    Asm body = ProgramAround(word);
    for (ShaderStage stage : AllStages) {
        if (IsKnownFault(word, stage)) {
            skipped++;
            continue;
        }
        Xlate::Json job = StageJob(stage);
        VaryJob(job, variant);
        job["debug"] = variant % 2 == 0;
        Outcome outcome = Translate(StageCode(stage, body), job);
        findings.Add(fmt::format("{} 0x{:016X} in a {} shader", Rows[row].Form, word, ToString(stage)), outcome);
    }
}

TEST(InstructionSweep, EveryRowInEveryStage) {
    // Each row gets the same words in every stage; the sanitizer build takes every sixth row.
    const int variants = 8;
    const int rowStep = SanitizedBuild ? 6 : 1;
    Findings findings;
    int skipped = 0;
    for (int row = 0; row < InstTable::RowCount; row += rowStep) {
        std::mt19937_64 random(0x5EED0000u + static_cast<uint64_t>(row));
        for (int variant = 0; variant < variants; variant++) {
            uint64_t word = InstructionWord(row, random);
            TranslateInEveryStage(findings, skipped, row, word, variant);
        }
    }
    std::printf("%d jobs: %d valid, %d failed, %d skipped as known faults elsewhere\n%s", findings.Cases(),
                findings.Count(Verdict::Valid), findings.Count(Verdict::Failed), skipped,
                findings.FailureTexts().c_str());
    EXPECT_EQ(findings.Faults(), "");
}

TEST(InstructionSweep, EveryModeOfEveryRowInEveryStage) {
    // For each field that chooses an operation, a mode, a special register, a size or a format,
    // every value it can hold, with the other fields as in the sweep above. The sanitizer build
    // takes every sixth row.
    const int rowStep = SanitizedBuild ? 6 : 1;
    Findings findings;
    int skipped = 0;
    for (int row = 0; row < InstTable::RowCount; row += rowStep) {
        std::mt19937_64 random(0x30DE0000u + static_cast<uint64_t>(row));
        const auto& table = InstTable::Entries();
        for (const FieldDesc& field : Fields) {
            if (field.Form != Rows[row].Form || !IsModeField(field)) continue;
            int values = 1 << (field.Width + (field.Extra >= 0 ? 1 : 0));
            for (int value = 0; value < values; value++) {
                uint64_t word = SetField(InstructionWord(row, random), field, static_cast<uint64_t>(value));
                if (table[word >> 50].Row != row) continue;
                TranslateInEveryStage(findings, skipped, row, word, value);
            }
        }
    }
    std::printf("%d jobs: %d valid, %d failed, %d skipped as known faults elsewhere\n%s", findings.Cases(),
                findings.Count(Verdict::Valid), findings.Count(Verdict::Failed), skipped,
                findings.FailureTexts().c_str());
    EXPECT_EQ(findings.Faults(), "");
}

} // namespace
} // namespace SweepTests
