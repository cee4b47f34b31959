// The real program with a 1 MB stack (the usual main-thread stack on Windows) on code whose
// dependent additions become one expression as deep as the chain: a batch job, and a serve session
// that must answer the jobs around such a job and stay alive.
#include "AppTestKit.h"
#include "common/Asm.h"
#include "common/SpirvVal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <spirv/unified1/spirv.hpp11>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace AppTest;

namespace {

using Kestrov::Test::Asm;
using Kestrov::Testing::IsValidSpirv;
using Kestrov::Testing::SpirvInstructions;

constexpr rlim_t SmallStack = 1u << 20;
// Recursive generation got through about 4,000 levels on such a stack, and fewer than this many
// even on the default 8 MB one.
constexpr int DeepChain = 50000;

// A compute shader: R0 and R1 hold the thread index, then `adds` dependent additions R0 += R1 (or
// R0 += R0), and R0 goes to shared memory. Without debug statements each addition reads the one
// before it, so the stored value is one expression `adds` deep.
std::string AddChain(int adds, bool doubling = false) {
    constexpr int TidX = 33;
    Asm a;
    a.Op("S2r", {{"Dest", 0}, {"SReg", TidX}}).Op("S2r", {{"Dest", 1}, {"SReg", TidX}});
    const uint64_t add = Asm::Encode("IaddR", {{"Dest", 0}, {"SrcA", 0}, {"SrcB", doubling ? 0 : 1}});
    for (int i = 0; i < adds; i++) a.Word(add);
    a.Op("Sts", {{"Dest", 0}, {"SrcA", 255}, {"LsSize2", 4}}).Op("Exit");
    std::vector<uint8_t> bytes = a.Bytes();
    return std::string(bytes.begin(), bytes.end());
}

std::string Job(const std::string& key, const std::string& codePath) {
    return R"({"key": ")" + key + R"(", "code": ")" + codePath +
           R"(", "stage": "cs", "c1": "", "local": [1, 1, 1], "shared": 256, "debug": false})";
}

std::vector<uint8_t> ReadModule(const std::string& path) {
    std::string bytes = ReadText(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

size_t CountOf(const std::vector<uint8_t>& module, spv::Op op) {
    size_t count = 0;
    for (const auto& words : SpirvInstructions(module)) count += (words[0] & 0xFFFF) == static_cast<uint32_t>(op);
    return count;
}

struct Child {
    pid_t pid = -1;
    int in = -1;  // the child's standard input
    int out = -1; // the child's standard output
};

// The program with the given arguments and a 1 MB stack; its standard error goes to errPath.
Child StartOnSmallStack(const std::vector<std::string>& args, const std::string& errPath) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(XLATE_BINARY));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        rlimit stack{};
        getrlimit(RLIMIT_STACK, &stack);
        stack.rlim_cur = SmallStack;
        if (setrlimit(RLIMIT_STACK, &stack) != 0) _exit(126);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (err >= 0) dup2(err, 2);
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        execv(XLATE_BINARY, argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    child.in = in[1];
    child.out = out[0];
    return child;
}

void Send(const Child& child, const std::string& text) {
    ASSERT_EQ(write(child.in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1) {
        if (c == '\n') break;
        line += c;
    }
    return line;
}

std::string ReadRest(int fd) {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// The exit code, or -signal when the program was killed.
int Wait(const Child& child) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Translates the code as the one job of a batch run on a small stack, which must succeed, and
// returns its module.
std::vector<uint8_t> TranslateBatchOnSmallStack(const std::string& key, const std::string& code) {
    ScratchDir dir;
    std::string codeFile = dir.Path(key + ".bin");
    WriteBytes(codeFile, code);
    WriteBytes(dir.Path("jobs.json"), "[" + Job(key, codeFile) + "]");
    Child child = StartOnSmallStack({dir.Path("jobs.json"), dir.Path("out")}, dir.Path("err.txt"));
    close(child.in);
    EXPECT_EQ(ReadLine(child.out), "translated 1, failed 0");
    close(child.out);
    EXPECT_EQ(Wait(child), 0) << ReadText(dir.Path("err.txt"));
    return ReadModule(dir.Path("out/" + key + ".spv"));
}

TEST(DeepExpression, BatchJobTranslatesOnASmallStack) {
    std::vector<uint8_t> module = TranslateBatchOnSmallStack("deep", AddChain(DeepChain));
    ASSERT_TRUE(IsValidSpirv(module));
    EXPECT_EQ(CountOf(module, spv::Op::OpIAdd), static_cast<size_t>(DeepChain));
}

TEST(DeepExpression, ServeAnswersTheJobsAroundADeepOneAndStaysAlive) {
    ScratchDir dir;
    WriteBytes(dir.Path("small.bin"), AddChain(3));
    WriteBytes(dir.Path("deep.bin"), AddChain(DeepChain));
    // A server that dies must fail the test, not end it with SIGPIPE on the next request.
    struct IgnorePipeSignal {
        IgnorePipeSignal() : previous(signal(SIGPIPE, SIG_IGN)) {}
        ~IgnorePipeSignal() { signal(SIGPIPE, previous); }
        sighandler_t previous;
    } ignorePipeSignal;
    Child child = StartOnSmallStack({"--serve"}, dir.Path("err.txt"));
    std::string out = dir.Path("out");
    for (const char* key : {"before", "deep", "after"}) {
        std::string code = dir.Path(std::string(key) == "deep" ? "deep.bin" : "small.bin");
        Send(child, R"({"job": )" + Job(key, code) + R"(, "out": ")" + out + "\"}\n");
    }
    EXPECT_EQ(ReadLine(child.out), "ok before");
    EXPECT_EQ(ReadLine(child.out), "ok deep");
    EXPECT_EQ(ReadLine(child.out), "ok after");
    close(child.in);
    EXPECT_EQ(ReadRest(child.out), "");
    EXPECT_EQ(Wait(child), 0) << ReadText(dir.Path("err.txt"));
    for (const char* key : {"before", "deep", "after"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(IsValidSpirv(ReadModule(out + "/" + key + ".spv")));
    }
}

TEST(DeepExpression, ValueReadTwiceByOneOperationIsGeneratedOnce) {
    // R0 += R0, twelve times: each addition reads the one before twice. Moved into both places,
    // every level would be generated twice per read, 2^12 additions in all; it stays a variable.
    constexpr int Doublings = 12;
    std::vector<uint8_t> module = TranslateBatchOnSmallStack("double", AddChain(Doublings, true));
    ASSERT_TRUE(IsValidSpirv(module));
    EXPECT_EQ(CountOf(module, spv::Op::OpIAdd), static_cast<size_t>(Doublings));
}

} // namespace
