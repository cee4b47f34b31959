// A job that reports success never carries a placeholder. The pipeline's warnings go to the GPU
// accessor's log, which the job's accessor drops; an emitter that warns has emitted something other
// than what the machine does (a 0 for a result, nothing for an instruction), so a warning in a
// translated job is a wrong result that nobody is told of. These tests translate in process with an
// accessor that keeps the warnings:
// - every shader kept in tests/data and samples/, with and without debug comments: real compiled
//   code translates and warns of nothing;
// - every row of the opcode table in small programs of every stage, with random words (every value
//   of each field that chooses an operation, a mode or a size, random bits elsewhere, plausible
//   operands): a word either fails its job or translates without a warning of the emitters. The
//   warnings of other areas, each beside a placeholder of its own, are counted and printed
//   (KnownElsewhere): they are cases for those areas, not for this sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Accessor.h"
#include "Common/Failures.h"
#include "Json.h"
#include "Pipeline.h"
#include "Shader/Decoders/ConstantBuffer1Bounds.h"
#include "Shader/Instructions/InstTable.h"
#include "Shader/ShaderStage.h"
#include "common/Asm.h"

// The sanitizer build runs a fixed part of the instruction cases (each translation is many times
// slower there).
#if defined(__SANITIZE_ADDRESS__)
#define PLACEHOLDER_SWEEP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLACEHOLDER_SWEEP_SANITIZED 1
#endif
#endif

namespace PlaceholderSweep {
namespace {

namespace fs = std::filesystem;
namespace Sh = Kestrov::Graphics::Shader;
namespace Tr = Kestrov::Graphics::Shader::Translation;
using Kestrov::Test::Asm;
using Sh::ShaderStage;
using Sh::Decoders::InstProps;
using Sh::Decoders::InstTable;

#ifdef PLACEHOLDER_SWEEP_SANITIZED
constexpr bool SanitizedBuild = true;
#else
constexpr bool SanitizedBuild = false;
#endif

constexpr int RZ = 255;
constexpr int PT = 7;

// The job's own accessor, with the warnings kept.
class RecordingAccessor final : public Sh::IGpuAccessor, public Sh::Decoders::IConstantBuffer1Bounds {
public:
    RecordingAccessor(std::vector<uint8_t> code, const Xlate::Json& job) : inner_(std::move(code), job) {}

    std::vector<std::string> Warnings;

    void Log(const std::string& message) override { Warnings.push_back(message); }
    void AddNote(const std::string& text) override { inner_.AddNote(text); }
    std::vector<uint64_t> GetCode(uint64_t address, int minimumSize) override {
        return inner_.GetCode(address, minimumSize);
    }
    int ConstantBuffer1Read(int offset) override { return inner_.ConstantBuffer1Read(offset); }
    int ConstantBuffer1Size() const override { return inner_.ConstantBuffer1Size(); }
    Sh::SamplerType QuerySamplerType(int handle, int cbufSlot) override {
        return inner_.QuerySamplerType(handle, cbufSlot);
    }
    bool QueryTextureIsStencil(int handle, int cbufSlot) override {
        return inner_.QueryTextureIsStencil(handle, cbufSlot);
    }
    Sh::TextureFormat QueryTextureFormat(int handle, int cbufSlot) override {
        return inner_.QueryTextureFormat(handle, cbufSlot);
    }
    bool QueryTextureUsesNormalizedCoords(int handle, int cbufSlot) override {
        return inner_.QueryTextureUsesNormalizedCoords(handle, cbufSlot);
    }
    int QueryComputeLocalSize(int component) override { return inner_.QueryComputeLocalSize(component); }
    int QueryComputeLocalMemorySize() override { return inner_.QueryComputeLocalMemorySize(); }
    int QueryComputeSharedMemorySize() override { return inner_.QueryComputeSharedMemorySize(); }
    Sh::GpuGraphicsState QueryGraphicsState() override { return inner_.QueryGraphicsState(); }
    bool QueryHostSupportsShaderFloat64() override { return inner_.QueryHostSupportsShaderFloat64(); }
    int QueryHostGatherBiasPrecision() override { return inner_.QueryHostGatherBiasPrecision(); }
    bool QueryHostReducedPrecision() override { return inner_.QueryHostReducedPrecision(); }
    bool QueryHostVectorIndexingBroken() override { return inner_.QueryHostVectorIndexingBroken(); }
    bool QueryHasUnalignedStorageBuffer() override { return inner_.QueryHasUnalignedStorageBuffer(); }
    int QueryHostStorageBufferOffsetAlignment() override { return inner_.QueryHostStorageBufferOffsetAlignment(); }
    int QueryHostSubgroupSize() override { return inner_.QueryHostSubgroupSize(); }
    bool QueryZeroLocals() override { return inner_.QueryZeroLocals(); }
    int AllocateConstantBufferBinding() override { return inner_.AllocateConstantBufferBinding(); }
    int AllocateStorageBufferBinding() override { return inner_.AllocateStorageBufferBinding(); }
    int AllocateTextureBinding(int arrayLength) override { return inner_.AllocateTextureBinding(arrayLength); }
    int AllocateImageBinding(int arrayLength) override { return inner_.AllocateImageBinding(arrayLength); }

private:
    Xlate::Accessor inner_;
};

struct Outcome {
    bool Translated = false;
    std::string Error;                 // the job's error text when it failed
    std::vector<std::string> Warnings; // what the pipeline passed to the log
};

// Translates as the job runner does (to SPIR-V, debug comments as the job says).
Outcome Translate(std::vector<uint8_t> code, const Xlate::Json& job) {
    Outcome outcome;
    try {
        RecordingAccessor accessor(std::move(code), job);
        Tr::TranslationFlags flags = Tr::TranslationFlags::None;
        auto debug = job.find("debug");
        if (debug == job.end() || *debug != false) flags = flags | Tr::TranslationFlags::DebugMode;
        if (job.value("stage", "") == "cs") flags = flags | Tr::TranslationFlags::Compute;
        Tr::TranslationOptions options{Tr::TargetLanguage::Spirv, Tr::HostApi::Vulkan, flags};
        try {
            Sh::ShaderProgram program = Xlate::RunPipeline(accessor, options);
            outcome.Translated = program.BinaryCode.has_value();
        } catch (...) {
            outcome.Warnings = accessor.Warnings;
            throw;
        }
        outcome.Warnings = accessor.Warnings;
    } catch (const Kestrov::XlateException& failure) {
        std::string_view message = failure.what();
        outcome.Error = std::string(failure.Kind()) + ": " + std::string(message.substr(0, message.find('\n')));
    } catch (const std::exception& escaped) {
        outcome.Error = std::string("escaped: ") + escaped.what();
    }
    return outcome;
}

std::string Lines(const std::vector<std::string>& texts) {
    std::string lines;
    for (const std::string& text : texts) lines += "\n  " + text;
    return lines;
}

// ---- Real compiled code ----

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct KeptShader {
    std::string Name;
    Xlate::Json Job;
    std::vector<uint8_t> Code;
};

std::vector<KeptShader> KeptShaders() {
    std::vector<fs::path> folders;
    const fs::path data = XLATE_TEST_DATA;
    for (const fs::path& parent : {data / "corpus", data / "e2e", data / "run", data / ".." / ".." / ".." / "samples"}) {
        if (!fs::is_directory(parent)) continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(parent)) {
            if (fs::exists(entry.path() / "job.json")) folders.push_back(entry.path());
        }
    }
    std::sort(folders.begin(), folders.end());
    std::vector<KeptShader> shaders;
    for (const fs::path& folder : folders) {
        std::vector<uint8_t> text = ReadBytes(folder / "job.json");
        Xlate::Json job = Xlate::ParseJson(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        std::string code = job.value("code", "code.bin");
        shaders.push_back({folder.parent_path().filename().string() + "/" + folder.filename().string(), job,
                           ReadBytes(folder / code)});
    }
    return shaders;
}

TEST(PlaceholderSweep, KeptShadersTranslateWithoutWarnings) {
    std::vector<KeptShader> shaders = KeptShaders();
    ASSERT_GT(shaders.size(), 50u);
    for (const KeptShader& shader : shaders) {
        for (bool debug : {true, false}) {
            SCOPED_TRACE(shader.Name + (debug ? "" : " (no debug)"));
            Xlate::Json job = shader.Job;
            job["debug"] = debug;
            Outcome outcome = Translate(shader.Code, job);
            EXPECT_TRUE(outcome.Translated) << outcome.Error;
            EXPECT_TRUE(outcome.Warnings.empty()) << Lines(outcome.Warnings);
        }
    }
}

// ---- Every row of the opcode table ----

// Warnings that come from other areas than the instruction emitters; each stands beside a
// placeholder of its own, and each is a case for that area.
struct KnownWarning {
    std::string_view Prefix;
    std::string_view Why;
};
constexpr KnownWarning KnownElsewhere[] = {
    {"Failed to find storage buffer for global memory operation",
     "the optimiser: a global address that no constant buffer explains reads 0 and its stores go nowhere"},
    {"Failed to reserve storage buffer for global memory operation", "the optimiser: as above"},
    {"Failed to find handle source for bindless access", "the optimiser: a bindless texture it cannot trace reads 0"},
    {"Unsupported format for texture", "the resource declarations: an atomic on an image of another format takes "
                                       "its texels as R32Sint"},
    {"Attribute offset ", "the attribute map: an address without an attribute in the stage reads 0 or stores nowhere"},
    {"No enough user attributes", "the attribute emitters: a fixed attribute without a user slot"},
};

const KnownWarning* KnownOf(const std::string& warning) {
    for (const KnownWarning& known : KnownElsewhere) {
        if (warning.starts_with(known.Prefix)) return &known;
    }
    return nullptr;
}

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

// Whether a field chooses what the instruction does (an operation, a mode, a size, a format, a
// special register) rather than holding an operand: each of its values is tried.
bool IsModeField(const FieldDesc& field) {
    if (field.Type == "Bool") return false;
    if (field.Type != "Int") return true;
    return field.Name.ends_with("Mode") || field.Name.ends_with("Op") || field.Name.ends_with("Size") ||
           field.Name == "SReg";
}

// The generator's raw output is the same on every machine (unlike the standard distributions).
uint64_t Pick(std::mt19937_64& random, uint64_t count) {
    return random() % count;
}

// A plausible value for an operand field (registers R0-R7 or RZ, P0, P1 or PT, small constant
// buffer slots and offsets), or none: the field keeps its random bits.
bool PlausibleValue(std::string_view name, std::mt19937_64& random, uint64_t& value) {
    if (name == "Dest" || name == "SrcA" || name == "SrcB" || name == "SrcC" || name == "Dest2") {
        value = Pick(random, 8) == 0 ? RZ : Pick(random, 8);
    } else if (name == "Pred") {
        value = Pick(random, 4) == 0 ? Pick(random, 2) : PT;
    } else if (name == "PredInv") {
        value = 0;
    } else if (name == "SrcPred" || name == "SrcAPred" || name == "Src1Pred" || name.starts_with("DestPred")) {
        static constexpr uint64_t Choices[] = {0, 1, PT};
        value = Choices[Pick(random, 3)];
    } else if (name == "CbufSlot") {
        value = Pick(random, 4);
    } else if (name == "CbufOffset") {
        value = Pick(random, 64);
    } else if (name == "Offset") {
        value = 4 * Pick(random, 16);
    } else {
        return false;
    }
    return true;
}

// One word of the row: random bits, the row's opcode bits, plausible operands.
uint64_t RandomWord(int row, std::mt19937_64& random) {
    const FormRow& form = Rows[row];
    const auto& table = InstTable::Entries();
    for (int attempt = 0; attempt < 64; attempt++) {
        uint64_t word = random() & ((uint64_t{1} << 50) - 1);
        for (int i = 0; i < 14; i++) {
            uint64_t bit = uint64_t{1} << (63 - i);
            char c = form.Pattern[static_cast<size_t>(i)];
            if (c == '1' || (c == 'x' && attempt < 32 && (random() & 1) != 0)) word |= bit;
        }
        for (const FieldDesc& field : Fields) {
            uint64_t value = 0;
            if (field.Form == form.Form && PlausibleValue(field.Name, random, value)) word = SetField(word, field, value);
        }
        if (table[word >> 50].Row == row) return word;
    }
    return Asm::Encode(form.Form);
}

// Random words of the row, then every value of each field that chooses an operation or a mode.
std::vector<uint64_t> WordsOf(int row, int randomWords) {
    std::mt19937_64 random(0x51E27000u + static_cast<uint64_t>(row));
    std::vector<uint64_t> words;
    for (int i = 0; i < randomWords; i++) words.push_back(RandomWord(row, random));
    const auto& table = InstTable::Entries();
    for (const FieldDesc& field : Fields) {
        if (field.Form != Rows[row].Form || !IsModeField(field)) continue;
        int values = 1 << (field.Width + (field.Extra >= 0 ? 1 : 0));
        for (int value = 0; value < values; value++) {
            uint64_t word = SetField(RandomWord(row, random), field, static_cast<uint64_t>(value));
            if (table[word >> 50].Row == row) words.push_back(word);
        }
    }
    return words;
}

std::vector<uint8_t> ProgramHeader(ShaderStage stage) {
    std::array<uint32_t, 20> w{};
    // Type 1 (2 for fragments), version 3, the stage; a patch or primitive of 3 vertices, a
    // triangle strip of at most 3 vertices out, every input interpolated, colour targets 0 and 1.
    w[0] = (stage == ShaderStage::Fragment ? 2u : 1u) | 3u << 5 | static_cast<uint32_t>(stage) << 10;
    w[2] = 3u << 24;
    w[3] = 7u << 24;
    w[4] = 3;
    for (size_t i = 6; i <= 13; i++) w[i] = 0xAAAAAAAAu;
    if (stage == ShaderStage::Fragment) w[18] = 0xFF;
    std::vector<uint8_t> bytes;
    for (uint32_t word : w) {
        for (int b = 0; b < 4; b++) bytes.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
    return bytes;
}

Xlate::Json StageJob(ShaderStage stage, bool debug) {
    static constexpr const char* Keys[] = {"cs", "vs", "tcs", "tes", "gs", "fs"};
    Xlate::Json job = Xlate::Json::object();
    job["key"] = "sweep";
    job["code"] = "code.bin";
    job["stage"] = Keys[static_cast<size_t>(stage)];
    if (stage == ShaderStage::Compute) {
        job["local"] = Xlate::Json::array({32, 1, 1});
        job["shared"] = 1024;
    }
    job["debug"] = debug;
    return job;
}

// The words between a prologue that fills R0-R7 from constant buffer 3 and sets P0 and P1, and a
// tail that stores R0-R7 to the storage buffer whose address constant buffer 0 holds. A branch
// goes to the instruction after it.
std::vector<uint8_t> ProgramOf(ShaderStage stage, std::span<const uint64_t> words) {
    Asm a;
    for (int r = 0; r < 8; r++) a.Op("MovC", {{"Dest", r}, {"CbufSlot", 3}, {"CbufOffset", r}});
    a.Op("IsetpR", {{"DestPred", 0}, {"DestPredInv", PT}, {"SrcA", 0}, {"SrcB", 1}, {"IComp", 1}, {"SrcPred", PT}});
    a.Op("IsetpR", {{"DestPred", 1}, {"DestPredInv", PT}, {"SrcA", 2}, {"SrcB", 3}, {"IComp", 2}, {"SrcPred", PT}});
    const auto& table = InstTable::Entries();
    for (uint64_t word : words) {
        if ((table[word >> 50].Props & InstProps::Bra) != InstProps::None) {
            uint64_t here = a.Here();
            uint64_t next = here + 8;
            if (next % 32 == 0) next += 8;
            auto displacement = static_cast<uint64_t>(static_cast<int64_t>(next) - static_cast<int64_t>(here + 8));
            word = (word & ~(uint64_t{0xFFFFFF} << 20)) | ((displacement & 0xFFFFFFu) << 20);
        }
        a.Word(word);
    }
    constexpr int Record = 0x140 / 4;
    a.Op("IaddC", {{"Dest", 20}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", Record}, {"WriteCC", 1}});
    a.Op("IaddC", {{"Dest", 21}, {"SrcA", RZ}, {"CbufSlot", 0}, {"CbufOffset", Record + 1}, {"X", 1}});
    for (int r = 0; r < 8; r++) a.Op("Stg", {{"Dest", r}, {"SrcA", 20}, {"Offset", 4 * r}, {"E", 1}, {"LsSize", 4}});
    a.Op("Exit");
    std::vector<uint8_t> code = stage == ShaderStage::Compute ? std::vector<uint8_t>{} : ProgramHeader(stage);
    std::vector<uint8_t> body = a.Bytes();
    code.insert(code.end(), body.begin(), body.end());
    return code;
}

struct SweepCounts {
    int Jobs = 0;
    int Words = 0;
    int Translated = 0;
    int Failed = 0;
    std::map<std::string, int> KnownWarnings; // by the area's reason
    std::map<std::string, int> FailureKinds;  // error texts with their numbers left out
    std::vector<std::string> Faults;          // words translated with a warning of the emitters
};

// An error text with its numbers (addresses, field values) left out, so that failures of one kind
// count together: every word made of digits, or of "0x" and hex digits, becomes "#".
std::string KindOf(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])) != 0) end++;
        if (end == i) {
            out += text[i++];
            continue;
        }
        std::string_view word(text.data() + i, end - i);
        bool number = std::all_of(word.begin(), word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
        if (word.size() > 2 && word.starts_with("0x")) {
            number = std::all_of(word.begin() + 2, word.end(),
                                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
        }
        out += number ? std::string("#") : std::string(word);
        i = end;
    }
    return out;
}

// Translates the words [first, last) in one program; where the job fails, or warns of something
// that no other area explains, each half is translated by itself, down to single words. Returns
// whether the whole range translated without such a warning.
bool SweepRange(SweepCounts& counts, int row, ShaderStage stage, bool debug, const std::vector<uint64_t>& words,
                size_t first, size_t last) {
    counts.Jobs++;
    Outcome outcome = Translate(ProgramOf(stage, std::span(words).subspan(first, last - first)), StageJob(stage, debug));
    std::vector<std::string> unexplained;
    for (const std::string& warning : outcome.Warnings) {
        const KnownWarning* known = KnownOf(warning);
        if (known == nullptr) unexplained.push_back(warning);
    }
    if (outcome.Translated && unexplained.empty()) {
        for (const std::string& warning : outcome.Warnings) counts.KnownWarnings[std::string(KnownOf(warning)->Why)]++;
        counts.Words += static_cast<int>(last - first);
        counts.Translated += static_cast<int>(last - first);
        return true;
    }
    if (last - first == 1) {
        counts.Words++;
        if (!outcome.Translated) {
            counts.Failed++;
            counts.FailureKinds[KindOf(outcome.Error)]++;
        } else {
            counts.Faults.push_back(fmt::format("{} 0x{:016X} in a {} shader{}: translated, warned \"{}\"",
                                                Rows[row].Form, words[first], ToString(stage),
                                                debug ? "" : " (no debug)", fmt::join(unexplained, "\", \"")));
        }
        return false;
    }
    size_t middle = first + (last - first) / 2;
    SweepRange(counts, row, stage, debug, words, first, middle);
    SweepRange(counts, row, stage, debug, words, middle, last);
    return false;
}

TEST(PlaceholderSweep, EveryRowTranslatesWithoutWarningsOrFails) {
    constexpr ShaderStage Stages[] = {ShaderStage::Compute, ShaderStage::Vertex, ShaderStage::TessellationControl,
                                      ShaderStage::TessellationEvaluation, ShaderStage::Geometry,
                                      ShaderStage::Fragment};
    // The sanitizer build takes every fifth row.
    const int rowStep = SanitizedBuild ? 5 : 1;
    constexpr size_t GroupSize = 16;
    SweepCounts counts;
    const auto& table = InstTable::Entries();
    for (int row = 0; row < InstTable::RowCount; row += rowStep) {
        std::vector<uint64_t> words = WordsOf(row, 8);
        // A branch ends its block: such words go one per program.
        bool branches = (table[words.front() >> 50].Props & InstProps::Bra) != InstProps::None;
        size_t group = branches ? 1 : GroupSize;
        for (size_t s = 0; s < std::size(Stages); s++) {
            // Debug comments can hide an optimiser's fault, and the emit loop's notes differ with
            // them: the stages alternate.
            bool debug = (static_cast<size_t>(row) + s) % 2 == 0;
            for (size_t first = 0; first < words.size(); first += group) {
                SweepRange(counts, row, Stages[s], debug, words, first, std::min(words.size(), first + group));
            }
        }
    }
    std::string summary = fmt::format("{} words in {} jobs: {} translated, {} failed\n", counts.Words, counts.Jobs,
                                      counts.Translated, counts.Failed);
    for (const auto& [why, count] : counts.KnownWarnings) summary += fmt::format("  {} x warned by {}\n", count, why);
    for (const auto& [text, count] : counts.FailureKinds) summary += fmt::format("  {} x {}\n", count, text);
    std::printf("%s", summary.c_str());
    EXPECT_TRUE(counts.Faults.empty()) << counts.Faults.size() << " translated with a placeholder:" << Lines(counts.Faults);
}

} // namespace
} // namespace PlaceholderSweep
