// The real program, run as a process: standard streams, exit codes, and an answer that arrives
// while the client still holds standard input open.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <fcntl.h>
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

// Two batches write the same keys into one folder at the same time. Each write goes through a
// temporary of its own process, so every file that results is one whole result of the job (the
// same bytes a lone run writes), no job fails, and no temporary stays behind.
TEST(ProcessTest, TwoBatchesWritingTheSameKeysLeaveWholeFiles) {
    ScratchDir dir;
    const std::string caseDir = std::string(XLATE_TEST_DATA) + "/corpus/ctrl_early_return";
    Xlate::Json job = Xlate::ParseJson(ReadText(caseDir + "/job.json"));
    job["code"] = caseDir + "/code.bin";
    const int keys = 5;
    const int rounds = 40;
    Xlate::Json jobs = Xlate::Json::array();
    for (int round = 0; round < rounds; round++) {
        for (int k = 0; k < keys; k++) {
            job["key"] = "k" + std::to_string(k);
            jobs.push_back(job);
        }
    }
    WriteBytes(dir.Path("jobs.json"), jobs.dump());
    Xlate::Json alone = Xlate::Json::array();
    alone.push_back(jobs[0]);
    WriteBytes(dir.Path("alone.json"), alone.dump());

    Child reference = Start({dir.Path("alone.json"), dir.Path("reference")});
    close(reference.in);
    ReadAll(reference.out);
    ReadAll(reference.err);
    ASSERT_EQ(Wait(reference), 0);
    std::string module = ReadText(dir.Path("reference/k0.spv"));
    std::string result = ReadText(dir.Path("reference/k0.res.json"));
    ASSERT_FALSE(module.empty());

    Child first = Start({dir.Path("jobs.json"), dir.Path("shared")});
    Child second = Start({dir.Path("jobs.json"), dir.Path("shared")});
    close(first.in);
    close(second.in);
    std::string summary = "translated " + std::to_string(keys * rounds) + ", failed 0\n";
    EXPECT_EQ(ReadAll(first.out), summary);
    EXPECT_EQ(ReadAll(second.out), summary);
    EXPECT_EQ(ReadAll(first.err), "");
    EXPECT_EQ(ReadAll(second.err), "");
    EXPECT_EQ(Wait(first), 0);
    EXPECT_EQ(Wait(second), 0);

    std::vector<std::string> expected;
    for (int k = 0; k < keys; k++) {
        std::string key = "k" + std::to_string(k);
        expected.push_back(key + ".res.json");
        expected.push_back(key + ".spv");
        EXPECT_EQ(ReadText(dir.Path("shared/" + key + ".spv")), module) << key;
        // The result file names its key.
        std::string keyed = result;
        keyed.replace(keyed.find("\"k0\""), 4, "\"" + key + "\"");
        EXPECT_EQ(ReadText(dir.Path("shared/" + key + ".res.json")), keyed) << key;
    }
    EXPECT_EQ(Files(dir.Path("shared")), expected);
}
