// The harness's own pieces: the comparison of output values with the reference results, the
// reading of result files and of the buffers that a module declares.
#include "common/CorpusRun.h"
#include "common/ResultFile.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace Kestrov::Testing;

// The bits go into the low half of the 64-bit word and the high half stays zero, so F(1.0f) is
// 0x3F800000. A bit cast rather than a numeric conversion keeps the sign of zero and the payload
// of a NaN, which the tolerance cases depend on.
uint64_t F(float value) {
    return std::bit_cast<uint32_t>(value);
}
uint64_t D(double value) {
    return std::bit_cast<uint64_t>(value);
}
// The float n representable values above value (towards +infinity for positive values).
uint64_t FUp(float value, uint32_t n) {
    // Neighbouring floats of one sign have neighbouring bit patterns, so adding n to the pattern
    // moves n steps: 1.5f is 0x3FC00000, and n = 1 gives 0x3FC00001, which is 1.5 + 2^-23. For a
    // negative value the same addition moves away from zero, towards minus infinity.
    return std::bit_cast<uint32_t>(value) + n;
}

// One comparison and its verdict. Got and Expected are raw bits, with 32-bit types in the low
// half; Ulp and Abs are the two tolerances, and zero in both asks for an exact match.
struct MatchCase {
    const char* Name;
    CompareType Type;
    uint64_t Got;
    uint64_t Expected;
    uint64_t Ulp;
    double Abs;
    bool Matches;
};

TEST(CompareValues, ToleranceRules) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const double dinf = std::numeric_limits<double>::infinity();
    // The two odd NaNs are spelled as bit patterns and passed as integers, so that no
    // floating-point operation can change their sign or payload on the way to the comparison.
    const uint64_t otherNan = 0x7FC00001;     // a quiet NaN with payload
    const uint64_t negativeNan = 0xFFC00000;  // NaN with the sign set
    const float largest = std::numeric_limits<float>::max();
    // The tolerances are alternatives: a value passes when either one admits it, as the rows with
    // only Ulp or only Abs set show. Zero counts once in ulp distances, so 0x80000001 and
    // 0x00000001 are one step each from zero and two apart. The largest float (0x7F7FFFFF) and
    // infinity (0x7F800000) have adjacent patterns, so a plain distance of 1 would accept them;
    // those rows require that an infinity matches only itself.
    const MatchCase cases[] = {
        {"u32 equal", CompareType::U32, 7, 7, 0, 0, true},
        {"u32 differs by one", CompareType::U32, 7, 8, 0, 0, false},
        {"u32 ignores tolerances", CompareType::U32, 7, 8, 4, 10, false},
        {"u64 high word differs", CompareType::U64, 0x100000007ull, 7, 0, 0, false},
        {"u64 equal", CompareType::U64, 0xFFFFFFFF00000001ull, 0xFFFFFFFF00000001ull, 0, 0, true},
        {"f32 exact equal", CompareType::F32, F(1.5f), F(1.5f), 0, 0, true},
        {"f32 one ulp without tolerance", CompareType::F32, FUp(1.5f, 1), F(1.5f), 0, 0, false},
        {"f32 one ulp within 1", CompareType::F32, FUp(1.5f, 1), F(1.5f), 1, 0, true},
        {"f32 two ulp beyond 1", CompareType::F32, FUp(1.5f, 2), F(1.5f), 1, 0, false},
        {"f32 below by ulp", CompareType::F32, F(1.5f), FUp(1.5f, 3), 3, 0, true},
        {"f32 within abs", CompareType::F32, F(1.0001f), F(1.0f), 0, 1e-3, true},
        {"f32 beyond abs", CompareType::F32, F(1.01f), F(1.0f), 0, 1e-3, false},
        {"f32 nan matches nan", CompareType::F32, F(nan), F(nan), 0, 0, true},
        {"f32 any nan matches any nan", CompareType::F32, otherNan, negativeNan, 0, 0, true},
        {"f32 nan never matches a number", CompareType::F32, F(nan), F(1.0f), 1000, 1e30, false},
        {"f32 number never matches nan", CompareType::F32, F(0.0f), F(nan), 1000, 1e30, false},
        {"f32 signed zeros differ when exact", CompareType::F32, F(-0.0f), F(0.0f), 0, 0, false},
        {"f32 signed zeros equal with ulp", CompareType::F32, F(-0.0f), F(0.0f), 1, 0, true},
        {"f32 signed zeros equal with abs", CompareType::F32, F(0.0f), F(-0.0f), 0, 1e-9, true},
        {"f32 smallest across zero is two ulp", CompareType::F32, 0x80000001, 0x00000001, 2, 0, true},
        {"f32 smallest across zero not within one", CompareType::F32, 0x80000001, 0x00000001, 1, 0, false},
        {"f32 infinity equals infinity", CompareType::F32, F(inf), F(inf), 0, 0, true},
        {"f32 infinities of both signs", CompareType::F32, F(-inf), F(inf), 1000, 1e30, false},
        {"f32 largest finite is not infinity", CompareType::F32, F(largest), F(inf), 1, 1e30, false},
        {"f32 infinity is not largest finite", CompareType::F32, F(inf), F(largest), 1, 1e30, false},
        {"f32 opposite signs far apart", CompareType::F32, F(-1.0f), F(1.0f), 16, 0, false},
        {"f64 exact", CompareType::F64, D(0.1), D(0.1), 0, 0, true},
        {"f64 one ulp", CompareType::F64, D(0.1) + 1, D(0.1), 1, 0, true},
        {"f64 one ulp without tolerance", CompareType::F64, D(0.1) + 1, D(0.1), 0, 0, false},
        {"f64 within abs", CompareType::F64, D(2.0000001), D(2.0), 0, 1e-6, true},
        {"f64 signed zeros with ulp", CompareType::F64, D(-0.0), D(0.0), 1, 0, true},
        {"f64 signed zeros exact", CompareType::F64, D(-0.0), D(0.0), 0, 0, false},
        {"f64 nan", CompareType::F64, D(std::numeric_limits<double>::quiet_NaN()), 0xFFF8000000000001ull, 0, 0, true},
        {"f64 infinity and huge", CompareType::F64, D(dinf), D(1e308), 1ull << 62, 1e308, false},
        {"f64 negative values by ulp", CompareType::F64, D(-3.0) + 2, D(-3.0), 2, 0, true},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports each failing row, by its
    // name.
    for (const MatchCase& c : cases) {
        EXPECT_EQ(ValueMatches(c.Type, c.Got, c.Expected, c.Ulp, c.Abs), c.Matches) << c.Name;
    }
}

// Offset and size are in bytes. With the default tolerances the region is compared exactly, and
// Unchecked is left as a new CompareRegion has it, so a test that wants values skipped sets it
// afterwards.
CompareRegion Region(uint32_t offset, uint32_t size, CompareType type, uint64_t ulp = 0, double abs = 0) {
    CompareRegion region;
    region.Offset = offset;
    region.Size = size;
    region.Type = type;
    region.Ulp = ulp;
    region.Abs = abs;
    return region;
}

// The copy keeps the host's byte order, so word i lies at byte 4 * i and reads back as the same
// number.
std::vector<uint8_t> Words(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

TEST(CompareValues, RegionsReportTheDifferingValuesWithinTheirBounds) {
    // The two buffers differ in word 1 (2 against 9) and word 5 (6 against 7), which are bytes 4
    // and 20 in the reports below.
    std::vector<uint8_t> expected = Words({1, 2, 3, 4, 5, 6});
    std::vector<uint8_t> got = Words({1, 9, 3, 4, 5, 7});
    // Only bytes 8 to 19 are compared: the differences at words 1 and 5 lie outside.
    EXPECT_TRUE(CompareBytes(Region(8, 12, CompareType::U32), got, expected).empty());

    std::vector<std::string> lines = CompareBytes(Region(0, 24, CompareType::U32), got, expected);
    // An assertion that ends the test is needed here, because the next lines index the vector and
    // a shorter one would be read past its end.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "u32 at byte 4: got 0x00000009, expected 0x00000002");
    EXPECT_EQ(lines[1], "u32 at byte 20: got 0x00000007, expected 0x00000006");

    // Past the line limit the rest is counted.
    lines = CompareBytes(Region(0, 24, CompareType::U32), got, expected, 1);
    // With a limit of 1, one value is described and a closing line follows. Its total of 2
    // includes the value already described, not just those held back.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "... 2 values differ in all");

    // Values left out of a region are not compared.
    CompareRegion partial = Region(0, 24, CompareType::U32);
    // Unchecked holds byte offsets of values, not word indices: 4 stands for word 1, so only the
    // difference at byte 20 is left.
    partial.Unchecked = {4};
    lines = CompareBytes(partial, got, expected);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "u32 at byte 20: got 0x00000007, expected 0x00000006");

    // As u64 the same bytes are three values, two of which differ.
    EXPECT_EQ(CompareBytes(Region(0, 24, CompareType::U64), got, expected).size(), 2u);

    // A region that runs past either buffer is a problem of its own, not a silent pass.
    lines = CompareBytes(Region(16, 16, CompareType::U32), got, expected);
    // The region would end at byte 32 while the buffers hold 24. Word 5 at byte 20 differs and
    // lies inside the region, yet one line comes back: the bounds problem takes the place of the
    // value reports.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("runs past"), std::string::npos) << lines[0];
}

TEST(CompareValues, FloatRegionsShowTheValues) {
    std::vector<uint8_t> expected = Words({std::bit_cast<uint32_t>(1.0f)});
    std::vector<uint8_t> got = Words({std::bit_cast<uint32_t>(2.5f)});
    // The tolerance of 4 ulp is far too small to hide the difference, since the two patterns are
    // 0xA00000 apart. The report gives the bits and then the decimal value in brackets.
    std::vector<std::string> lines = CompareBytes(Region(0, 4, CompareType::F32, 4, 0), got, expected);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "f32 at byte 0: got 0x40200000 (2.5), expected 0x3f800000 (1)");
}

// Of the values that the translated module gets wrong, those that the GLSL's run gets wrong as well
// are left out; the others stay. What only the GLSL's run gets wrong does not matter.
TEST(HostDeviations, LeaveOutWhatTheGlslMissesToo) {
    RunDescription run;
    RunBuffer input;
    input.Name = "ssbo0";
    // The input's contents after the run (zeros) differ from this data on purpose; a buffer
    // without Output set must not show up in the results.
    input.Data = Words({5, 5, 5, 5});
    RunBuffer output;
    output.Name = "ssbo1";
    output.Output = true;
    output.Expected = Words({1, 2, 3, 4, 5});
    output.Compare.push_back(Region(0, 16, CompareType::U32)); // the fifth word is not compared
    run.Buffers = {input, output};
    // Contents are listed in the order of run.Buffers. Against 1, 2, 3, 4 the translated module is
    // wrong at words 1 and 2 and the GLSL at words 1 and 3, so only word 1, at byte 4, is wrong in
    // both. Word 4 is wrong in both as well but lies past the 16 compared bytes.
    const RunContents translated = {Words({0, 0, 0, 0}), Words({1, 9, 8, 4, 0})};
    const RunContents glsl = {Words({0, 0, 0, 0}), Words({1, 9, 3, 7, 6})};

    std::vector<std::string> lines = LeaveOutHostDeviations(run, translated, glsl);
    ASSERT_EQ(lines.size(), 1u);
    // The count of equal bits is separate from the count of shared deviations: both runs gave 9 at
    // byte 4, hence 1 of 1 here.
    EXPECT_EQ(lines[0], "ssbo1: 1 u32 value(s) differ from the reference in the GLSL's run as well, at bytes 4; the "
                        "translated module gives the GLSL's bits at 1 of them; byte 4: translated 0x00000009, GLSL "
                        "0x00000009, expected 0x00000002");
    // The result is written into the run description itself, so LeaveOutHostDeviations has to come
    // before CompareOutputs, which then passes over byte 4 and still reports byte 8.
    EXPECT_EQ(run.Buffers[1].Compare[0].Unchecked, std::set<uint32_t>{4});
    EXPECT_EQ(CompareOutputs(run, translated),
              std::vector<std::string>{"ssbo1: u32 at byte 8: got 0x00000008, expected 0x00000003"});

    // When the translated module matches, nothing is left out, whatever the GLSL gives.
    RunDescription matching = run;
    // The copy brings along the offset 4 recorded above; without clearing it the last check would
    // see that old entry.
    matching.Buffers[1].Compare[0].Unchecked.clear();
    // The input's contents can be empty here, since only the output buffer is examined.
    EXPECT_TRUE(LeaveOutHostDeviations(matching, {{}, Words({1, 2, 3, 4, 5})}, glsl).empty());
    EXPECT_TRUE(matching.Buffers[1].Compare[0].Unchecked.empty());
}

// The skip rules of a run description leave out every value that overlaps the bytes they name;
// the fields that the harness does not use ("why", the images' own) are read past.
TEST(RunDescriptionTest, SkipRulesLeaveOutTheValuesTheyCover) {
    namespace fs = std::filesystem;
    struct Row {
        const char* Name;
        const char* Type;
        const char* Skip; // the "skip" array of a region over bytes 8 to 39
        std::set<uint32_t> Unchecked;
    };
    // The region covers bytes 8 to 39, so u32 values start at 8, 12 and so on to 36, and f64
    // values at 8, 16, 24 and 32. Offsets count from the start of the buffer, not of the region. A
    // stride of 16 from byte 8 meets 8 and 24, and its next step, 40, is outside. A single byte at
    // 20 falls in the f64 at 16 to 23 and drops it whole.
    const Row rows[] = {
        {"one value", "u32", R"([{"start": 12, "stride": 1073741824, "size": 4, "why": "w"}])", {12}},
        {"stride 0 is one run of bytes", "u32", R"([{"start": 12, "stride": 0, "size": 8}])", {12, 16}},
        {"every 16 bytes", "u32", R"([{"start": 8, "stride": 16, "size": 4}])", {8, 24}},
        {"a rule before the region", "u32", R"([{"start": 0, "stride": 8, "size": 4}])", {8, 16, 24, 32}},
        {"a partial overlap leaves out the whole value", "f64", R"([{"start": 20, "stride": 0, "size": 1}])", {16}},
        {"all of it", "f64", R"([{"start": 0, "stride": 4096, "size": 4096}])", {8, 16, 24, 32}},
        {"two rules", "u32", R"([{"start": 8, "stride": 0, "size": 4}, {"start": 36, "stride": 0, "size": 4}])",
         {8, 36}},
        {"none", "u32", "[]", {}},
    };
    // The process id keeps test processes that run at the same time out of each other's folder.
    fs::path folder = fs::temp_directory_path() / ("xlate_skip_rules_" + std::to_string(::getpid()));
    fs::create_directories(folder / "in");
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded. Its 48 bytes agree with the "size" in run.json, and it serves as both the input
    // and the expected data.
    std::ofstream(folder / "in" / "ssbo0.bin", std::ios::binary) << std::string(48, '\0');
    for (const Row& row : rows) {
        // Opening the file again truncates it, so nothing of the previous row's description
        // remains.
        std::ofstream(folder / "run.json", std::ios::binary)
            << R"({"dispatch": [1, 1, 1], "local": [1, 1, 1], "num_work_groups_cb0_offset": 12, "images": [],
                   "buffers": [{"kind": "ssbo", "binding": 0, "file": "in/ssbo0.bin", "size": 48,
                                "cb0_offset": 320, "output": true, "expected": "in/ssbo0.bin",
                                "compare": [{"offset": 8, "size": 32, "type": ")"
            << row.Type << R"(", "skip": )" << row.Skip << "}]}]}";
        RunDescription run = LoadRunDescription(folder);
        EXPECT_FALSE(run.HasImages);
        ASSERT_EQ(run.Buffers.size(), 1u);
        ASSERT_EQ(run.Buffers[0].Compare.size(), 1u);
        EXPECT_EQ(run.Buffers[0].Compare[0].Unchecked, row.Unchecked) << row.Name;
    }
    // Images: the handle follows from kind and binding, the layout from the words.
    std::ofstream(folder / "in" / "tex1.bin", std::ios::binary) << std::string(2 * 2 * 6 * 4 + 6 * 4, '\x7f');
    // tex1.bin holds 120 bytes: level 0 is 2 * 2 texels * 6 faces * 4 bytes = 96, and level 1 is 1
    // * 1 * 6 * 4 = 24. The offset of level 1 and the total size checked below follow from this.
    std::ofstream(folder / "run.json", std::ios::binary)
        << R"({"dispatch": [1, 1, 1], "local": [1, 1, 1], "num_work_groups_cb0_offset": 12, "buffers": [],
               "images": [{"kind": "tex", "binding": 1, "type": "cube", "format": "r32f", "size": [2, 2, 6],
                           "levels": 2, "file": "in/tex1.bin", "sampler": {"filter": "linear", "address": "repeat"},
                           "output": true, "expected": "in/tex1.bin",
                           "compare": [{"offset": 0, "size": 96, "type": "f32"}]},
                          {"kind": "img", "binding": 2, "type": "2d", "format": "rgba8", "size": [2, 2, 1],
                           "file": "in/ssbo0.bin"}]})";
    RunDescription run = LoadRunDescription(folder);
    EXPECT_TRUE(run.HasImages);
    ASSERT_EQ(run.Images.size(), 2u);
    const RunImage& cube = run.Images[0];
    EXPECT_EQ(cube.Handle, 92);
    EXPECT_EQ(run.Images[1].Handle, 222);
    EXPECT_EQ(cube.Image.Shape, ImageShape::Cube);
    EXPECT_EQ(cube.Image.Format, TexelFormat::R32Float);
    EXPECT_EQ(cube.Image.Levels, 2u);
    // The six layers are the cube's faces, taken from the third number of "size".
    EXPECT_EQ(LayerCount(cube.Image), 6u);
    EXPECT_EQ(LevelOffset(cube.Image, 1), 2u * 2 * 6 * 4);
    EXPECT_EQ(ImageBytes(cube.Image), cube.Image.Data.size());
    EXPECT_TRUE(cube.Sampler.Linear);
    EXPECT_TRUE(cube.Sampler.Repeat);
    EXPECT_TRUE(cube.Output);
    ASSERT_EQ(cube.Compare.size(), 1u);
    // The second image gives no "sampler" and no "levels"; loading must accept that, with linear
    // filtering left off.
    EXPECT_FALSE(run.Images[1].Sampler.Linear);
    fs::remove_all(folder);
}

TEST(ResultFileTest, ReadsTheBufferLists) {
    // Binding and slot have different values in both lists, so a parser that mixed them up would
    // fail the checks. The members after "images" are not checked; they only have to get through
    // the parser.
    const char* text = R"({
  "key": "k",
  "stage": "cs",
  "notes": ["c1 read out of range"],
  "cbufs": [ { "binding": 2, "slot": 4 } ],
  "sbufs": [ { "binding": 3, "slot": 0, "cb_slot": 0, "cb_offset": 80, "flags": 1 } ],
  "textures": [],
  "images": [],
  "uses_frag_coord": false,
  "frag_out_map": 0,
  "tex_queried": [],
  "img_queried": []
})";
    ResultFile result = ParseResultFile(text);
    EXPECT_EQ(result.Key, "k");
    EXPECT_EQ(result.Stage, "cs");
    EXPECT_EQ(result.Notes, std::vector<std::string>{"c1 read out of range"});
    ASSERT_EQ(result.ConstantBuffers.size(), 1u);
    EXPECT_EQ(result.ConstantBuffers[0].Binding, 2);
    EXPECT_EQ(result.ConstantBuffers[0].Slot, 4);
    ASSERT_EQ(result.StorageBuffers.size(), 1u);
    EXPECT_EQ(result.StorageBuffers[0].Binding, 3);
    EXPECT_EQ(result.StorageBuffers[0].CbOffset, 80);
    EXPECT_EQ(result.StorageBuffers[0].Flags, 1);
}

TEST(ResultFileTest, MissingOrMistypedMembersAreNamed) {
    struct Row {
        const char* Text;
        const char* Named;
    };
    // Each row has one defect: an array at the top, a list left out, a number given as a string,
    // and a member missing inside a list entry. The expected names include their quotation marks,
    // so the message has to quote the member itself.
    const Row rows[] = {
        {"[]", "not a JSON object"},
        {R"({"key": "k", "stage": "cs", "notes": [], "cbufs": [], "textures": [], "images": []})", "\"sbufs\""},
        {R"({"key": "k", "stage": "cs", "notes": [], "cbufs": [{"binding": "2", "slot": 1}], "sbufs": [],
             "textures": [], "images": []})",
         "\"binding\""},
        {R"({"key": "k", "stage": "cs", "notes": [], "cbufs": [], "sbufs": [{"binding": 1, "slot": 0,
             "cb_slot": 0, "flags": 0}], "textures": [], "images": []})",
         "\"cb_offset\""},
    };
    for (const Row& row : rows) {
        try {
            ParseResultFile(row.Text);
            // Reached only when the parser returns normally, which means that it took a malformed
            // text.
            ADD_FAILURE() << "accepted: " << row.Text;
        } catch (const std::runtime_error& error) {
            // Only a std::runtime_error gets here; an exception of an unrelated type leaves the
            // loop and fails the test.
            EXPECT_NE(std::string(error.what()).find(row.Named), std::string::npos) << error.what();
        }
    }
}

TEST(FakeAddresses, AreDistinctAlignedAndUseBothHalves) {
    for (size_t i = 0; i < 16; i++) {
        uint64_t address = FakeBufferAddress(i);
        // A remainder of zero means that the low 8 bits are clear, which is the 256-byte
        // alignment.
        EXPECT_EQ(address % 256, 0u) << i;
        // With both halves nonzero, code that drops the low or the high word of an address ends up
        // with a different address instead of the right one by chance.
        EXPECT_NE(address & 0xFFFFFFFFu, 0u) << i;
        EXPECT_NE(address >> 32, 0u) << i;
        // Far enough apart that no buffer of a run reaches the next one.
        if (i > 0) {
            // A gap of 2^32 leaves 4 GiB for a buffer and also means that neighbouring addresses
            // differ in their high words.
            EXPECT_GE(address - FakeBufferAddress(i - 1), 0x100000000ull) << i;
        }
    }
}

} // namespace
