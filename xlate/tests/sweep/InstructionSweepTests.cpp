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

struct FormRow {
    std::string_view Pattern;
    std::string_view Form;
};

constexpr FormRow Rows[] = {
#define INST(pattern, name, props, emitter) {pattern, #emitter},
#include "Shader/Instructions/InstTable.def"
#undef INST
};

struct FieldDesc {
    std::string_view Form;
    std::string_view Name;
    int Lo;
    int Width;
    int Extra;
    std::string_view Type;
};

constexpr FieldDesc Fields[] = {
#define INST_VIEW(form)
#define INST_VIEW_END(form)
#define INST_FIELD(form, name, lo, width, extra, isSigned, type) {#form, #name, lo, width, extra, #type},
#include "Shader/Instructions/InstViews.def"
#undef INST_VIEW
#undef INST_VIEW_END
#undef INST_FIELD
};

uint64_t SetField(uint64_t word, const FieldDesc& field, uint64_t value) {
    uint64_t mask = (uint64_t{1} << field.Width) - 1;
    word = (word & ~(mask << field.Lo)) | ((value & mask) << field.Lo);
    if (field.Extra >= 0) {
        uint64_t extra = (value >> field.Width) & 1u;
        word = (word & ~(uint64_t{1} << field.Extra)) | (extra << field.Extra);
    }
    return word;
}

// The generator's raw output is the same on every machine (unlike the standard distributions).
uint64_t Pick(std::mt19937_64& random, uint64_t count) {
    return random() % count;
}

uint64_t Register(std::mt19937_64& random) {
    // Mostly even registers (pairs and quads start there), sometimes odd ones and RZ.
    uint64_t roll = Pick(random, 16);
    if (roll < 11) return 2 * Pick(random, 4);
    if (roll < 14) return 2 * Pick(random, 4) + 1;
    return RZ;
}

uint64_t Predicate(std::mt19937_64& random) {
    static constexpr uint64_t Choices[] = {0, 1, PT};
    return Choices[Pick(random, 3)];
}

// A plausible value for the named operand field, or none (the field keeps its random bits).
bool PlausibleValue(std::string_view name, std::mt19937_64& random, uint64_t& value, bool guarded) {
    if (name == "Dest" || name == "SrcA" || name == "SrcB" || name == "SrcC" || name == "Dest2") {
        value = Register(random);
    } else if (name == "Pred") {
        value = guarded ? Pick(random, 2) : PT;
    } else if (name == "PredInv") {
        value = guarded ? Pick(random, 2) : 0;
    } else if (name == "SrcPred" || name == "SrcAPred" || name == "Src1Pred" || name.starts_with("DestPred")) {
        value = Predicate(random);
    } else if (name == "CbufSlot") {
        value = Pick(random, 4);
    } else if (name == "CbufOffset") {
        value = Pick(random, 64);
    } else if (name == "TexHandle") {
        // One of the job's texture slots or one of its image slots.
        value = Pick(random, 2) == 0 ? TextureHandle(static_cast<int>(Pick(random, TextureSlots)))
                                     : TextureHandle(FirstImageSlot + static_cast<int>(Pick(random, ImageSlots)));
    } else if (name == "Offset") {
        value = 4 * Pick(random, 16);
    } else {
        return false;
    }
    return true;
}

// One instruction word of the row: random bits, the row's opcode bits, plausible operands. The
// don't-care bits of the opcode are random too, as long as the word still selects the row.
uint64_t InstructionWord(int row, std::mt19937_64& random) {
    const FormRow& form = Rows[row];
    const auto& table = InstTable::Entries();
    for (int attempt = 0; attempt < 64; attempt++) {
        uint64_t word = random() & ((uint64_t{1} << 50) - 1);
        for (int i = 0; i < 14; i++) {
            uint64_t bit = uint64_t{1} << (63 - i);
            char c = form.Pattern[static_cast<size_t>(i)];
            if (c == '1' || (c == 'x' && attempt < 32 && (random() & 1) != 0)) word |= bit;
        }
        bool guarded = Pick(random, 4) == 0;
        for (const FieldDesc& field : Fields) {
            if (field.Form != form.Form) continue;
            uint64_t value = 0;
            if (PlausibleValue(field.Name, random, value, guarded)) word = SetField(word, field, value);
        }
        if (table[word >> 50].Row == row) return word;
    }
    return Asm::Encode(form.Form);
}

// The address of the instruction after the one at address (scheduling words take every fourth
// slot).
uint64_t NextInstruction(uint64_t address) {
    uint64_t next = address + 8;
    return next % 32 == 0 ? next + 8 : next;
}

uint64_t WithDisplacement(uint64_t word, int64_t displacement) {
    uint64_t field = static_cast<uint64_t>(displacement) & 0xFFFFFFu;
    return (word & ~(uint64_t{0xFFFFFF} << 20)) | (field << 20);
}

// R0-R7 from constant buffer 3, P0 = R0 < R1, P1 = R2 == R3.
void Prologue(Asm& a) {
    for (int r = 0; r < 8; r++) a.Op("MovC", {{"Dest", r}, {"CbufSlot", 3}, {"CbufOffset", r}});
    a.Op("IsetpR", {{"DestPred", 0}, {"DestPredInv", PT}, {"SrcA", 0}, {"SrcB", 1}, {"IComp", 1}, {"SrcPred", PT}});
    a.Op("IsetpR", {{"DestPred", 1}, {"DestPredInv", PT}, {"SrcA", 2}, {"SrcB", 3}, {"IComp", 2}, {"SrcPred", PT}});
}

// R0-R12 and the predicates (as bits of R13) into storage buffer 0, whose address compiled code
// reads from constant buffer 0.
void Tail(Asm& a) {
    constexpr int Record = 0x140 / 4;
    a.Op("IaddC", {{"Dest", 20}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", Record}, {"WriteCC", 1}});
    a.Op("IaddC", {{"Dest", 21}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", Record + 1}, {"X", 1}});
    a.Op("P2rI", {{"Dest", 13}, {"SrcA", RZ}, {"Imm20", 0x7F}});
    for (int r = 0; r <= 13; r++) {
        a.Op("Stg", {{"Dest", r}, {"SrcA", 20}, {"Offset", 4 * r}, {"E", 1}, {"LsSize", 4}});
    }
    a.Op("Exit");
}

Asm ProgramAround(uint64_t word) {
    Asm a;
    Prologue(a);
    uint64_t here = a.Here();
    const auto& entry = InstTable::Entries()[word >> 50];
    // Branches of every kind go to the next instruction.
    if ((entry.Props & InstProps::Bra) != InstProps::None) {
        word = WithDisplacement(word, static_cast<int64_t>(NextInstruction(here)) - static_cast<int64_t>(here + 8));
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

// Whether a field chooses what the instruction does (an operation, a mode, a special register, a
// size or format) rather than holding an operand: every value of such a field is tried.
bool IsModeField(const FieldDesc& field) {
    if (field.Type == "Bool") return false;
    if (field.Type != "Int") return true;
    return field.Name.ends_with("Mode") || field.Name.ends_with("Op") || field.Name.ends_with("Size");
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
