// The leak check of the binaries that load the Vulkan driver (common/LeakCheck.h): leaks of our
// code fail the process, leaks made wholly outside it pass.
#include "common/LeakCheck.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Kestrov::Testing;

struct ProbeResult {
    int ExitCode = -1;
    std::string Output;
};

ProbeResult RunProbe(const std::string& mode) {
    fs::path log = fs::temp_directory_path() / fmt::format("xlate_leak_probe_{}_{}.log", ::getpid(), mode);
    std::string command = fmt::format("'{}' {} > '{}' 2>&1", LEAK_PROBE_BINARY, mode, log.string());
    int status = std::system(command.c_str());
    ProbeResult result;
    result.ExitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(log, std::ios::binary);
    result.Output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(log);
    return result;
}

TEST(LeakCheck, FailsOnLeaksOfOurCodeAndPassesTheDrivers) {
    if (!LeakCheckActive()) GTEST_SKIP() << "LeakSanitizer is not in this build or is turned off";
    struct Row {
        const char* Mode;
        bool Fails;
        std::vector<const char*> Output; // lines that the output must have
    };
    // Some hosts' drivers leave records of their own beside the probe's, so the rows name the
    // probe's record and the verdict, not how many records there are.
    const Row rows[] = {
        {"none", false, {}},
        {"ours", true, {"Direct leak of 1234 byte(s)"}},
        // The stack of such a leak is what the driver's code leaves: malloc, then "<unknown module>".
        {"generated-code",
         false,
         {"Direct leak of 2345 byte(s)", "(<unknown module>)", "leak record(s) were allocated wholly outside"}},
        // The same code making a Vulkan object's memory with the harness's allocator: a forgotten
        // object shows as ours, however the driver's frames unwind.
        {"generated-code-harness", true, {"Direct leak of 3456 byte(s)"}},
    };
    for (const Row& row : rows) {
        ProbeResult result = RunProbe(row.Mode);
        if (result.ExitCode == 3) GTEST_SKIP() << result.Output;
        if (result.ExitCode == 4) {
            std::cout << row.Mode << ": cannot be shown on this CPU\n";
            continue;
        }
        EXPECT_EQ(result.ExitCode != 0, row.Fails) << row.Mode << " exited with " << result.ExitCode << ":\n"
                                                   << result.Output;
        for (const char* line : row.Output)
            EXPECT_NE(result.Output.find(line), std::string::npos) << row.Mode << ": no \"" << line << "\" in\n"
                                                                  << result.Output;
    }
}

TEST(LeakCheck, TellsOurRecordsFromOthers) {
    auto address = [](const void* p) { return fmt::format("{:#x}", reinterpret_cast<uintptr_t>(p)); };
    std::string ours = address(reinterpret_cast<const void*>(&RunProbe));
    std::string library = address(dlsym(RTLD_DEFAULT, "getpid"));
    std::string report = fmt::format(R"(
=================================================================
==42==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 3880 byte(s) in 1 object(s) allocated from:
    #0 {1} in malloc
    #1 0x10  (<unknown module>)

Indirect leak of 16 byte(s) in 1 object(s) allocated from:
    #0 {1} in malloc
    #1 {0} in RunProbe LeakCheckTests.cpp:30
    #2 {1} in __libc_start_main

SUMMARY: AddressSanitizer: 3896 byte(s) leaked in 2 allocation(s).
)",
                                     ours, library);
    std::vector<LeakRecord> records = ParseLeakReport(report);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Text, fmt::format("Direct leak of 3880 byte(s) in 1 object(s) allocated from:\n"
                                           "    #0 {} in malloc\n    #1 0x10  (<unknown module>)",
                                           library));
    EXPECT_EQ(records[0].Frames.size(), 2u);
    EXPECT_EQ(records[1].Frames.size(), 3u);
    EXPECT_FALSE(AllocatedByThisProgram(records[0]));
    EXPECT_TRUE(AllocatedByThisProgram(records[1]));
    EXPECT_FALSE(InThisProgram(0));
}

} // namespace
