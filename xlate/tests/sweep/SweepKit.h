#pragma once
// What the sweeps share: small programs of every stage, translated in process as the job runner
// translates a job (with the IR checked after every pass) and validated with SPIRV-Tools for
// Vulkan 1.1. A sweep runs many such jobs and collects what went wrong: a job that reports
// success must give a valid module, and a job that fails must fail with one of the translator's
// own failures with a message that says what is wrong, never an exception of the language's
// library, a broken IR invariant, a null reference, a bad cast or a bare default message.
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Json.h"
#include "Shader/ShaderStage.h"
#include "common/Asm.h"

// Under the sanitizers every translation is many times slower: the sweeps then run a fixed part of
// their cases (the release build runs them all).
#if defined(__SANITIZE_ADDRESS__)
#define SWEEP_TESTS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SWEEP_TESTS_SANITIZED 1
#endif
#endif

namespace SweepTests {

namespace Sh = Kestrov::Graphics::Shader;
using Kestrov::Test::Asm;
using Sh::ShaderStage;

#ifdef SWEEP_TESTS_SANITIZED
inline constexpr bool SanitizedBuild = true;
#else
inline constexpr bool SanitizedBuild = false;
#endif

inline constexpr ShaderStage AllStages[] = {ShaderStage::Compute,
                                            ShaderStage::Vertex,
                                            ShaderStage::TessellationControl,
                                            ShaderStage::TessellationEvaluation,
                                            ShaderStage::Geometry,
                                            ShaderStage::Fragment};

inline constexpr ShaderStage GraphicsStages[] = {ShaderStage::Vertex, ShaderStage::TessellationControl,
                                                 ShaderStage::TessellationEvaluation, ShaderStage::Geometry,
                                                 ShaderStage::Fragment};

constexpr int RZ = 255;
constexpr int PT = 7;

// The 80-byte program header of a graphics stage with everything the stage needs to translate: a
// tessellation control shader's output patch (3 vertices), a geometry shader's triangle strip of
// at most 3 vertices and 3 invocations, a fragment shader's colour targets 0 and 1 and every user
// input interpolated with perspective.
std::vector<uint8_t> ProgramHeader(ShaderStage stage);

// Puts the stage into the stage field (bits 10..13 of word 0) of a program header.
void Relabel(std::vector<uint8_t>& code, ShaderStage stage);

// Code of a job of the stage: the program header of a graphics stage, then the body.
std::vector<uint8_t> StageCode(ShaderStage stage, const Asm& body);

// A job object for the stage ("cs" for compute, else the header's stage is used): 32 threads per
// group and 1 KiB of shared memory for compute shaders.
Xlate::Json StageJob(ShaderStage stage);

// Texture handles of compiled code name a texture or image slot by their constant buffer 2 word:
// handle 90 + 2k is slot k.
constexpr int TextureHandle(int slot) {
    return 90 + 2 * slot;
}
// Texture slots 0-15 of VariedJob, each of another type, and image slots 64-71.
constexpr int TextureSlots = 16;
constexpr int FirstImageSlot = 64;
constexpr int ImageSlots = 8;

// Adds to a job what a host may state beside the code, varied by variant: texture and image types
// and formats for the slots above, vertex attribute and fragment output types, the host subgroup
// size, 64-bit floats in software, early fragment tests, reduced precision and zeroed locals.
void VaryJob(Xlate::Json& job, int variant);

enum class Verdict {
    Valid,           // translated to a module that the validator accepts
    Failed,          // failed with one of the translator's failures
    InvalidModule,   // reported as translated, but the validator rejects the module
    InternalFailure, // anything else: a library exception or a broken IR invariant
};

struct Outcome {
    Verdict Result = Verdict::Valid;
    // The job's error text, or the validator's first message (ids left out), or what escaped.
    std::string Text;
};

// Translates the code of the job in process to SPIR-V, with debug comments as the job says.
Outcome Translate(std::vector<uint8_t> code, const Xlate::Json& job);

// The validator's messages, reduced to what tells one kind of fault from another: the first
// message, with numbers and ids taken out.
std::string FaultClass(const std::string& messages);

// What a sweep found, grouped by kind: for each distinct text the number of cases and the first.
class Findings {
public:
    void Add(const std::string& caseName, const Outcome& outcome);

    int Cases() const { return cases_; }
    int Count(Verdict verdict) const;
    // Every invalid module and internal failure, one entry per kind (numbers and ids left out)
    // with its count and its first case.
    std::string Faults() const;
    // The distinct error texts of failed jobs (numbers left out) with their counts and first case.
    std::string FailureTexts() const;

private:
    struct Kind {
        int Count = 0;
        std::string FirstCase;
    };
    int cases_ = 0;
    std::map<Verdict, int> counts_;
    std::map<std::pair<Verdict, std::string>, Kind> kinds_;
};

// Translates programs made of many cases at once: the program of each group of cases, and where
// it is not valid, the programs of its halves, down to single cases. So the common case (a whole
// group translates to a valid module) costs one job, and every case that fails or gives an
// invalid module is still found by itself. A group that fails although each of its halves
// translates is recorded as that group.
struct GroupSweep {
    ShaderStage Stage = ShaderStage::Compute;
    Xlate::Json Job;
    // The program of the cases [first, last).
    std::function<Asm(int first, int last)> Program;
    // A case's name in the findings.
    std::function<std::string(int index)> Name;
};

void SweepInGroups(Findings& findings, const GroupSweep& sweep, int cases, int groupSize);

// ---- Instruction words ----

// The rows of the opcode table (opcode pattern, form) and the fields of every form, in the
// decoder's own tables.
struct FormRow {
    std::string_view Pattern;
    std::string_view Form;
};

inline constexpr FormRow Rows[] = {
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

inline constexpr FieldDesc Fields[] = {
#define INST_VIEW(form)
#define INST_VIEW_END(form)
#define INST_FIELD(form, name, lo, width, extra, isSigned, type) {#form, #name, lo, width, extra, #type},
#include "Shader/Instructions/InstViews.def"
#undef INST_VIEW
#undef INST_VIEW_END
#undef INST_FIELD
};

// The word with the field set to the value (a field's extra bit takes the value's bit above its
// width).
uint64_t SetField(uint64_t word, const FieldDesc& field, uint64_t value);

// Whether a field chooses what the instruction does (an operation, a mode, a special register, a
// size or a format) rather than holding an operand: the sweeps try each of its values.
bool IsModeField(const FieldDesc& field);

// A number below count. The generator's raw output is the same on every machine (unlike the
// standard distributions).
uint64_t Pick(std::mt19937_64& random, uint64_t count);

// One instruction word of the row: random bits, the row's opcode bits, plausible operands
// (registers R0-R7 or RZ, predicates P0, P1 or PT, a guard now and then, small constant buffer
// slots and offsets, texture handles of the slots that VaryJob declares). The don't-care bits of
// the opcode are random too, as long as the word still selects the row.
uint64_t InstructionWord(int row, std::mt19937_64& random);

// The word of a branch at address here, retargeted to the instruction after it.
uint64_t BranchToNext(uint64_t word, uint64_t here);

// R0-R7 from constant buffer 3, P0 = R0 < R1, P1 = R2 == R3.
void Prologue(Asm& a);

// R0-R12 and the predicates (as bits of R13) into storage buffer 0, whose address compiled code
// reads from constant buffer 0; then EXIT.
void Tail(Asm& a);

} // namespace SweepTests
