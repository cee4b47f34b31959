// Differential execution: the GLSL generated for each corpus compute case, compiled by
// glslangValidator for Vulkan and run on the CPU Vulkan driver with the run's buffers, must give
// the reference results, with the tolerances and skip rules of the case and the host deviations
// that the case's own GLSL shows on this driver left out, as for the translated module. The
// generated GLSL declares the same bindings as the module that the job runner writes (both come
// from the translation's resource declarations), so the buffers are bound from what the
// translation reports, as the result file would give it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "GlslKit.h"
#include "common/CorpusRun.h"
#include "common/GlslRun.h"
#include "common/SpirvVal.h"
#include "common/VkCompute.h"

namespace GlslTests {
namespace {

namespace fs = std::filesystem;
using Kestrov::Graphics::Shader::ShaderProgramInfo;
using Kestrov::Graphics::Shader::ShaderStage;
using Kestrov::Graphics::Shader::Translation::TargetLanguage;
using namespace Kestrov::Testing;

std::vector<std::string> RunCases() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(XLATE_TEST_DATA) / "run")) {
        if (fs::exists(entry.path() / "run.json")) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What the result file of the job would say about the buffers.
ResultFile ResultOf(const std::string& key, const ShaderProgramInfo& info) {
    ResultFile result;
    result.Key = key;
    result.Stage = "cs";
    for (const auto& buffer : info.ConstantBuffers) result.ConstantBuffers.push_back({buffer.Binding, buffer.Slot});
    for (const auto& buffer : info.StorageBuffers) {
        result.StorageBuffers.push_back(
            {buffer.Binding, buffer.Slot, buffer.CbSlot, buffer.CbOffset, static_cast<int>(buffer.Flags)});
    }
    result.TextureCount = static_cast<int>(info.Textures.size());
    result.ImageCount = static_cast<int>(info.Images.size());
    return result;
}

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

class GlslCorpusRun : public ::testing::TestWithParam<std::string> {};

TEST_P(GlslCorpusRun, GeneratedGlslGivesTheReferenceResults) {
    const std::string& name = GetParam();
    fs::path folder = fs::path(XLATE_TEST_DATA) / "run" / name;
    RunDescription run = LoadRunDescription(folder);
    std::vector<uint8_t> reference = CompileGlsl(folder / "shader.comp");

    CorpusJob job{"run", name};
    TranslationResult glsl = Translate(job, TargetLanguage::Glsl);
    if (!glsl.Program) {
        TranslationResult spirv = Translate(job, TargetLanguage::Spirv);
        if (!spirv.Program) GTEST_SKIP() << "the front end stops: " << glsl.Error;
        FAIL() << "SPIR-V translates but GLSL fails: " << glsl.Error;
    }
    ASSERT_EQ(glsl.Program->Info.Stage, ShaderStage::Compute);
    const std::string& text = *glsl.Program->Code;
    GlslangResult compiled = CompileForVulkan(text, ShaderStage::Compute);
    ASSERT_TRUE(compiled.Success) << compiled.Output << "\n" << text;
    ASSERT_TRUE(IsValidSpirv(compiled.Spirv));
    if (run.HasImages) GTEST_SKIP() << "the harness binds no textures or images yet";

    Translated translated{compiled.Spirv, ResultOf(name, glsl.Program->Info)};
    KESTROV_VK_RUNNER_OR_SKIP(runner);
    CheckedRun checked = RunAndCheck(*runner, translated, run, reference);
    std::string problems;
    for (const std::string& line : checked.Problems) problems += "\n  " + line;
    if (const KnownFault* fault = FindFault(name)) {
        ASSERT_FALSE(checked.Problems.empty()) << name << " matches now: remove it from the known faults";
        GTEST_SKIP() << "known fault: " << fault->Fault << problems;
    }
    EXPECT_TRUE(checked.Problems.empty()) << name << ":" << problems << "\n" << text;
    if (!checked.HostDeviations.empty()) {
        std::string host = "host deviation on " + runner->DeviceName() + ", left out:";
        for (const std::string& line : checked.HostDeviations) host += "\n  " + line;
        GTEST_SKIP() << name << ", " << host;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, GlslCorpusRun, ::testing::ValuesIn(RunCases()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace GlslTests
