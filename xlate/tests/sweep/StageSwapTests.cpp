// Real code in the wrong stage: every corpus shader with its program header's stage field set to
// every graphics stage (and its code without the header as a compute shader; a compute shader
// with a header of each graphics stage in front). Each is translated as it is and with the fields
// that the new stage needs made sane (a tessellation control shader's patch size, a geometry
// shader's output topology and vertex count), with and without debug comments, and with the rest
// of the job varied. A job that reports success must give a valid module; one that fails must fail
// with one of the translator's own failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sweep/SweepKit.h"

namespace SweepTests {
namespace {

struct CorpusShader {
    std::string Name;
    Xlate::Json Job;
    std::vector<uint8_t> Code;
};

std::vector<CorpusShader> CorpusShaders() {
    std::vector<CorpusShader> shaders;
    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(XLATE_TEST_DATA) + "/corpus")) {
        if (entry.is_directory()) folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
        std::ifstream jobFile(folder / "job.json");
        std::string text((std::istreambuf_iterator<char>(jobFile)), std::istreambuf_iterator<char>());
        std::ifstream codeFile(folder / "code.bin", std::ios::binary);
        std::vector<uint8_t> code((std::istreambuf_iterator<char>(codeFile)), std::istreambuf_iterator<char>());
        shaders.push_back({folder.filename().string(), Xlate::Json::parse(text), std::move(code)});
    }
    return shaders;
}

uint32_t HeaderWord(const std::vector<uint8_t>& code, size_t index) {
    uint32_t word = 0;
    for (size_t b = 0; b < 4; b++) word |= static_cast<uint32_t>(code[index * 4 + b]) << (8 * b);
    return word;
}

void SetHeaderWord(std::vector<uint8_t>& code, size_t index, uint32_t word) {
    for (size_t b = 0; b < 4; b++) code[index * 4 + b] = static_cast<uint8_t>(word >> (8 * b));
}

// What the stage needs of the header beside its stage field.
void MakeSane(std::vector<uint8_t>& code) {
    uint32_t w2 = HeaderWord(code, 2);
    if ((w2 >> 24) == 0) SetHeaderWord(code, 2, w2 | 3u << 24); // threads per input primitive
    uint32_t w3 = HeaderWord(code, 3);
    uint32_t topology = (w3 >> 24) & 0xF;
    if (topology != 1 && topology != 6 && topology != 7) SetHeaderWord(code, 3, (w3 & ~(0xFu << 24)) | 7u << 24);
    uint32_t w4 = HeaderWord(code, 4);
    if ((w4 & 0xFFF) == 0) SetHeaderWord(code, 4, w4 | 3u);
    if (HeaderWord(code, 18) == 0) SetHeaderWord(code, 18, 0xF);
}

TEST(StageSwap, CorpusCodeInEveryStage) {
    std::vector<CorpusShader> shaders = CorpusShaders();
    ASSERT_FALSE(shaders.empty());
    Findings findings;
    for (size_t s = 0; s < shaders.size(); s++) {
        // The sanitizer build takes every third shader.
        if (SanitizedBuild && s % 3 != 0) continue;
        const CorpusShader& shader = shaders[s];
        bool compute = shader.Job.value("stage", "") == "cs";
        if (!compute && shader.Code.size() < 80) continue;
        for (ShaderStage stage : AllStages) {
            for (bool sane : {false, true}) {
                std::vector<uint8_t> code = shader.Code;
                if (stage == ShaderStage::Compute) {
                    // Sanity changes nothing for a compute shader.
                    if (sane) continue;
                    if (!compute) code.erase(code.begin(), code.begin() + 80);
                } else {
                    if (compute) {
                        std::vector<uint8_t> header = ProgramHeader(stage);
                        code.insert(code.begin(), header.begin(), header.end());
                    }
                    Relabel(code, stage);
                    if (sane) MakeSane(code);
                }
                // The job as it is, with and without debug comments, and with what else a host may
                // state varied (its own textures and images kept).
                for (int variant = 0; variant < 4; variant++) {
                    Xlate::Json job = shader.Job;
                    if (variant >= 2) {
                        VaryJob(job, variant + 1);
                        if (shader.Job.contains("tex")) job["tex"] = shader.Job["tex"];
                        if (shader.Job.contains("img")) job["img"] = shader.Job["img"];
                    }
                    job["stage"] = StageJob(stage)["stage"];
                    job["debug"] = variant % 2 == 0;
                    if (stage == ShaderStage::Compute && !job.contains("local")) {
                        job["local"] = Xlate::Json::array({32, 1, 1});
                    }
                    findings.Add(fmt::format("{} as a {} shader{}{}{}", shader.Name, ToString(stage),
                                             sane ? " (header made sane)" : "", variant >= 2 ? " (varied job)" : "",
                                             variant % 2 == 0 ? "" : " (no debug)"),
                                 Translate(code, job));
                }
            }
        }
    }
    std::printf("%d jobs: %d valid, %d failed\n%s", findings.Cases(), findings.Count(Verdict::Valid),
                findings.Count(Verdict::Failed), findings.FailureTexts().c_str());
    EXPECT_EQ(findings.Faults(), "");
}

} // namespace
} // namespace SweepTests
