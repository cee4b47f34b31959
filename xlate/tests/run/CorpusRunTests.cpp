// The corpus's compute shaders translated by the program and run on the CPU Vulkan driver: every
// output buffer must match the reference results, but for what KnownCases.h lists, what the
// case's own skip rules leave out, and values that the case's GLSL gets wrong alike on this host's
// driver (the test is then skipped with them). Each job runs as written (with debug statements)
// and with "debug": false, where the optimiser folds values used once into the expressions that
// read them, so that the generator builds nested expressions.
#include "common/CorpusRun.h"
#include "common/GlslRun.h"
#include "common/RunCases.h"
#include "common/SpirvVal.h"
#include "common/VkCompute.h"
#include "KnownCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Kestrov::Testing;

fs::path RunData() {
    return fs::path(XLATE_TEST_DATA) / "run";
}

class CorpusRunTest : public ::testing::TestWithParam<CaseRun> {};

TEST_P(CorpusRunTest, OutputsMatchTheReference) {
    const std::string& name = GetParam().Name;
    bool debug = GetParam().Debug;
    fs::path folder = RunData() / name;
    RunDescription run = LoadRunDescription(folder);
    nlohmann::json job = LoadJob(folder);
    if (!debug) job["debug"] = false;
    // The case's GLSL, run where the translated module differs, must compile and fit the run on
    // every host, not only on those whose driver deviates. The job as written checks that; the
    // variant without debug statements compiles it only when it has a difference to explain.
    auto compileGlsl = [&] {
        std::vector<uint8_t> glsl = CompileGlsl(folder / "shader.comp");
        GlslBindings(glsl, run);
        GlslImageBindings(glsl, run);
        return glsl;
    };
    std::vector<uint8_t> glsl;
    if (debug) glsl = compileGlsl();
    // The module's work-group size comes from the job; the reference ran with the run's.
    ASSERT_EQ(job.at("local").get<std::vector<uint32_t>>(), std::vector<uint32_t>(run.Local.begin(), run.Local.end()));

    TranslateOutcome outcome = TranslateJob(XLATE_BINARY, job);
    RUN_TESTS_APPLY(RunTests::JudgeTranslation(name, outcome));

    const Translated& translated = *outcome.Success;
    ASSERT_TRUE(IsValidSpirv(translated.Module));
    EXPECT_EQ(translated.Result.Key, name);
    EXPECT_EQ(translated.Result.Stage, "cs");

    const RunTests::KnownFault* fault = RunTests::FindFault(name);
    if (fault != nullptr && RunTests::SanitizedBuild) {
        GTEST_SKIP() << "known fault, run in the release build: " << fault->Fault;
    }
    KESTROV_VK_RUNNER_OR_SKIP(runner);
    CheckedRun checked = RunAndCheck(*runner, translated, run, [&] { return debug ? glsl : compileGlsl(); });
    std::string host;
    if (!checked.HostDeviations.empty()) {
        host = "host deviation on " + runner->DeviceName() + ": the GLSL compiled by glslangValidator gives the same "
               "deviation on this host's driver, so these values are left out:";
        for (const std::string& line : checked.HostDeviations) host += "\n  " + line;
    }
    RunTests::Verdict judged = RunTests::JudgeRun(name, checked.Problems);
    if (!host.empty()) judged.Message += "\n" + host;
    RUN_TESTS_APPLY(judged);
    if (!host.empty()) GTEST_SKIP() << name << ", " << host;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRunTest, ::testing::ValuesIn(CaseRuns(RunData())),
                         [](const ::testing::TestParamInfo<CaseRun>& info) { return CaseRunName(info.param); });

// The check against the case's GLSL on a real case: a reference value that the GLSL's run misses
// as well is left out as the host's deviation; a translated module that computes something else
// still fails. Both compare with the case as it runs on this host.
TEST(HostCheck, ExcusesOnlyWhatTheGlslMissesToo) {
    KESTROV_VK_RUNNER_OR_SKIP(runner);
    fs::path folder = RunData() / "float_addmul";
    RunDescription run = LoadRunDescription(folder);
    TranslateOutcome outcome = TranslateJob(XLATE_BINARY, LoadJob(folder));
    ASSERT_TRUE(outcome.Success) << outcome.Error;
    const Translated& translated = *outcome.Success;
    std::vector<uint8_t> glsl = CompileGlsl(folder / "shader.comp");
    CheckedRun asIs = RunAndCheck(*runner, translated, run, glsl);

    // A reference value that neither run gives.
    RunDescription wrongReference = run;
    RunBuffer& output = wrongReference.Buffers.at(1);
    ASSERT_TRUE(output.Output);
    output.Expected.at(42) ^= 0x40;
    CheckedRun excused = RunAndCheck(*runner, translated, wrongReference, glsl);
    EXPECT_EQ(excused.Problems, asIs.Problems);
    ASSERT_EQ(excused.HostDeviations.size(), asIs.HostDeviations.size() + 1);
    EXPECT_TRUE(std::any_of(excused.HostDeviations.begin(), excused.HostDeviations.end(), [](const std::string& line) {
        return line.starts_with("ssbo1: 1 f32 value(s) differ from the reference in the GLSL's run as well, at bytes 40;");
    })) << ::testing::PrintToString(excused.HostDeviations);

    // A module that subtracts where the compiled code adds.
    Translated wrongModule = translated;
    std::vector<uint32_t> words = SpirvWords(wrongModule.Module);
    constexpr uint32_t OpFAdd = 129;
    constexpr uint32_t OpFSub = 131;
    bool patched = false;
    for (size_t at = 5; at < words.size() && !patched; at += words[at] >> 16) {
        if ((words[at] >> 16) == 0) break;
        if ((words[at] & 0xFFFF) == OpFAdd) {
            words[at] = (words[at] & 0xFFFF0000u) | OpFSub;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    std::memcpy(wrongModule.Module.data(), words.data(), wrongModule.Module.size());
    ASSERT_TRUE(IsValidSpirv(wrongModule.Module));
    CheckedRun failed = RunAndCheck(*runner, wrongModule, run, glsl);
    EXPECT_GT(failed.Problems.size(), asIs.Problems.size());
    EXPECT_EQ(failed.HostDeviations, asIs.HostDeviations);
}

// The tables name only shaders that exist, each once per table.
TEST(KnownCasesTables, NameExistingShadersOnce) {
    std::vector<std::string> names = RunCaseNames(RunData());
    for (const std::string& assembled : RunTests::AssembledShaderNames()) names.push_back(assembled);
    auto check = [&](const std::vector<std::string>& listed) {
        for (size_t i = 0; i < listed.size(); i++) {
            EXPECT_TRUE(std::find(names.begin(), names.end(), listed[i]) != names.end()) << listed[i];
            EXPECT_TRUE(std::find(listed.begin(), listed.begin() + i, listed[i]) == listed.begin() + i) << listed[i];
        }
    };
    std::vector<std::string> unsupported;
    for (const RunTests::KnownUnsupported& entry : RunTests::Unsupported) unsupported.push_back(entry.Name);
    check(unsupported);
    std::vector<std::string> faults;
    for (const RunTests::KnownFault& entry : RunTests::Faults) faults.push_back(entry.Case);
    check(faults);
}

} // namespace
