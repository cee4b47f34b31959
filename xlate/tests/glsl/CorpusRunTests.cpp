// Differential execution: the GLSL generated for each corpus compute case, compiled by
// glslangValidator for Vulkan and run on the CPU Vulkan driver with the run's buffers, textures
// and storage images, must give the reference results, with the tolerances and skip rules of the
// case and the host deviations that the case's own GLSL shows on this driver left out, as for the
// translated module. The generated GLSL declares the same bindings as the module that the job
// runner writes (both come from the translation's resource declarations), so everything is bound
// from what the translation reports, as the result file would give it. Each job also runs with
// debug statements off, where the optimiser folds values used once into the expressions that
// read them and the generator writes nested expressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "GlslKit.h"
#include "common/BackEnds.h"
#include "common/CorpusRun.h"
#include "common/GlslRun.h"
#include "common/ResultFile.h"
#include "common/RunCases.h"
#include "common/SpirvVal.h"
#include "common/VkCompute.h"
#include "run/KnownCases.h"

namespace GlslTests {
namespace {

namespace fs = std::filesystem;
using Kestrov::Graphics::Shader::ShaderStage;
using Kestrov::Graphics::Shader::Translation::TargetLanguage;
using namespace Kestrov::Testing;

// Cases whose GLSL cannot give the reference results, with the reason; the test is skipped while
// they differ and fails once they match, so that the entry goes.
struct KnownFault {
    const char* Case;
    const char* Fault;
};

const std::vector<KnownFault> Faults = {};

const KnownFault* FindFault(const std::string& name) {
    for (const KnownFault& fault : Faults) {
        if (name == fault.Case) return &fault;
    }
    return nullptr;
}

class GlslCorpusRun : public ::testing::TestWithParam<CaseRun> {};

TEST_P(GlslCorpusRun, GeneratedGlslGivesTheReferenceResults) {
    const std::string& name = GetParam().Name;
    bool debug = GetParam().Debug;
    fs::path folder = fs::path(XLATE_TEST_DATA) / "run" / name;
    RunDescription run = LoadRunDescription(folder);
    // The case's GLSL must compile on every host; the variant without debug statements compiles
    // it only when it has a difference to explain.
    std::vector<uint8_t> reference;
    if (debug) reference = CompileGlsl(folder / "shader.comp");

    CorpusJob job{"run", name};
    TranslationResult glsl = Translate(job, TargetLanguage::Glsl, debug);
    if (!glsl.Program) {
        TranslationResult spirv = Translate(job, TargetLanguage::Spirv, debug);
        if (spirv.Program) FAIL() << "SPIR-V translates but GLSL fails: " << glsl.Error;
        // The run tests' table of shaders whose instructions no back end generates yet holds
        // for this run too; any other stop is a fault.
        const RunTests::KnownUnsupported* unsupported = RunTests::FindUnsupported(name);
        if (unsupported == nullptr) FAIL() << "the front end stops: " << glsl.Error;
        GTEST_SKIP() << unsupported->Why << ": " << glsl.Error;
    }
    ASSERT_EQ(glsl.Program->Info.Stage, ShaderStage::Compute);
    const std::string& text = *glsl.Program->Code;
    GlslangResult compiled = CompileForVulkan(text, ShaderStage::Compute);
    ASSERT_TRUE(compiled.Success) << compiled.Output << "\n" << text;
    ASSERT_TRUE(IsValidSpirv(compiled.Spirv));

    Translated translated{compiled.Spirv, ResultOfProgram(name, "cs", glsl.Program->Info)};
    KESTROV_VK_RUNNER_OR_SKIP(runner);
    CheckedRun checked = RunAndCheck(*runner, translated, run, [&] {
        return debug ? reference : CompileGlsl(folder / "shader.comp");
    });
    std::string problems;
    for (const std::string& line : checked.Problems) problems += "\n  " + line;
    if (const KnownFault* fault = FindFault(name)) {
        ASSERT_FALSE(checked.Problems.empty()) << name << " matches now: remove it from the known faults";
        GTEST_SKIP() << "known fault: " << fault->Fault << problems;
    }
    EXPECT_TRUE(checked.Problems.empty()) << name << ":" << problems << "\n" << text;
    if (!checked.HostDeviations.empty()) {
        std::string host = "host deviation on " + runner->DeviceName() + ": the GLSL compiled by glslangValidator "
                           "gives the same deviation on this host's driver, so these values are left out:";
        for (const std::string& line : checked.HostDeviations) host += "\n  " + line;
        GTEST_SKIP() << name << ", " << host;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, GlslCorpusRun, ::testing::ValuesIn(CaseRuns(fs::path(XLATE_TEST_DATA) / "run")),
                         [](const ::testing::TestParamInfo<CaseRun>& info) { return CaseRunName(info.param); });

} // namespace
} // namespace GlslTests
