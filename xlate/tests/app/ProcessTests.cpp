// The real program, run as a process: standard streams, exit codes, and an answer that arrives
// while the client still holds standard input open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AppTestKit.h"
#include "Json.h"

using namespace AppTest;

namespace {

struct Child {
    pid_t pid = -1;
    int in = -1;  // the child's standard input
    int out = -1; // the child's standard output
    int err = -1;
};

Child Start(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(XLATE_BINARY));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(XLATE_BINARY, argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    child.in = in[1];
    child.out = out[0];
    child.err = err[0];
    return child;
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1) {
        line += c;
        if (c == '\n') break;
    }
    return line;
}

int Wait(const Child& child) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(ProcessTest, UsageGoesToStandardErrorWithExitCodeTwo) {
    Child child = Start({"one", "two", "three"});
    close(child.in);
    EXPECT_EQ(ReadAll(child.out), "");
    EXPECT_EQ(ReadAll(child.err), "usage: quillfen_xlate --serve | quillfen_xlate <jobs.json> <outdir>\n");
    EXPECT_EQ(Wait(child), 2);
}

TEST(ProcessTest, ServeAnswersEachLineBeforeTheNextArrives) {
    Child child = Start({"--serve"});
    // Ended by a lone CR: the answer must come without waiting for a possible LF.
    std::string first = "{}\r";
    ASSERT_EQ(write(child.in, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    EXPECT_EQ(ReadLine(child.out), "fail ? KeyNotFoundException: The request has no \"job\".\n");
    std::string second = "\n[]";
    ASSERT_EQ(write(child.in, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    close(child.in);
    EXPECT_EQ(ReadAll(child.out), "fail ? InvalidOperationException: The requested operation requires an element of type "
                                  "'Object', but the target element has type 'Array'.\n");
    EXPECT_EQ(ReadAll(child.err), "");
    EXPECT_EQ(Wait(child), 0);
}

TEST(ProcessTest, StackTraceBeforeTheFailureLine) {
    ScratchDir dir;
    WriteBytes(dir.Path("jobs.json"), R"([{"key": "x", "code": "/nonexistent/shader"}])");
    setenv("QUILLFEN_XLATE_STACK", "", 1);
    Child child = Start({dir.Path("jobs.json"), dir.Path("out")});
    unsetenv("QUILLFEN_XLATE_STACK");
    close(child.in);
    EXPECT_EQ(ReadAll(child.out), "translated 0, failed 1\n");
    std::string err = ReadAll(child.err);
    EXPECT_EQ(err.substr(0, 30), "DirectoryNotFoundException: Co");
    std::size_t failure = err.find("failed x: DirectoryNotFoundException: ");
    ASSERT_NE(failure, std::string::npos);
    EXPECT_NE(err.find("   at "), std::string::npos);
    EXPECT_LT(err.find("   at "), failure);
    EXPECT_EQ(Wait(child), 1);
}

namespace {

// Two job sets over the same keys, each key with another shader in each set (a compute shader in
// one, a fragment shader with textures in the other: both files differ), and the pair that each
// set's job writes for each key.
struct TwoSets {
    std::vector<std::string> Keys;
    std::string Jobs[2];     // the jobs files
    std::string Modules[2];  // by set; the same for every key
    std::vector<std::string> Results[2]; // by set and key
};

TwoSets MakeTwoSets(const ScratchDir& dir, int keys) {
    TwoSets sets;
    const char* cases[2] = {"ctrl_early_return", "tex_2d_bias"};
    for (int k = 0; k < keys; k++) sets.Keys.push_back("k" + std::to_string(k));
    for (int set = 0; set < 2; set++) {
        const std::string caseDir = std::string(XLATE_TEST_DATA) + "/corpus/" + cases[set];
        Xlate::Json job = Xlate::ParseJson(ReadText(caseDir + "/job.json"));
        job["code"] = caseDir + "/code.bin";
        Xlate::Json jobs = Xlate::Json::array();
        for (const std::string& key : sets.Keys) {
            job["key"] = key;
            jobs.push_back(job);
        }
        sets.Jobs[set] = dir.Path("jobs" + std::to_string(set) + ".json");
        WriteBytes(sets.Jobs[set], jobs.dump());
        std::string reference = dir.Path("reference" + std::to_string(set));
        Child alone = Start({sets.Jobs[set], reference});
        close(alone.in);
        ReadAll(alone.out);
        ReadAll(alone.err);
        EXPECT_EQ(Wait(alone), 0);
        sets.Modules[set] = ReadText(reference + "/k0.spv");
        EXPECT_FALSE(sets.Modules[set].empty());
        for (const std::string& key : sets.Keys) sets.Results[set].push_back(ReadText(reference + "/" + key + ".res.json"));
    }
    EXPECT_NE(sets.Modules[0], sets.Modules[1]);
    return sets;
}

// What a key of the folder holds: 0 or 1, the whole pair of that set's job; 2, a module of either
// set without a result file; -1, anything else (a pair of two jobs, a torn file, a result file
// without its module).
int Holding(const TwoSets& sets, const std::string& folder, std::size_t key) {
    std::string module = folder + "/" + sets.Keys[key] + ".spv";
    std::string result = folder + "/" + sets.Keys[key] + ".res.json";
    bool hasModule = std::filesystem::exists(module);
    bool hasResult = std::filesystem::exists(result);
    std::string moduleBytes = hasModule ? ReadText(module) : "";
    for (int set = 0; set < 2; set++) {
        if (hasModule && hasResult && moduleBytes == sets.Modules[set] && ReadText(result) == sets.Results[set][key]) {
            return set;
        }
    }
    if (hasModule && !hasResult && (moduleBytes == sets.Modules[0] || moduleBytes == sets.Modules[1])) return 2;
    return -1;
}

} // namespace

// Two batches write the same keys into one folder at the same time, each key with another shader
// in each batch; then two serve sessions do the same (they put each job's pair in place on its
// own). Each writer replaces a key's pair under the folder's lock, so every key ends with the pair
// of one job; before, one batch's module could end beside the other's result file (8 mixed keys in
// 60 rounds of this). Every job succeeds, and no temporary stays behind. Each round is one chance
// for the writers to interleave; run it with --gtest_repeat for more.
TEST(ProcessTest, TwoBatchesWritingTheSameKeysLeaveThePairOfOneJob) {
    ScratchDir dir;
    const int keys = 30;
    const int rounds = 8;
    TwoSets sets = MakeTwoSets(dir, keys);
    std::string shared = dir.Path("shared");
    std::string summary = "translated " + std::to_string(keys) + ", failed 0\n";
    std::vector<std::string> pairs;
    for (const std::string& key : sets.Keys) {
        pairs.push_back(key + ".res.json");
        pairs.push_back(key + ".spv");
    }
    std::sort(pairs.begin(), pairs.end());
    // The requests of a serve session over a set's jobs, and its answers.
    std::string requests[2];
    std::string answers;
    for (int set = 0; set < 2; set++) {
        for (const Xlate::Json& job : Xlate::ParseJson(ReadText(sets.Jobs[set]))) {
            requests[set] += Xlate::Json{{"job", job}, {"out", shared}}.dump() + "\n";
        }
    }
    for (const std::string& key : sets.Keys) answers += "ok " + key + "\n";
    int mixed = 0;
    for (int round = 0; round < rounds + 2; round++) {
        SCOPED_TRACE(round);
        bool serve = round >= rounds;
        int firstSet = round % 2;
        auto args = [&](int set) {
            return serve ? std::vector<std::string>{"--serve"} : std::vector<std::string>{sets.Jobs[set], shared};
        };
        Child first = Start(args(firstSet));
        Child second = Start(args(1 - firstSet));
        if (serve) {
            for (const Child* child : {&first, &second}) {
                const std::string& lines = requests[child == &first ? firstSet : 1 - firstSet];
                ASSERT_EQ(write(child->in, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
            }
        }
        close(first.in);
        close(second.in);
        EXPECT_EQ(ReadAll(first.out), serve ? answers : summary);
        EXPECT_EQ(ReadAll(second.out), serve ? answers : summary);
        EXPECT_EQ(ReadAll(first.err), "");
        EXPECT_EQ(ReadAll(second.err), "");
        EXPECT_EQ(Wait(first), 0);
        EXPECT_EQ(Wait(second), 0);
        for (std::size_t k = 0; k < sets.Keys.size(); k++) {
            int holding = Holding(sets, shared, k);
            EXPECT_TRUE(holding == 0 || holding == 1) << sets.Keys[k] << " holds " << holding;
            if (holding != 0 && holding != 1) mixed++;
        }
        EXPECT_EQ(Files(shared), pairs);
    }
    EXPECT_EQ(mixed, 0);
}

// A group of batch mode keeps its jobs' files open until its commit; with a low limit of open files
// the groups stay small enough, and every job is written.
TEST(ProcessTest, BatchUnderALowLimitOfOpenFiles) {
    ScratchDir dir;
    TwoSets sets = MakeTwoSets(dir, 100);
    std::string command = "ulimit -n 40 && '" + std::string(XLATE_BINARY) + "' '" + sets.Jobs[1] + "' '" +
                          dir.Path("out") + "' > '" + dir.Path("log.txt") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadText(dir.Path("log.txt")), "translated 100, failed 0\n");
    for (std::size_t k = 0; k < sets.Keys.size(); k++) EXPECT_EQ(Holding(sets, dir.Path("out"), k), 1) << sets.Keys[k];
}

// A batch killed at any moment leaves every key with the whole pair of one job, or, for the one
// key whose pair it was replacing then, a module without its result file (a reader takes that key
// as absent): never a torn file, a pair of two jobs or a result file without its module. Half the
// kills fall anywhere in the run; the other half fall just after the batch put some key's module in
// place (a key picked at random), while it puts the rest of that key's group in place. What a
// killed batch left behind goes when the next batch writes the folder.
TEST(ProcessTest, KilledBatchLeavesEachKeyWithThePairOfOneJob) {
    ScratchDir dir;
    const int keys = 40;
    const int kills = 12;
    TwoSets sets = MakeTwoSets(dir, keys);
    auto seed = [&](const std::string& folder) {
        std::filesystem::create_directories(folder);
        for (std::size_t k = 0; k < sets.Keys.size(); k++) {
            WriteBytes(folder + "/" + sets.Keys[k] + ".spv", sets.Modules[0]);
            WriteBytes(folder + "/" + sets.Keys[k] + ".res.json", sets.Results[0][k]);
        }
    };
    // How long a whole run takes here.
    seed(dir.Path("timed"));
    auto started = std::chrono::steady_clock::now();
    Child timed = Start({sets.Jobs[1], dir.Path("timed")});
    close(timed.in);
    ReadAll(timed.out);
    ReadAll(timed.err);
    ASSERT_EQ(Wait(timed), 0);
    auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    std::mt19937 random(2024);
    int cutPairs = 0;
    for (int kill = 0; kill < kills; kill++) {
        SCOPED_TRACE(kill);
        std::string folder = dir.Path("killed" + std::to_string(kill));
        seed(folder);
        std::string watched = folder + "/" + sets.Keys[random() % sets.Keys.size()] + ".spv";
        struct stat seeded {};
        ASSERT_EQ(stat(watched.c_str(), &seeded), 0);
        Child child = Start({sets.Jobs[1], folder});
        close(child.in);
        if (kill % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % (whole.count() + 1)));
        } else {
            for (;;) {
                struct stat now {};
                if (stat(watched.c_str(), &now) == 0 && now.st_ino != seeded.st_ino) break;
                siginfo_t ended{};
                if (waitid(P_PID, static_cast<id_t>(child.pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                    ended.si_pid != 0) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
        }
        ::kill(child.pid, SIGKILL);
        Wait(child);
        close(child.out);
        close(child.err);

        int withoutResult = 0;
        for (std::size_t k = 0; k < sets.Keys.size(); k++) {
            int holding = Holding(sets, folder, k);
            EXPECT_NE(holding, -1) << sets.Keys[k];
            if (holding == 2) withoutResult++;
        }
        EXPECT_LE(withoutResult, 1);
        cutPairs += withoutResult;
        // Besides the pairs only the killed batch's temporaries.
        for (const std::string& file : Files(folder)) {
            bool result = file.ends_with(".spv") || file.ends_with(".res.json");
            bool temporary = file.starts_with(".quillfen_xlate." + std::to_string(child.pid) + ".") && file.ends_with(".tmp");
            EXPECT_TRUE(result || temporary) << file;
        }

        Child next = Start({sets.Jobs[1], folder});
        close(next.in);
        EXPECT_EQ(ReadAll(next.out), "translated " + std::to_string(keys) + ", failed 0\n");
        ReadAll(next.err);
        EXPECT_EQ(Wait(next), 0);
        for (std::size_t k = 0; k < sets.Keys.size(); k++) EXPECT_EQ(Holding(sets, folder, k), 1) << sets.Keys[k];
        EXPECT_EQ(Files(folder).size(), 2u * keys);
    }
    std::printf("%d kills, %d left a key without its result file\n", kills, cutPairs);
}
