// Real shaders through the whole translator: every corpus job that translates gives a module the
// validator accepts, the same on a second run, byte for byte. The graphics shaders below use
// nothing that the back end lacks and must translate.
#include "common/SpirvVal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <unistd.h>
#include <string>
#include <vector>

namespace SpirvTests {
namespace {

namespace fs = std::filesystem;
using Kestrov::Testing::IsValidSpirv;

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes a job list naming every corpus case and runs the translator on it into `out`.
void TranslateCorpus(const fs::path& work, const fs::path& out) {
    fs::path corpus = fs::path(XLATE_TEST_DATA) / "corpus";
    std::string jobs = "[";
    bool first = true;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (!fs::exists(entry.path() / "job.json")) continue;
        std::string name = entry.path().filename().string();
        fs::create_directories(work / name);
        fs::copy_file(entry.path() / "code.bin", work / name / "code.bin", fs::copy_options::overwrite_existing);
        std::vector<uint8_t> job = ReadFile(entry.path() / "job.json");
        std::string text(job.begin(), job.end());
        // Point the job's code at its copy beside the job list.
        std::string from = "\"code.bin\"";
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << name;
        text.replace(at, from.size(), "\"" + name + "/code.bin\"");
        jobs += (first ? "" : ",") + text;
        first = false;
    }
    jobs += "]";
    std::ofstream(work / "jobs.json") << jobs;
    // The IR is checked after every pass as well.
    std::string command = "cd '" + work.string() + "' && QUILLFEN_XLATE_VERIFY=1 '" + XLATE_BINARY + "' jobs.json '" +
                          out.string() + "' > /dev/null 2>&1";
    int status = std::system(command.c_str());
    ASSERT_NE(status, -1);
}

TEST(Corpus, TranslatedModulesAreValidAndRepeatable) {
    fs::path work = fs::temp_directory_path() / ("quillfen_spirv_corpus_" + std::to_string(::getpid()));
    fs::remove_all(work);
    TranslateCorpus(work, work / "out1");
    TranslateCorpus(work, work / "out2");

    std::set<std::string> translated;
    for (const auto& entry : fs::directory_iterator(work / "out1")) {
        if (entry.path().extension() != ".spv") continue;
        std::string name = entry.path().stem().string();
        translated.insert(name);
        std::vector<uint8_t> module = ReadFile(entry.path());
        EXPECT_TRUE(IsValidSpirv(module)) << name;
        EXPECT_EQ(ReadFile(work / "out2" / entry.path().filename()), module) << name;
    }
    for (const char* name : {"fs_varyings_interp", "gs_passthrough", "tcs_triangle", "vs_clip_distance"}) {
        EXPECT_EQ(translated.count(name), 1u) << name << " did not translate";
    }
    fs::remove_all(work);
}

} // namespace
} // namespace SpirvTests
