// The program header beside its stage field: for every stage, a program that reads and writes
// attributes the way compiled code of any stage does, under its usual header with each bit (but
// the stage field) flipped in turn, and under headers of random bits with that stage. The header
// describes inputs, outputs, topologies and counts that other stages have no use for; whatever it
// says, a job that reports success must give a valid module, and one that fails must fail with one
// of the translator's own failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sweep/SweepKit.h"

namespace SweepTests {
namespace {

// Reads of user attributes, the position, a per-patch value and the tessellation coordinate
// (vertex register R1), fragment inputs through IPA, writes of user attributes, the position and a
// per-patch value, a vertex emitted in a geometry shader; what was read also goes to memory.
Asm AttributeProgram(ShaderStage stage) {
    Asm a;
    for (int r : {0, 1, 2, 3, 4, 5, 6, 7}) a.Op("MovC", {{"Dest", r}, {"CbufSlot", 3}, {"CbufOffset", r}});
    constexpr int Record = 0x140 / 4;
    a.Op("IaddC", {{"Dest", 20}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", Record}, {"WriteCC", 1}});
    a.Op("IaddC", {{"Dest", 21}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", Record + 1}, {"X", 1}});
    a.Op("Ald", {{"Dest", 8}, {"SrcA", RZ}, {"SrcB", 1}, {"Imm11", 0x80}, {"AlSize", 3}});
    a.Op("Ald", {{"Dest", 12}, {"SrcA", RZ}, {"SrcB", 1}, {"Imm11", 0x70}, {"AlSize", 3}});
    a.Op("Ald", {{"Dest", 16}, {"SrcA", RZ}, {"SrcB", RZ}, {"Imm11", 0x0}, {"P", 1}, {"AlSize", 1}});
    a.Op("Ald", {{"Dest", 18}, {"SrcA", RZ}, {"SrcB", RZ}, {"Imm11", 0x2F0}, {"AlSize", 1}});
    a.Op("Ipa", {{"Dest", 22}, {"SrcA", RZ}, {"SrcB", 2}, {"SrcC", RZ}, {"Imm10", 0x94}, {"IpaOp", 1}});
    a.Op("Ipa", {{"Dest", 23}, {"SrcA", RZ}, {"SrcB", RZ}, {"SrcC", RZ}, {"Imm10", 0x7C}});
    for (int r = 8; r <= 23; r++) {
        if (r == 20 || r == 21) continue;
        a.Op("Stg", {{"Dest", r}, {"SrcA", 20}, {"Offset", 4 * r}, {"E", 1}, {"LsSize", 4}});
    }
    a.Op("Ast", {{"Dest", 0}, {"SrcA", RZ}, {"Imm11", 0x70}, {"AlSize", 3}});
    a.Op("Ast", {{"Dest", 4}, {"SrcA", RZ}, {"Imm11", 0x90}, {"AlSize", 3}});
    a.Op("Ast", {{"Dest", 0}, {"SrcA", RZ}, {"Imm11", 0x0}, {"P", 1}, {"AlSize", 3}});
    a.Op("Ast", {{"Dest", 4}, {"SrcA", RZ}, {"Imm11", 0x18}, {"P", 1}, {"AlSize", 3}});
    if (stage == ShaderStage::Geometry) a.Op("OutR", {{"OutType", 3}});
    a.Op("Exit");
    return a;
}

TEST(HeaderSweep, EveryHeaderBitInEveryStage) {
    Findings findings;
    for (ShaderStage stage : GraphicsStages) {
        std::vector<uint8_t> body = AttributeProgram(stage).Bytes();
        std::vector<uint8_t> header = ProgramHeader(stage);
        auto translate = [&](const std::vector<uint8_t>& head, const std::string& what, bool debug) {
            std::vector<uint8_t> code = head;
            code.insert(code.end(), body.begin(), body.end());
            Xlate::Json job = StageJob(stage);
            job["debug"] = debug;
            findings.Add(fmt::format("{} shader with {}{}", ToString(stage), what, debug ? "" : " (no debug)"),
                         Translate(std::move(code), job));
        };
        // The sanitizer build flips every third bit.
        const int bitStep = SanitizedBuild ? 3 : 1;
        for (int bit = 0; bit < 80 * 8; bit += bitStep) {
            if (bit >= 10 && bit <= 13) continue; // the stage field
            std::vector<uint8_t> head = header;
            head[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
            std::string what = fmt::format("header bit {} (word {} bit {}) flipped", bit, bit / 32, bit % 32);
            translate(head, what, bit % 2 == 0);
        }
        std::mt19937_64 random(0x4EAD0000u + static_cast<uint64_t>(stage));
        for (int round = 0; round < 32; round++) {
            std::vector<uint8_t> head(80);
            for (uint8_t& byte : head) byte = static_cast<uint8_t>(random());
            Relabel(head, stage);
            translate(head, fmt::format("random header {}", round), round % 2 == 0);
        }
    }
    std::printf("%d jobs: %d valid, %d failed\n%s", findings.Cases(), findings.Count(Verdict::Valid),
                findings.Count(Verdict::Failed), findings.FailureTexts().c_str());
    EXPECT_EQ(findings.Faults(), "");
}

} // namespace
} // namespace SweepTests
