#pragma once
// What the assembled compute shaders of these tests have in common: the registers that hold a
// thread's indices, the storage buffer addresses that compiled code forms from constant buffer 0,
// 32-bit global loads and stores, and the storage buffers of a run.
#include "common/Asm.h"
#include "common/BackEnds.h"
#include "common/CorpusRun.h"
#include "common/GlslRun.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kestrov::Testing::AssembledKit {

using Kestrov::Test::Asm;

// Most shaders run two groups of 64 threads, one lane each (GlobalIndex takes groups of 64).
constexpr uint32_t Local = 64;
constexpr uint32_t Groups = 2;
constexpr uint32_t Lanes = Groups * Local;

// Registers by role.
constexpr int Tid = 0;
constexpr int CtaId = 1;
constexpr int Gid = 2;
constexpr int ByteOffset = 3;
constexpr int RZ = 255;
constexpr int PT = 7;

// Special registers of S2R.
constexpr int SrTidX = 33;
constexpr int SrCtaIdX = 37;
// LDG/STG and LDS/STS sizes.
constexpr int B32 = 4;
constexpr int B128 = 6;
// Word offsets in constant buffer 0: the number of work groups and the storage buffer records.
constexpr int NumWorkGroupsXWord = 0x0C / 4;
constexpr int StorageRecordWord(int buffer) {
    return (0x140 + 16 * buffer) / 4;
}

// R0 = thread, R1 = group, R2 = global index, R3 = its byte offset (groups of 64 threads).
inline void GlobalIndex(Asm& a) {
    a.Op("S2r", {{"Dest", Tid}, {"SReg", SrTidX}})
        .Op("S2r", {{"Dest", CtaId}, {"SReg", SrCtaIdX}})
        .Op("IscaddR", {{"Dest", Gid}, {"SrcA", CtaId}, {"SrcB", Tid}, {"Shift", 6}})
        .Op("ShlI", {{"Dest", ByteOffset}, {"SrcA", Gid}, {"Imm20", 2}});
}

// Rlow:Rlow+1 = the 64-bit address of storage buffer `buffer` plus the byte offset in register
// `offset`, as compiled code forms it: a carry-out add of the low word and an add with carry of
// the high word.
inline void Address(Asm& a, int low, int buffer, int offset = ByteOffset) {
    a.Op("IaddC", {{"Dest", low}, {"SrcA", offset}, {"CbufSlot", 0}, {"CbufOffset", StorageRecordWord(buffer)},
                   {"WriteCC", 1}})
        .Op("IaddC",
            {{"Dest", low + 1}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", StorageRecordWord(buffer) + 1}, {"X", 1}});
}

// R18:R19 = the lane's address in buffer 0 for an even lane, in buffer 3 for an odd one: the two
// are formed on the two sides of a branch and meet at a phi.
inline void EvenOrOddAddress(Asm& a) {
    a.Op("Lop32i", {{"Dest", 16}, {"SrcA", Gid}, {"Imm32", 1}, {"LogicOp", 0}})
        .Op("IsetpI", {{"DestPred", 0}, {"DestPredInv", PT}, {"SrcA", 16}, {"Imm20", 0}, {"IComp", 2}, {"SrcPred", PT}})
        .Op("Bra", "odd", {{"Pred", 0}, {"PredInv", 1}});
    Address(a, 18, 0);
    a.Op("Bra", "join").Label("odd");
    Address(a, 18, 3);
    a.Label("join");
}

// Loads the word at the 64-bit address in Rlow:Rlow+1 plus offset; stores one there.
inline void Load(Asm& a, int rd, int low, int offset = 0) {
    a.Op("Ldg", {{"Dest", rd}, {"SrcA", low}, {"Offset", offset}, {"E", 1}, {"LsSize", B32}});
}
inline void Store(Asm& a, int rd, int low, int offset = 0, int pred = PT) {
    a.Op("Stg", {{"Dest", rd}, {"SrcA", low}, {"Offset", offset}, {"E", 1}, {"LsSize", B32}, {"Pred", pred}});
}

inline uint32_t Bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

inline std::vector<uint8_t> WordBytes(const std::vector<uint32_t>& words) {
    return Bytes(words);
}

// A storage buffer of the run: its address record is the buffer-th one of constant buffer 0.
template <typename T>
RunBuffer Storage(int buffer, const std::vector<T>& values) {
    RunBuffer b;
    b.Name = "ssbo" + std::to_string(buffer);
    b.Binding = buffer;
    b.Data = Bytes(values);
    b.Size = static_cast<uint32_t>(b.Data.size());
    b.Cb0Offset = static_cast<uint32_t>(StorageRecordWord(buffer) * 4);
    return b;
}

// Makes b an output of the run whose contents must equal `expected`.
template <typename T>
void ExpectOutput(RunBuffer& b, const std::vector<T>& expected, CompareType type = CompareType::U32) {
    b.Output = true;
    b.Expected = Bytes(expected);
    CompareRegion region;
    region.Size = static_cast<uint32_t>(b.Expected.size());
    region.Type = type;
    b.Compare.push_back(region);
}

// Reproducible pseudo-random words, the same on every machine.
inline std::vector<uint32_t> Inputs(uint32_t seed, size_t count) {
    std::vector<uint32_t> words(count);
    uint32_t x = seed;
    for (uint32_t& word : words) {
        x = x * 1664525u + 1013904223u;
        word = x ^ (x >> 13);
    }
    return words;
}

// A storage buffer that holds `initial` and is an output of the run that must hold `expected`.
template <typename T>
RunBuffer InOut(int buffer, const std::vector<T>& initial, const std::vector<T>& expected,
                CompareType type = CompareType::U32) {
    RunBuffer b = Storage(buffer, initial);
    ExpectOutput(b, expected, type);
    return b;
}

// The job through the GLSL back end, in process, its text compiled for Vulkan 1.1: a module and a
// result file that bind as the program's do. A text that does not compile is the error.
inline TranslateOutcome TranslateGlsl(const nlohmann::json& job, std::span<const uint8_t> code) {
    TranslateOutcome outcome;
    InProcessTranslation glsl =
        TranslateInProcess(std::vector<uint8_t>(code.begin(), code.end()), Xlate::Json::parse(job.dump()),
                           Graphics::Shader::Translation::TargetLanguage::Glsl);
    if (!glsl.Program || !glsl.Program->Code) {
        outcome.Error = glsl.Error;
        return outcome;
    }
    try {
        std::vector<uint8_t> module = CompileGlslSource(*glsl.Program->Code);
        outcome.Success = Translated{module, ResultOfProgram(job.value("key", ""), "cs", glsl.Program->Info)};
    } catch (const std::runtime_error& error) {
        outcome.Error = std::string("the GLSL does not compile: ") + error.what();
    }
    return outcome;
}

} // namespace Kestrov::Testing::AssembledKit
