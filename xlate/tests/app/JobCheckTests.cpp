// Jobs through the real pipeline: members checked when the job is read, and the error texts of
// code that names a constant buffer or a branch target that is not there.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "AppTestKit.h"
#include "common/Asm.h"
#include "common/SpirvVal.h"

using namespace AppTest;
using namespace Xlate;
using Kestrov::Test::Asm;

namespace {

constexpr int RZ = 255;

// The 80-byte program header of a fragment shader that writes colour target 0.
std::string FragmentHeader() {
    std::array<uint32_t, 20> w{};
    w[0] = 2u | 3u << 5 | 5u << 10; // type 2 (fragment), version 3, stage 5
    w[18] = 0xF;
    std::string bytes;
    for (uint32_t word : w) {
        for (int b = 0; b < 4; b++) bytes.push_back(static_cast<char>(word >> (8 * b)));
    }
    return bytes;
}

std::string Bytes(const Asm& a) {
    std::vector<uint8_t> code = a.Bytes();
    return std::string(code.begin(), code.end());
}

struct Jobs {
    ScratchDir dir;
    std::string out = dir.Path("out");
    Jobs() { std::filesystem::create_directories(out); }

    // Translates code (with the header for a fragment shader) under the job's other members; the
    // module of a translated job must be valid.
    std::optional<std::string> Run(const std::string& code, bool fragment, const std::string& members = "") {
        std::string path = dir.Path("code.bin");
        WriteBytes(path, fragment ? FragmentHeader() + code : code);
        Json job = Json::parse("{" + members + "}");
        job["key"] = "k";
        job["code"] = path;
        if (!fragment) job["stage"] = "cs";
        std::optional<std::string> error = Translate(job, out, ServicesWith(RunPipeline));
        if (!error) {
            std::string module = ReadText(out + "/k.spv");
            EXPECT_TRUE(Kestrov::Testing::IsValidSpirv(std::vector<uint8_t>(module.begin(), module.end())));
        }
        return error;
    }
};

} // namespace

// A member is checked when the job is read, whatever the shader asks: these shaders ask for no
// gather bias, subgroup size, storage buffer alignment or texture, and the fragment shader for
// no work-group or shared memory size, yet each malformed member fails the job with its text.
// Before, "gather_bias": 32 and "subgroup": 256 or 3 translated while "sbuf_align": 3 and
// "shared": 70000 failed the same compute job.
TEST(JobCheckTest, EveryMemberFailsTheJobWhenItIsRead) {
    Asm a;
    a.Op("Exit");
    std::string code = Bytes(a);
    struct Row {
        bool fragment;
        const char* members;
        std::optional<std::string> error;
    };
    const Row rows[] = {
        {true, R"("gather_bias": 32)",
         "ArgumentOutOfRangeException: The job's \"gather_bias\" precision 32 is outside 0 to 31 bits."},
        {false, R"("gather_bias": -1)",
         "ArgumentOutOfRangeException: The job's \"gather_bias\" precision -1 is outside 0 to 31 bits."},
        {false, R"("subgroup": 256)", "ArgumentOutOfRangeException: The job's \"subgroup\" size 256 is above 128."},
        {false, R"("subgroup": 3)",
         "ArgumentOutOfRangeException: The job's \"subgroup\" size 3 is not a positive power of two."},
        {true, R"("subgroup": 0)",
         "ArgumentOutOfRangeException: The job's \"subgroup\" size 0 is not a positive power of two."},
        {false, R"("sbuf_align": 3)",
         "ArgumentOutOfRangeException: The job's \"sbuf_align\" 3 is not a positive power of two."},
        {false, R"("shared": 70000)",
         "ArgumentOutOfRangeException: The job's \"shared\" size 70000 is outside 0 to 65536 bytes."},
        {true, R"("shared": 70000)",
         "ArgumentOutOfRangeException: The job's \"shared\" size 70000 is outside 0 to 65536 bytes."},
        {true, R"("local": [32, 0])",
         "ArgumentOutOfRangeException: The job's \"local\" size 0 for component 1 is below 1."},
        {false, R"("attr": {"32": "sint"})",
         "IndexOutOfRangeException: The job's \"attr\" names location 32, outside 0 to 31."},
        {false, R"("tex": {"3": 5})", "InvalidOperationException: The requested operation requires an element of "
                                      "type 'String', but the target element has type 'Number'."},
        {true, R"("img": {"0": {"fmt": false}})", "InvalidOperationException: The requested operation requires an "
                                                  "element of type 'String', but the target element has type 'False'."},
        {true, R"("reduced": 1)", "InvalidOperationException: The requested operation requires an element of type "
                                  "'Boolean', but the target element has type 'Number'."},
        // The bounds themselves translate.
        {true, R"("gather_bias": 31, "subgroup": 128, "sbuf_align": 256, "local": [1024], "shared": 65536)",
         std::nullopt},
        {false, R"("gather_bias": 0, "subgroup": 1, "sbuf_align": 1, "local": [8, 8, 1], "shared": 0,
                   "tex": {"3": "2d", "200": 5}, "img": {"0": {"type": "2d", "fmt": "r32uint"}})",
         std::nullopt},
    };
    Jobs jobs;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.members);
        EXPECT_EQ(jobs.Run(code, row.fragment, row.members), row.error);
    }
}

// An operand in a constant buffer slot above 17 (there are 18 buffers) fails where the emitter
// reads the slot, naming it and the instruction: before, the FFMA below failed in the
// structuring step with "IndexOutOfRangeException: Index was outside the bounds of the array.",
// and LDC said the slot without the instruction.
TEST(JobCheckTest, AConstantBufferSlotWithoutABufferNamesTheInstruction) {
    struct Row {
        std::string body; // the instruction at 0x8, whose result R3 is stored
        std::optional<std::string> error;
    };
    const Row rows[] = {
        {Bytes(Asm().Word(0x49a001c800a71203)), // FFMA R3, R3, c[18][0x0], R7
         "ArgumentOutOfRangeException: Constant buffer slot 18 of the instruction at 0x8 is out of range."},
        {Bytes(Asm().Op("MovC", {{"Dest", 3}, {"CbufSlot", 31}, {"CbufOffset", 2}})),
         "ArgumentOutOfRangeException: Constant buffer slot 31 of the instruction at 0x8 is out of range."},
        {Bytes(Asm().Op("IaddC", {{"Dest", 3}, {"SrcA", RZ}, {"CbufSlot", 24}})),
         "ArgumentOutOfRangeException: Constant buffer slot 24 of the instruction at 0x8 is out of range."},
        {Bytes(Asm().Op("Ldc", {{"Dest", 3}, {"SrcA", RZ}, {"CbufSlot", 18}, {"LsSize", 4}})),
         "ArgumentOutOfRangeException: Constant buffer slot 18 of the instruction at 0x8 is out of range."},
        {Bytes(Asm().Op("MovC", {{"Dest", 3}, {"CbufSlot", 17}, {"CbufOffset", 2}})), std::nullopt},
        {Bytes(Asm().Op("Ldc", {{"Dest", 3}, {"SrcA", RZ}, {"CbufSlot", 17}, {"LsSize", 4}})), std::nullopt},
    };
    Asm store;
    store.Op("Nop").Op("Sts", {{"Dest", 3}, {"SrcA", RZ}, {"LsSize2", 4}}).Op("Exit");
    std::string tail = Bytes(store).substr(16); // after the scheduling word and the instruction slot at 0x8
    Jobs jobs;
    for (std::size_t i = 0; i < std::size(rows); i++) {
        const Row& row = rows[i];
        SCOPED_TRACE(i);
        std::string code = row.body.substr(0, 16) + tail;
        EXPECT_EQ(jobs.Run(code, false, R"("shared": 16)"), row.error);
    }
}

// A branch to an address between two words fails at the branch, naming it and its target: before,
// the one back into its own word failed with "ArgumentException: Can't split at right block
// address." and the one forward with "Instruction at 0x5C runs past the end of the code".
TEST(JobCheckTest, ABranchBetweenTwoWordsNamesTheBranch) {
    Asm back;
    back.Op("Bra", {{"Imm24", -4}}).Op("Exit");
    Asm forward;
    forward.Op("Bra", {{"Imm24", 0x4C}});
    for (int i = 0; i < 8; i++) forward.Op("Exit");
    ASSERT_EQ(forward.Bytes().size(), 0x60u);
    Jobs jobs;
    EXPECT_EQ(jobs.Run(Bytes(back), false),
              "ArgumentException: Branch target 0xC of the BRA at 0x8 is not a multiple of 8.");
    EXPECT_EQ(jobs.Run(Bytes(forward), true),
              "ArgumentException: Branch target 0x5C of the BRA at 0x8 is not a multiple of 8.");
}
