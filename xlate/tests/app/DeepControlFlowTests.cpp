// The real program with a 1 MB stack on code whose control flow nests about as deep as SPIR-V
// allows: a job nested 1023 levels deep translates to a valid module, a deeper one fails with the
// depth in its error text, and the jobs around it are not disturbed.
#include "AppTestKit.h"
#include "common/Asm.h"
#include "common/SpirvVal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace AppTest;

namespace {

using Kestrov::Test::Asm;
using Kestrov::Testing::IsValidSpirv;

constexpr int PT = 7;

// P0 := thread index != 1, the condition of every branch below.
Asm Start() {
    constexpr int TidX = 33;
    Asm a;
    a.Op("S2r", {{"Dest", 0}, {"SReg", TidX}})
        .Op("IsetpI", {{"DestPred", 0}, {"DestPredInv", PT}, {"SrcA", 0}, {"Imm20", 1}, {"IComp", 5}, {"SrcPred", PT}});
    return a;
}

Asm& Store(Asm& a) {
    return a.Op("Sts", {{"Dest", 0}, {"SrcA", 255}, {"LsSize2", 4}});
}

std::string Bytes(Asm& a) {
    a.Op("Exit");
    std::vector<uint8_t> bytes = a.Bytes();
    return std::string(bytes.begin(), bytes.end());
}

std::string Name(const char* prefix, int i) {
    return prefix + std::to_string(i);
}

// Each branch skips the code up to its own label, which follows the labels of the branches after
// it: `levels` nested if blocks.
std::string NestedIfs(int levels) {
    Asm a = Start();
    for (int i = 0; i < levels; i++) Store(a).Op("Bra", Name("skip", i), {{"Pred", 0}});
    Store(a);
    for (int i = levels - 1; i >= 0; i--) Store(a.Label(Name("skip", i)));
    return Bytes(a);
}

// Each branch goes back to its own label, which precedes the labels of the branches before it:
// `levels` nested do-while blocks.
std::string NestedLoops(int levels) {
    Asm a = Start();
    for (int i = 0; i < levels; i++) Store(a.Label(Name("again", i)));
    for (int i = levels - 1; i >= 0; i--) Store(a).Op("Bra", Name("again", i), {{"Pred", 0}});
    return Bytes(a);
}

// Branches that skip to labels past the innermost one, which jumps past them all to a block that
// jumps back into the innermost one: the branches cross, and removing them nests blocks inside a
// loop.
std::string CrossingJumps(int levels) {
    Asm a = Start();
    for (int i = 0; i < levels; i++) Store(a).Op("Bra", Name("out", i), {{"Pred", 0}});
    a.Label("inner");
    Store(a).Op("Bra", "last", {{"Pred", 0}});
    for (int i = levels - 1; i >= 0; i--) Store(a.Label(Name("out", i)));
    Store(a.Label("last")).Op("Bra", "inner", {{"Pred", 0}});
    return Bytes(a);
}

std::string Job(const std::string& key, const std::string& codePath) {
    return R"({"key": ")" + key + R"(", "code": ")" + codePath +
           R"(", "stage": "cs", "c1": "", "local": [1, 1, 1], "shared": 256})";
}

std::string Message(int depth) {
    return "InvalidOperationException: The shader's control flow nests " + std::to_string(depth) +
           " levels deep; SPIR-V allows at most 1023.";
}

TEST(DeepControlFlow, DeeperThanSpirvAllowsFailsTheJobAlone) {
    ScratchDir dir;
    struct Case {
        std::string Key;
        std::string Code;
    };
    std::vector<Case> cases = {{"ifs1023", NestedIfs(1023)},
                               {"ifs1024", NestedIfs(1024)},
                               {"loops1024", NestedLoops(1024)},
                               {"crossing", CrossingJumps(1200)},
                               {"shallow", NestedIfs(3)}};
    std::string jobs;
    for (const Case& c : cases) {
        WriteBytes(dir.Path(c.Key + ".bin"), c.Code);
        jobs += (jobs.empty() ? "[" : ", ") + Job(c.Key, dir.Path(c.Key + ".bin"));
    }
    WriteBytes(dir.Path("jobs.json"), jobs + "]");
    std::string command = "ulimit -s 1024 && '" + std::string(XLATE_BINARY) + "' '" + dir.Path("jobs.json") + "' '" +
                          dir.Path("out") + "' > '" + dir.Path("log.txt") + "' 2>&1";
    int status = std::system(command.c_str());
    std::string log = ReadText(dir.Path("log.txt"));
    EXPECT_NE(status, 0) << log;
    EXPECT_NE(log.find("translated 2, failed 3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("failed ifs1024: " + Message(1024) + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("failed loops1024: " + Message(1024) + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("failed crossing: " + Message(1201) + "\n"), std::string::npos) << log;
    for (const char* key : {"ifs1023", "shallow"}) {
        SCOPED_TRACE(key);
        std::string module = ReadText(dir.Path("out/" + std::string(key) + ".spv"));
        EXPECT_TRUE(IsValidSpirv(std::vector<uint8_t>(module.begin(), module.end())));
    }
    EXPECT_EQ(Files(dir.Path("out")),
              (std::vector<std::string>{"ifs1023.res.json", "ifs1023.spv", "shallow.res.json", "shallow.spv"}));
}

} // namespace
