// The corpus's code with random bits flipped: whatever program the front end makes of it, the GLSL
// generator prints it or fails with one of the translator's failures, and where the SPIR-V back end
// succeeds it fails only for want of a cast (CastLimit); the text it prints compiles, but for what
// the GLSL language itself refuses in programs that no compiler makes (the table below).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "GlslKit.h"
#include "common/SpirvVal.h"

namespace GlslTests {
namespace {

using Kestrov::Graphics::Shader::Translation::TargetLanguage;

struct LanguageLimit {
    const char* Message; // part of glslangValidator's error
    const char* Why;
    const char* OnlyWith = nullptr; // the limit holds only where glslangValidator says this as well
};

const LanguageLimit Limits[] = {
    {"array index out of range",
     "a constant address past the end of a memory is written as a constant index, which GLSL rejects where "
     "SPIR-V only leaves the access undefined"},
    {"'imageAtomicCompSwap' : no matching overloaded function found",
     "GLSL has no compare-and-swap on float images, and an image whose format the job does not give is a "
     "float image"},
    {"no matching overloaded function found",
     "the level-of-detail and gradient forms of shadow array and cube lookups come with "
     "GL_EXT_texture_shadow_lod, which this host's glslangValidator does not know",
     "extension not supported: GL_EXT_texture_shadow_lod"},
};

// The one failure of the GLSL generator where the SPIR-V back end goes on: DMNMX under a predicate
// other than PT selects between its two doubles with the integer form of ConditionalSelect, whose
// sources are read as 32-bit integers; SPIR-V keeps the doubles' own type, but the GLSL casts have
// no way from an integer back to a double, and the generator says so.
bool CastLimit(const std::string& error) {
    return error == "ArgumentException: Invalid reinterpret cast from \"S32\" to \"FP64\".";
}

// Whether every error is one of the limits, or follows from one on the same line (glslangValidator
// reports what it cannot make of the rest of that line too).
bool WithinLanguageLimits(const std::string& output) {
    struct Error {
        std::string Where; // "file:line"
        bool Explained;
    };
    std::vector<Error> errors;
    for (size_t at = output.find("ERROR: "); at != std::string::npos; at = output.find("ERROR: ", at + 1)) {
        std::string line = output.substr(at + 7, output.find('\n', at) - at - 7);
        // glslangValidator's closing lines count the errors and stop the compilation.
        if (line.find("compilation terminated") != std::string::npos ||
            line.find("compilation errors") != std::string::npos) {
            continue;
        }
        size_t colon = line.find(": ");
        Error error{line.substr(0, colon), false};
        for (const LanguageLimit& limit : Limits) {
            bool holds = limit.OnlyWith == nullptr || output.find(limit.OnlyWith) != std::string::npos;
            error.Explained |= holds && line.find(limit.Message) != std::string::npos;
        }
        errors.push_back(error);
    }
    for (const Error& error : errors) {
        bool explained = false;
        for (const Error& other : errors) explained |= other.Explained && other.Where == error.Where;
        if (!explained) return false;
    }
    return !errors.empty();
}

TEST(MutatedCode, GlslPrintsWhateverTheFrontEndMakes) {
    std::vector<CorpusJob> jobs = AllCorpusJobs();
    // The raw output of the engine is the same on every machine.
    std::mt19937 random(2026);
    int printed = 0;
    int compiled = 0;
    for (int round = 0; round < 100; round++) {
        const CorpusJob& job = jobs[random() % jobs.size()];
        std::vector<uint8_t> code = JobCode(job);
        // Graphics code starts with the 80-byte program header, which stays as it is.
        size_t start = JobStage(job) == "cs" ? 0 : 80;
        if (code.size() <= start) continue;
        size_t words = (code.size() - start) / 8;
        if (words == 0) continue;
        int flips = 1 + static_cast<int>(random() % 3);
        for (int f = 0; f < flips; f++) {
            size_t word = random() % words;
            unsigned bit = random() % 64;
            code[start + word * 8 + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        }
        SCOPED_TRACE(job.Label() + " round " + std::to_string(round));
        TranslationResult glsl = Translate(job, code, TargetLanguage::Glsl);
        TranslationResult spirv = Translate(job, code, TargetLanguage::Spirv);
        if (spirv.Program && !glsl.Program && !CastLimit(glsl.Error)) {
            ADD_FAILURE() << "SPIR-V translates but GLSL fails: " << glsl.Error << "\n"
                          << Kestrov::Testing::ValidateSpirv(*spirv.Program->BinaryCode);
        }
        if (!glsl.Program) continue;
        printed++;
        GlslangResult result = CompileForVulkan(*glsl.Program->Code, glsl.Program->Info.Stage);
        EXPECT_TRUE(result.Success || WithinLanguageLimits(result.Output)) << result.Output;
        compiled += result.Success;
    }
    std::printf("%d of 100 mutated programs printed, %d compiled\n", printed, compiled);
}

} // namespace
} // namespace GlslTests
