// The corpus's compute shaders translated by the program and run on the CPU Vulkan driver: every
// output buffer must match the reference results, but for what KnownCases.h lists.
#include "common/CorpusRun.h"
#include "common/SpirvVal.h"
#include "common/VkCompute.h"
#include "KnownCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Kestrov::Testing;

fs::path RunData() {
    return fs::path(XLATE_TEST_DATA) / "run";
}

std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(RunData())) {
        if (fs::exists(entry.path() / "run.json")) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CorpusRunTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusRunTest, OutputsMatchTheReference) {
    const std::string& name = GetParam();
    fs::path folder = RunData() / name;
    RunDescription run = LoadRunDescription(folder);
    nlohmann::json job = LoadJob(folder);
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
    RunTests::ApplyDeviations(name, run);
    RUN_TESTS_APPLY(RunTests::JudgeRun(name, RunAndCompare(*runner, translated, run)));
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRunTest, ::testing::ValuesIn(CaseNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The tables name only shaders that exist, each once per table.
TEST(KnownCasesTables, NameExistingShadersOnce) {
    std::vector<std::string> names = CaseNames();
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
    std::vector<std::string> deviations;
    for (const RunTests::Deviation& entry : RunTests::Deviations()) deviations.push_back(entry.Case);
    check(deviations);
    std::vector<std::string> faults;
    for (const RunTests::KnownFault& entry : RunTests::Faults) faults.push_back(entry.Case);
    check(faults);
}

} // namespace
