#pragma once
// The corpus cases that come with a run description, each run twice: with the job's debug
// statements and without them.
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace Kestrov::Testing {

// The folders below runData that hold a run.json, by name.
inline std::vector<std::string> RunCaseNames(const std::filesystem::path& runData) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(runData)) {
        if (std::filesystem::exists(entry.path() / "run.json")) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct CaseRun {
    std::string Name;
    bool Debug = true;
};

inline void PrintTo(const CaseRun& run, std::ostream* out) {
    *out << run.Name << (run.Debug ? "" : " with debug off");
}

// Every case with debug statements, then without.
inline std::vector<CaseRun> CaseRuns(const std::filesystem::path& runData) {
    std::vector<CaseRun> runs;
    for (const std::string& name : RunCaseNames(runData)) {
        runs.push_back({name, true});
        runs.push_back({name, false});
    }
    return runs;
}

// The name of the run's test: the case's, with "_debug_off" for the run without debug statements.
inline std::string CaseRunName(const CaseRun& run) {
    return run.Debug ? run.Name : run.Name + "_debug_off";
}

} // namespace Kestrov::Testing
