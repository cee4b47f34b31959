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
#include "sweep/SweepKit.h"

namespace PlaceholderSweep {
namespace {

namespace fs = std::filesystem;
namespace Sh = Kestrov::Graphics::Shader;
namespace Tr = Kestrov::Graphics::Shader::Translation;
using Kestrov::Test::Asm;
using Sh::ShaderStage;
using Sh::Decoders::InstProps;
using Sh::Decoders::InstTable;
using SweepTests::AllStages;
using SweepTests::FieldDesc;
using SweepTests::Fields;
using SweepTests::InstructionWord;
using SweepTests::IsModeField;
using SweepTests::Rows;
using SweepTests::SanitizedBuild;
using SweepTests::SetField;
using SweepTests::StageCode;
using SweepTests::StageJob;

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

// Random words of the row, then every value of each field that chooses an operation or a mode.
std::vector<uint64_t> WordsOf(int row, int randomWords) {
    std::mt19937_64 random(0x51E27000u + static_cast<uint64_t>(row));
    std::vector<uint64_t> words;
    for (int i = 0; i < randomWords; i++) words.push_back(InstructionWord(row, random));
    const auto& table = InstTable::Entries();
    for (const FieldDesc& field : Fields) {
        if (field.Form != Rows[row].Form || !IsModeField(field)) continue;
        int values = 1 << (field.Width + (field.Extra >= 0 ? 1 : 0));
        for (int value = 0; value < values; value++) {
            uint64_t word = SetField(InstructionWord(row, random), field, static_cast<uint64_t>(value));
            if (table[word >> 50].Row == row) words.push_back(word);
        }
    }
    return words;
}

Xlate::Json JobOf(ShaderStage stage, bool debug) {
    Xlate::Json job = StageJob(stage);
    job["debug"] = debug;
    return job;
}

// The words between the kit's prologue and tail; a branch goes to the instruction after it.
std::vector<uint8_t> ProgramOf(ShaderStage stage, std::span<const uint64_t> words) {
    Asm a;
    SweepTests::Prologue(a);
    const auto& table = InstTable::Entries();
    for (uint64_t word : words) {
        if ((table[word >> 50].Props & InstProps::Bra) != InstProps::None) word = SweepTests::BranchToNext(word, a.Here());
        a.Word(word);
    }
    SweepTests::Tail(a);
    return StageCode(stage, a);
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
    Outcome outcome = Translate(ProgramOf(stage, std::span(words).subspan(first, last - first)), JobOf(stage, debug));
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
        for (size_t s = 0; s < std::size(AllStages); s++) {
            // Debug comments can hide an optimiser's fault, and the emit loop's notes differ with
            // them: the stages alternate.
            bool debug = (static_cast<size_t>(row) + s) % 2 == 0;
            for (size_t first = 0; first < words.size(); first += group) {
                SweepRange(counts, row, AllStages[s], debug, words, first, std::min(words.size(), first + group));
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
