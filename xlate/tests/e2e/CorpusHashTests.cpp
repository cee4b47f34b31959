// Every corpus shader kept in tests/data translated by the program in batch mode, and what came
// out (the SHA-256 of the module and of the result file, or the failure text) compared with
// data/corpus_outputs.txt. A change that should leave the translator's output alone (a refactor, a
// moved pass) must leave this file alone too. Where the output is meant to change, run the test
// with XLATE_UPDATE_CORPUS_OUTPUTS=1: it writes the file anew, and the diff shows which shaders
// changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Json.h"

namespace {

namespace fs = std::filesystem;
using Xlate::Json;

const fs::path DataDir = XLATE_TEST_DATA;
const fs::path OutputsFile = DataDir / "corpus_outputs.txt";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

// One line per shader, by key: "<key> <module sha256> <result sha256>" or "<key> failed: <text>".
std::map<std::string, std::string> ParseLines(const std::string& text) {
    std::map<std::string, std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t space = line.find(' ');
        lines[line.substr(0, space)] = line.substr(space == std::string::npos ? line.size() : space + 1);
    }
    return lines;
}

TEST(CorpusOutputsTest, EveryShaderTranslatesToTheStoredBytes) {
    fs::path scratch = fs::temp_directory_path() / ("xlate_corpus_outputs_" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch / "out");

    // The same shader may be kept in more than one folder (with the same code and job).
    Json jobs = Json::array();
    std::set<std::string> keys;
    for (const char* folder : {"corpus", "e2e", "run"}) {
        std::vector<fs::path> cases;
        for (const fs::directory_entry& entry : fs::directory_iterator(DataDir / folder))
            if (fs::exists(entry.path() / "job.json")) cases.push_back(entry.path());
        std::sort(cases.begin(), cases.end());
        for (const fs::path& dir : cases) {
            Json job = Json::parse(ReadFile(dir / "job.json"));
            std::string key = job["key"].get<std::string>();
            if (!keys.insert(key).second) continue;
            job["code"] = (dir / job["code"].get<std::string>()).string();
            jobs.push_back(job);
        }
    }
    ASSERT_FALSE(keys.empty());
    std::ofstream(scratch / "jobs.json", std::ios::binary) << jobs.dump();

    std::string command = std::string("'") + XLATE_BINARY + "' '" + (scratch / "jobs.json").string() + "' '" +
                          (scratch / "out").string() + "' 2> '" + (scratch / "stderr.txt").string() + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << ReadFile(scratch / "stderr.txt");

    std::map<std::string, std::string> hashes;  // file name -> sha256
    {
        std::istringstream in(RunCommand("cd '" + (scratch / "out").string() + "' && sha256sum -- *"));
        std::string hash, name;
        while (in >> hash >> name) hashes[name] = hash;
    }
    std::map<std::string, std::string> failures;  // key -> error text
    {
        std::istringstream in(ReadFile(scratch / "stderr.txt"));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("failed ", 0) != 0) continue;
            size_t colon = line.find(": ");
            if (colon != std::string::npos) failures[line.substr(7, colon - 7)] = line.substr(colon + 2);
        }
    }
    std::string actual =
        "# Written by CorpusOutputsTest (XLATE_UPDATE_CORPUS_OUTPUTS=1): per corpus shader, the SHA-256 of\n"
        "# its module and of its result file, or its failure text.\n";
    for (const std::string& key : keys) {
        auto spv = hashes.find(key + ".spv");
        auto res = hashes.find(key + ".res.json");
        auto failure = failures.find(key);
        if (spv != hashes.end() && res != hashes.end())
            actual += key + " " + spv->second + " " + res->second + "\n";
        else if (failure != failures.end())
            actual += key + " failed: " + failure->second + "\n";
        else
            ADD_FAILURE() << key << ": neither output files nor a failure line";
    }
    fs::remove_all(scratch);

    if (std::getenv("XLATE_UPDATE_CORPUS_OUTPUTS") != nullptr) {
        std::ofstream(OutputsFile, std::ios::binary) << actual;
        return;
    }
    std::map<std::string, std::string> expected = ParseLines(ReadFile(OutputsFile));
    std::map<std::string, std::string> got = ParseLines(actual);
    for (const auto& [key, line] : got) {
        auto it = expected.find(key);
        if (it == expected.end())
            ADD_FAILURE() << key << " is not in " << OutputsFile << ": " << line;
        else
            EXPECT_EQ(line, it->second) << key << " translates differently";
    }
    for (const auto& [key, line] : expected)
        if (got.count(key) == 0) ADD_FAILURE() << key << " is in " << OutputsFile << " but not among the shaders";
}

} // namespace
