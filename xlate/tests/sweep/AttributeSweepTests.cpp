// Every attribute address through every attribute instruction in every stage: ALD (input and
// output, per vertex and per patch, one to four elements, with and without a vertex register),
// AST (per vertex and per patch, one to four elements), IPA (each mode), and the indexed forms of
// all three with an address that the optimiser sees as a constant and one that it does not. A job
// that reports success must give a valid module; one that fails must fail with one of the
// translator's own failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sweep/SweepKit.h"

namespace SweepTests {
namespace {

enum class Form { Ald, Ast, Ipa };

struct AttributeCase {
    Form Kind;
    int Offset;           // Imm11 (ALD, AST) or Imm10 (IPA); for an indexed form the constant address
    bool Indexed = false; // the address comes from a register
    bool Constant = true; // an indexed form's register holds the constant Offset (else a value from memory)
    bool PerPatch = false;
    bool Output = false;     // ALD.O
    int Size = 0;            // AlSize: elements - 1
    int Vertex = RZ;         // ALD's vertex register
    int IpaMode = 0;

    std::string Name() const {
        const char* kinds[] = {"ALD", "AST", "IPA"};
        std::string text = kinds[static_cast<int>(Kind)];
        if (PerPatch) text += ".P";
        if (Output) text += ".O";
        if (Kind != Form::Ipa) text += fmt::format(" x{}", Size + 1);
        if (Kind == Form::Ipa) text += fmt::format(" mode {}", IpaMode);
        if (Indexed) {
            text += Constant ? fmt::format(" a[R9 = 0x{:X}]", Offset) : " a[R9 from memory]";
        } else {
            text += fmt::format(" a[0x{:X}]", Offset);
        }
        if (Vertex != RZ) text += ", vertex R1";
        return text;
    }
};

constexpr int DataRegister = 4;  // ALD and IPA write R4-R7, AST stores R4-R7
constexpr int IndexRegister = 9;
constexpr int AddressLow = 20;   // R20:R21, the address of the storage buffer the loads go to

// Every address an 11-bit (or 10-bit) field can give, in steps of 4, and a few that are not a
// multiple of 4.
std::vector<int> Offsets(int bits) {
    std::vector<int> offsets;
    for (int offset = 0; offset < (1 << bits); offset += 4) offsets.push_back(offset);
    for (int odd : {0x81, 0x2FE, 0x3FF}) offsets.push_back(odd);
    return offsets;
}

// One to four elements: one and four from every address, two and three from the first of each
// vector and the last words before it.
std::vector<int> Sizes(int offset) {
    if (offset % 16 == 0 || offset % 16 >= 8) return {0, 1, 2, 3};
    return {0, 3};
}

std::vector<AttributeCase> AllCases() {
    std::vector<AttributeCase> cases;
    // The per-patch forms come last: a tessellation shader that uses a user location both per
    // patch and per vertex fails (the two share the locations of a Vulkan interface), and the
    // groups that mix them are few that way.
    for (bool perPatch : {false, true}) {
        for (int offset : Offsets(11)) {
            for (int size : Sizes(offset)) {
                for (bool output : {false, true}) {
                    for (int vertex : {RZ, 1}) {
                        cases.push_back({.Kind = Form::Ald, .Offset = offset, .PerPatch = perPatch, .Output = output,
                                         .Size = size, .Vertex = vertex});
                    }
                }
                cases.push_back({.Kind = Form::Ast, .Offset = offset, .PerPatch = perPatch, .Size = size});
            }
        }
    }
    for (int offset : Offsets(11)) {
        // The indexed forms (no per-patch form) with the address as a constant.
        for (int size : {0, 3}) {
            for (bool output : {false, true}) {
                cases.push_back({.Kind = Form::Ald, .Offset = offset, .Indexed = true, .Output = output, .Size = size,
                                 .Vertex = 1});
            }
            cases.push_back({.Kind = Form::Ast, .Offset = offset, .Indexed = true, .Size = size});
        }
    }
    for (int offset : Offsets(10)) {
        for (int mode = 0; mode < 4; mode++) cases.push_back({.Kind = Form::Ipa, .Offset = offset, .IpaMode = mode});
        cases.push_back({.Kind = Form::Ipa, .Offset = offset, .Indexed = true});
    }
    // Indexed forms whose address the optimiser cannot see.
    for (int size = 0; size < 4; size++) {
        for (bool output : {false, true}) {
            for (int vertex : {RZ, 1}) {
                cases.push_back({.Kind = Form::Ald, .Offset = 0, .Indexed = true, .Constant = false, .Output = output,
                                 .Size = size, .Vertex = vertex});
            }
        }
        cases.push_back({.Kind = Form::Ast, .Offset = 0, .Indexed = true, .Constant = false, .Size = size});
    }
    cases.push_back({.Kind = Form::Ipa, .Offset = 0, .Indexed = true, .Constant = false});
    return cases;
}

void Instruction(Asm& a, const AttributeCase& c) {
    int address = c.Indexed ? IndexRegister : RZ;
    int imm = c.Indexed ? 0 : c.Offset;
    if (c.Indexed && c.Constant) a.Op("Mov32i", {{"Dest", IndexRegister}, {"Imm32", c.Offset}});
    switch (c.Kind) {
    case Form::Ald:
        a.Op("Ald", {{"Dest", DataRegister}, {"SrcA", address}, {"SrcB", c.Vertex}, {"Imm11", imm},
                     {"P", c.PerPatch}, {"O", c.Output}, {"AlSize", c.Size}});
        break;
    case Form::Ast:
        a.Op("Ast", {{"Dest", DataRegister}, {"SrcA", address}, {"Imm11", imm}, {"P", c.PerPatch}, {"AlSize", c.Size}});
        break;
    case Form::Ipa:
        a.Op("Ipa", {{"Dest", DataRegister}, {"SrcA", address}, {"SrcB", 2}, {"SrcC", RZ}, {"Imm10", imm},
                     {"Idx", c.Indexed}, {"IpaOp", c.IpaMode}});
        break;
    }
    // What was read goes to memory, so that no load is dead.
    if (c.Kind != Form::Ast) {
        for (int i = 0; i <= (c.Kind == Form::Ald ? c.Size : 0); i++) {
            a.Op("Stg", {{"Dest", DataRegister + i}, {"SrcA", AddressLow}, {"Offset", 4 * i}, {"E", 1}, {"LsSize", 4}});
        }
    }
}

Asm Program(const std::vector<AttributeCase>& cases, int first, int last) {
    Asm a;
    // R0-R7 and R9 hold values from constant buffer 3; R20:R21 the storage buffer's address.
    for (int r : {0, 1, 2, 3, 4, 5, 6, 7, IndexRegister}) {
        a.Op("MovC", {{"Dest", r}, {"CbufSlot", 3}, {"CbufOffset", r}});
    }
    constexpr int Record = 0x140 / 4;
    a.Op("IaddC", {{"Dest", AddressLow}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", Record}, {"WriteCC", 1}});
    a.Op("IaddC", {{"Dest", AddressLow + 1}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", Record + 1}, {"X", 1}});
    for (int i = first; i < last; i++) Instruction(a, cases[static_cast<size_t>(i)]);
    a.Op("Exit");
    return a;
}

TEST(AttributeSweep, EveryAddressThroughEveryAttributeInstructionInEveryStage) {
    std::vector<AttributeCase> all = AllCases();
    // Without debug comments (where they cannot hide an optimiser's fault) every case; with them a
    // third of the cases, in other groups, so that neighbours meet other neighbours. The sanitizer
    // build takes a fixed eighth of each (every stage, every form).
    const size_t step = SanitizedBuild ? 8 : 1;
    std::vector<AttributeCase> plain;
    std::vector<AttributeCase> commented;
    for (size_t i = 0; i < all.size(); i++) {
        if (i % step == 0) plain.push_back(all[i]);
        if (i % (3 * step) == 0) commented.push_back(all[i]);
    }
    Findings findings;
    for (ShaderStage stage : AllStages) {
        for (bool debug : {false, true}) {
            const std::vector<AttributeCase>& cases = debug ? commented : plain;
            GroupSweep sweep;
            sweep.Stage = stage;
            sweep.Job = StageJob(stage);
            sweep.Job["debug"] = debug;
            sweep.Program = [&](int first, int last) { return Program(cases, first, last); };
            sweep.Name = [&](int index) {
                return fmt::format("{} in a {} shader{}", cases[static_cast<size_t>(index)].Name(), ToString(stage),
                                   debug ? "" : " (no debug)");
            };
            SweepInGroups(findings, sweep, static_cast<int>(cases.size()), debug ? 48 : 32);
        }
    }
    std::printf("%d cases: %d valid, %d failed\n%s", findings.Cases(), findings.Count(Verdict::Valid),
                findings.Count(Verdict::Failed), findings.FailureTexts().c_str());
    EXPECT_EQ(findings.Faults(), "");
}

} // namespace
} // namespace SweepTests
