/*
 * Builds an Accessor from a job's JSON text, in one test with code bytes too, and pins its
 * answers, error texts and side records. A texture or image question goes from handle and bank to
 * a slot, then to that slot's entry in the job; a missing type or format gives a default and a
 * note. Notes, queried slots and the binding counter build up over the calls on one fixture, so
 * the order of questions matters. Malformed members fail in the constructor, so where a failing
 * job is chained to a question, the throw comes before the question is asked.
 */
#include <gtest/gtest.h>

#include "Accessor.h"
#include "Common/Failures.h"

using namespace Xlate;
using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;

namespace {

// The member order matters: job is declared before accessor, so it is already parsed when the
// accessor is built from it.
struct Fixture {
    explicit Fixture(const char* jobText, std::vector<uint8_t> code = {}) : job(Json::parse(jobText)), accessor(std::move(code), job) {}
    Json job;
    Accessor accessor;
};

} // namespace

TEST(AccessorTest, ConstantBufferOneReadsLittleEndianWordsAtAnyOffset) {
    // Digits of either case are taken in pairs, which gives the bytes 0A 00 00 00 FF FF FF FF.
    Fixture f(R"({"c1": "0A000000ffffFFFF"})");
    EXPECT_EQ(f.accessor.C1.size(), 8u);
    // The decoder's jump-table search stops at this size instead of noting every read past it.
    EXPECT_EQ(f.accessor.ConstantBuffer1Size(), 8);
    EXPECT_EQ(f.accessor.ConstantBuffer1Read(0), 10);
    EXPECT_EQ(f.accessor.ConstantBuffer1Read(4), -1);
    // Bytes 2 to 5 are 00 00 FF FF; read little-endian they give 0xFFFF0000, which is -65536 as an
    // int.
    EXPECT_EQ(f.accessor.ConstantBuffer1Read(2), -65536);
    EXPECT_TRUE(f.accessor.Notes.empty());
    // Offset 5 needs bytes 5 to 8, one more than there are. Such a read gives 0 and a note, and a
    // repeated read is noted again, not merged with the first.
    EXPECT_EQ(f.accessor.ConstantBuffer1Read(5), 0);
    EXPECT_EQ(f.accessor.ConstantBuffer1Read(5), 0);
    // Adding 4 to this offset overflows an int, so the bounds test can't rely on 32-bit signed
    // arithmetic.
    EXPECT_EQ(f.accessor.ConstantBuffer1Read(INT32_MAX), 0);
    EXPECT_EQ(f.accessor.Notes, (std::vector<std::string>{"c1 read out of range +5 (c1 is 8 bytes)",
                                                           "c1 read out of range +5 (c1 is 8 bytes)",
                                                           "c1 read out of range +7FFFFFFF (c1 is 8 bytes)"}));

    Fixture none(R"({"c1": null})");
    // A null member counts as zero bytes. The note prints the offset as 32 unsigned bits, so -4
    // appears as FFFFFFFC.
    EXPECT_EQ(none.accessor.ConstantBuffer1Read(-4), 0);
    EXPECT_EQ(none.accessor.Notes, (std::vector<std::string>{"c1 read out of range +FFFFFFFC (c1 is 0 bytes)"}));
}

// The first text has valid digits but an odd count; the next two have an even count and a
// character that is no hex digit. A value that is not text fails with a different exception type.
TEST(AccessorTest, MalformedConstantBufferOneFailsTheJob) {
    EXPECT_THROW(Fixture(R"({"c1": "ABC"})"), FormatException);
    EXPECT_THROW(Fixture(R"({"c1": "0G"})"), FormatException);
    EXPECT_THROW(Fixture(R"({"c1": "0 "})"), FormatException);
    EXPECT_THROW(Fixture(R"({"c1": 12})"), InvalidOperationException);
    EXPECT_NO_THROW(Fixture(R"({"c1": ""})"));
}

TEST(AccessorTest, TextureSlotsComeFromConstantBufferTwo) {
    struct Row {
        int handle;
        int cbufSlot;
        int slot;
    };
    // The low 14 bits of a handle are the first offset, the next 14 the second, and the field from
    // bit 28 decides whether the second is tried: 1 does, 2 does not. Even offsets from 0x5A map
    // to slots in steps of 2, so 0x158 gives (344 - 90) / 2 = 127 and 0x15A is one too far. Bank
    // 0x10002 and negative banks are treated like bank 2, while bank 3 gives no slot.
    const Row rows[] = {
        {0x5A, 2, 0},     {0x5B, 2, -1},     {0x158, 2, 127},  {0x15A, 2, -1},
        {0x5A, 3, -1},    {0x5A, 0x10002, 0}, {0x5A, -1, 0},    {0x5A, -7, 0},
        {static_cast<int>((1u << 28) | (0x5Au << 14) | 0x3FFF), 2, 0},   // second offset
        {static_cast<int>((2u << 28) | (0x5Au << 14) | 0x3FFF), 2, -1},  // no second try
        {static_cast<int>((1u << 28) | (0x5Bu << 14) | 0x5C), 2, 0 + 1}, // first offset wins when valid
        {static_cast<int>(0x80000000u | 0x5A), 2, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.handle);
        EXPECT_EQ(Accessor::TexSlot(row.handle, row.cbufSlot), row.slot);
    }
    // Offsets beyond 0x158 are not all invalid: 1376 also reaches slot 127, through a range
    // separate from the one in the table above, while 359 and 1383 name no slot.
    EXPECT_EQ(Accessor::SlotAt(359), -1);
    EXPECT_EQ(Accessor::SlotAt(1383), -1);
    EXPECT_EQ(Accessor::SlotAt(1376), 127);
}

TEST(AccessorTest, SamplerTypesFromTypeWords) {
    Fixture f(R"({"tex": {"0": "2d_depth", "1": "cube_stencil", "2": "cube_stencil_depth", "3": "cube_depth_stencil",
                         "4": {"type": "2darray"}, "5": "1d", "6": "buffer", "7": "3d", "8": "1darray",
                         "9": "cubearray", "10": "2dms", "11": "2dmsarray", "12": "CUBE", "13": {"other": 1},
                         "14": "weird"},
                 "img": {"20": "3d", "13": "cube"}})");
    struct Row {
        int slot;
        SamplerType type;
        bool stencil;
    };
    // Rows 2 and 3 fix the order of the suffixes: "cube_stencil_depth" loses both and stays a
    // cube, but "cube_depth_stencil" is left with "cube_depth", an unknown word that falls back to
    // 2D. Only a word that ends in "_stencil" reports stencil.
    const Row rows[] = {
        {0, SamplerType::Texture2D, false},
        {1, SamplerType::TextureCube, true},
        {2, SamplerType::TextureCube, false},
        {3, SamplerType::Texture2D, true},
        {4, SamplerType::Texture2D | SamplerType::Array, false},
        {5, SamplerType::Texture1D, false},
        {6, SamplerType::TextureBuffer, false},
        {7, SamplerType::Texture3D, false},
        {8, SamplerType::Texture1D | SamplerType::Array, false},
        {9, SamplerType::TextureCube | SamplerType::Array, false},
        {10, SamplerType::Texture2D | SamplerType::Multisample, false},
        {11, SamplerType::Texture2D | SamplerType::Array | SamplerType::Multisample, false},
        {12, SamplerType::Texture2D, false},  // words are case-sensitive
        {13, SamplerType::TextureCube, false}, // a "tex" object without "type" falls back to "img"
        {14, SamplerType::Texture2D, false},
        {20, SamplerType::Texture3D, false},  // only in "img"
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.slot);
        // The inverse of the slot formula: slot 20 gives 0x5A + 40 = 0x82.
        int handle = 0x5A + row.slot * 2;
        EXPECT_EQ(f.accessor.QuerySamplerType(handle, 2), row.type);
        EXPECT_EQ(f.accessor.QueryTextureIsStencil(handle, 2), row.stencil);
    }
    // An unknown word such as "weird" is taken as 2D silently; only a missing type is noted.
    EXPECT_TRUE(f.accessor.Notes.empty());
    // Slots 13 and 20 got their type from "img" but are still recorded as textures: the record
    // follows the question asked, not the member that answered it.
    EXPECT_TRUE(f.accessor.ImgQueried.empty());
    EXPECT_EQ(f.accessor.TexQueried.size(), std::size(rows));
    EXPECT_EQ(*f.accessor.TexQueried.begin(), 0);
    EXPECT_EQ(*f.accessor.TexQueried.rbegin(), 20);
}

TEST(AccessorTest, UntypedTexturesAreNotedAsTwoD) {
    Fixture f(R"({"tex": {"0": null}})");
    // The first offset, 0x3FFF, names no slot, and the 2 at bit 28 rules out the second, so the
    // slot is -1 although the second offset alone would give slot 0.
    int handle = static_cast<int>((2u << 28) | (0x5Au << 14) | 0x3FFF);
    EXPECT_EQ(f.accessor.QuerySamplerType(handle, 2), SamplerType::Texture2D);
    EXPECT_EQ(f.accessor.QuerySamplerType(0x5A, 2), SamplerType::Texture2D);
    EXPECT_EQ(f.accessor.QuerySamplerType(0x5A, 5), SamplerType::Texture2D);
    // The stencil question adds no note for an untyped texture, which is why four questions leave
    // three notes below.
    EXPECT_FALSE(f.accessor.QueryTextureIsStencil(0x5A, 5));
    EXPECT_EQ(f.accessor.Notes,
              (std::vector<std::string>{"texture handle 2016BFFF (bank 2, slot -1) has no type, taken as 2D",
                                        "texture handle 5A (bank 2, slot 0) has no type, taken as 2D",
                                        "texture handle 5A (bank 5, slot -1) has no type, taken as 2D"}));
    // Slot -1 is not recorded; slot 0 is, even though its entry is null.
    EXPECT_EQ(f.accessor.TexQueried, (std::set<int>{0}));
}

TEST(AccessorTest, MalformedTypeWordsFailTheJob) {
    // A type must be text, either directly or as the "type" of an object; a number or a boolean in
    // its place is an error and does not fall back to 2D.
    EXPECT_THROW(Fixture(R"({"tex": {"0": 3}})").accessor.QuerySamplerType(0x5A, 2), InvalidOperationException);
    EXPECT_THROW(Fixture(R"({"tex": {"0": {"type": true}}})").accessor.QueryTextureIsStencil(0x5A, 2),
                 InvalidOperationException);
    // Not an object: nothing is looked up.
    EXPECT_EQ(Fixture(R"({"tex": [1, 2]})").accessor.QuerySamplerType(0x5A, 2), SamplerType::Texture2D);
}

TEST(AccessorTest, ImageFormats) {
    Fixture f(R"({"img": {"3": {"fmt": "r32uint"}, "4": {"fmt": "bogus"}, "5": {"type": "2d"}, "6": "2d",
                          "7": {"fmt": "11"}, "8": {"fmt": null}}})");
    auto handle = [](int slot) { return 0x5A + slot * 2; };
    EXPECT_EQ(f.accessor.QueryTextureFormat(handle(3), 2), TextureFormat::R32Uint);
    // An unknown format name gets the default without a note, and the text "11" gives the same
    // format as "r32uint". The notes are checked before the entries without a format are asked
    // about, so that this silence is visible.
    EXPECT_EQ(f.accessor.QueryTextureFormat(handle(4), 2), TextureFormat::R8G8B8A8Unorm);
    EXPECT_EQ(f.accessor.QueryTextureFormat(handle(7), 2), TextureFormat::R32Uint);
    EXPECT_TRUE(f.accessor.Notes.empty());
    // Slots 5, 6 and 8 have no usable "fmt": it is absent, the entry is plain text, or it is null.
    // Each gives the default and a note, as does a handle that names no slot.
    EXPECT_EQ(f.accessor.QueryTextureFormat(handle(5), 2), TextureFormat::R8G8B8A8Unorm);
    EXPECT_EQ(f.accessor.QueryTextureFormat(handle(6), 2), TextureFormat::R8G8B8A8Unorm);
    EXPECT_EQ(f.accessor.QueryTextureFormat(handle(8), 2), TextureFormat::R8G8B8A8Unorm);
    EXPECT_EQ(f.accessor.QueryTextureFormat(0x5B, 2), TextureFormat::R8G8B8A8Unorm);
    EXPECT_EQ(f.accessor.Notes, (std::vector<std::string>{"image handle 64 slot 5 has no format, taken as R8G8B8A8Unorm",
                                                           "image handle 66 slot 6 has no format, taken as R8G8B8A8Unorm",
                                                           "image handle 6A slot 8 has no format, taken as R8G8B8A8Unorm",
                                                           "image handle 5B slot -1 has no format, taken as R8G8B8A8Unorm"}));
    // Slots are recorded whether or not a format was found, but slot -1 from handle 0x5B is left
    // out.
    EXPECT_EQ(f.accessor.ImgQueried, (std::set<int>{3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(f.accessor.TexQueried.empty());
    EXPECT_THROW(Fixture(R"({"img": {"0": {"fmt": 25}}})").accessor.QueryTextureFormat(0x5A, 2), InvalidOperationException);
}

TEST(AccessorTest, ComputeSizes) {
    Fixture f(R"({"local": [64], "shared": 49152})");
    // Components that the array does not give count as 1.
    EXPECT_EQ(f.accessor.QueryComputeLocalSize(0), 64);
    EXPECT_EQ(f.accessor.QueryComputeLocalSize(1), 1);
    EXPECT_EQ(f.accessor.QueryComputeLocalSize(2), 1);
    EXPECT_EQ(f.accessor.QueryComputeSharedMemorySize(), 49152);
    // The job sets nothing for this size; the answer is a fixed default.
    EXPECT_EQ(f.accessor.QueryComputeLocalMemorySize(), 4096);

    Fixture number(R"({"local": 8})");
    // A "local" that is not an array is ignored, not rejected, so even its first component is 1.
    EXPECT_EQ(number.accessor.QueryComputeLocalSize(0), 1);
    EXPECT_EQ(number.accessor.QueryComputeSharedMemorySize(), 0);

    // Each of these fails the job (when it is read: see EveryMemberIsCheckedWhenTheJobIsRead).
    const char* failing[] = {
        R"({"local": [8.5]})",      R"({"local": ["8"]})",  R"({"local": [0]})",   R"({"local": [1, -3]})",
        R"({"local": [4294967297]})", R"({"shared": -1})",  R"({"shared": 65537})", R"({"shared": "1"})",
        R"({"shared": 1e3})",       R"({"shared": 18446744073709551615})",
    };
    // Several values are chosen to catch a narrowing conversion: 4294967297 is 2^32 + 1 and would
    // become 1, and 18446744073709551615 would become -1. 1e3 is a whole number but fails because
    // of its exponent form.
    for (const char* job : failing) {
        EXPECT_THROW(Fixture{job}, XlateException) << job;
    }
    // Only the three components are read.
    EXPECT_EQ(Fixture(R"({"local": [2, 3, 4, "x", 0]})").accessor.QueryComputeLocalSize(2), 4);
    // The upper limit itself is allowed; 65537 above is the first size that fails.
    EXPECT_EQ(Fixture(R"({"shared": 65536})").accessor.QueryComputeSharedMemorySize(), 65536);
}

TEST(AccessorTest, GraphicsStateFromAttributeAndOutputTypes) {
    // Location names are parsed as integers, with outer spaces, a sign and leading zeros accepted:
    // " +31 " is 31 and "-0" is 0.
    Fixture f(R"({"attr": {"3": "sint", " +31 ": "uint", "4": "float", "5": null, "03": "uint"},
                 "fout": {"7": "sint", "-0": "uint"}, "early_fragment_tests": true})");
    GpuGraphicsState state = f.accessor.QueryGraphicsState();
    // Members are applied in the order of the text. A walk sorted by name would reach "03" before
    // "3" and leave Sint.
    EXPECT_EQ(state.AttributeTypes[3], AttributeType::Uint); // "03" comes later and wins
    EXPECT_EQ(state.AttributeTypes[31], AttributeType::Uint);
    EXPECT_EQ(state.AttributeTypes[4], AttributeType::Float);
    EXPECT_EQ(state.AttributeTypes[5], AttributeType::Float);
    EXPECT_EQ(state.FragmentOutputTypes[7], AttributeType::Sint);
    EXPECT_EQ(state.FragmentOutputTypes[0], AttributeType::Uint);
    EXPECT_TRUE(state.EarlyFragmentTests);
    // From here on the values have no member in this job and are the defaults a shader is
    // translated with.
    EXPECT_EQ(state.Topology, InputTopology::Triangles);
    EXPECT_EQ(state.TessPatchType, TessPatchType::Triangles);
    EXPECT_EQ(state.AlphaTestFunction, AlphaTestOp::Always);
    EXPECT_EQ(state.PointSize, 1.0f);
    EXPECT_TRUE(state.OriginUpperLeft);
    EXPECT_FALSE(state.YNegate);

    // Only the JSON value true switches this on; the text "true" counts as false and is no error.
    EXPECT_FALSE(Fixture(R"({"early_fragment_tests": "true"})").accessor.QueryGraphicsState().EarlyFragmentTests);

    const char* failing[] = {
        R"({"attr": {"32": "sint"}})", R"({"attr": {"-1": "sint"}})", R"({"attr": {"x": "sint"}})",
        R"({"attr": {"": "sint"}})",   R"({"attr": {"1": 1}})",       R"({"fout": {"8": "uint"}})",
        R"({"attr": {"3 3": "sint"}})", R"({"attr": {"99999999999": "sint"}})",
    };
    // Attributes have locations 0 to 31 and fragment outputs 0 to 7, so "32" and "8" are the first
    // beyond the end. A space inside the number and a value too large for 32 bits fail as well.
    for (const char* job : failing) {
        SCOPED_TRACE(job);
        EXPECT_THROW(Fixture(job).accessor.QueryGraphicsState(), XlateException);
    }
}

TEST(AccessorTest, HostAnswers) {
    Fixture defaults(R"({})");
    EXPECT_TRUE(defaults.accessor.QueryHostSupportsShaderFloat64());
    EXPECT_EQ(defaults.accessor.QueryHostGatherBiasPrecision(), 0);
    EXPECT_FALSE(defaults.accessor.QueryHostReducedPrecision());
    // "sbuf_align" answers two questions: its presence says whether there are unaligned storage
    // buffers, and its value replaces the default alignment of 16.
    EXPECT_FALSE(defaults.accessor.QueryHasUnalignedStorageBuffer());
    EXPECT_EQ(defaults.accessor.QueryHostStorageBufferOffsetAlignment(), 16);
    EXPECT_EQ(defaults.accessor.QueryHostSubgroupSize(), 32);
    EXPECT_FALSE(defaults.accessor.QueryZeroLocals());

    Fixture set(R"({"softfloat64": true, "gather_bias": 8, "reduced": true, "sbuf_align": 64, "subgroup": 8,
                    "zero_locals": true})");
    // The member is the inverse of the question: asking for software 64-bit floats means that the
    // host does not support them.
    EXPECT_FALSE(set.accessor.QueryHostSupportsShaderFloat64());
    EXPECT_EQ(set.accessor.QueryHostGatherBiasPrecision(), 8);
    EXPECT_TRUE(set.accessor.QueryHostReducedPrecision());
    EXPECT_TRUE(set.accessor.QueryHasUnalignedStorageBuffer());
    EXPECT_EQ(set.accessor.QueryHostStorageBufferOffsetAlignment(), 64);
    EXPECT_EQ(set.accessor.QueryHostSubgroupSize(), 8);
    EXPECT_TRUE(set.accessor.QueryZeroLocals());

    // For the first two members any value other than true counts as not set, and a null
    // "sbuf_align" counts as absent. "reduced" below is stricter and throws on a value that is not
    // a boolean.
    Fixture loose(R"({"softfloat64": "yes", "zero_locals": 1, "sbuf_align": null})");
    EXPECT_TRUE(loose.accessor.QueryHostSupportsShaderFloat64());
    EXPECT_FALSE(loose.accessor.QueryZeroLocals());
    EXPECT_FALSE(loose.accessor.QueryHasUnalignedStorageBuffer());

    EXPECT_THROW(Fixture(R"({"reduced": "yes"})").accessor.QueryHostReducedPrecision(), InvalidOperationException);
    EXPECT_THROW(Fixture(R"({"gather_bias": 1.5})").accessor.QueryHostGatherBiasPrecision(), FormatException);
    // Sub-texel bits of a coordinate: 0 to 31.
    EXPECT_EQ(Fixture(R"({"gather_bias": 31})").accessor.QueryHostGatherBiasPrecision(), 31);
    // The two values next to the range and the two ends of the 32-bit range.
    for (const char* job : {R"({"gather_bias": 32})", R"({"gather_bias": -1})", R"({"gather_bias": 2147483647})",
                            R"({"gather_bias": -2147483648})"}) {
        EXPECT_THROW(Fixture(job).accessor.QueryHostGatherBiasPrecision(), ArgumentOutOfRangeException) << job;
    }
    // At most the four 32-lane words of a Vulkan subgroup's masks.
    EXPECT_EQ(Fixture(R"({"subgroup": 128})").accessor.QueryHostSubgroupSize(), 128);
    // 12 lies within the limit but is not a power of two; 256 and 1073741824 are powers of two and
    // fail only through the limit. The base exception is expected because the text "32" fails with
    // another type than the numbers do.
    for (const char* job : {R"({"subgroup": 0})", R"({"subgroup": 12})", R"({"subgroup": -32})", R"({"subgroup": "32"})",
                            R"({"subgroup": 256})", R"({"subgroup": 1073741824})"}) {
        EXPECT_THROW(Fixture(job).accessor.QueryHostSubgroupSize(), XlateException) << job;
    }
    // -2147483648 has a single bit set, so a power-of-two test on the bits alone would accept it;
    // the sign must be tested too.
    for (const char* job : {R"({"sbuf_align": 0})", R"({"sbuf_align": 3})", R"({"sbuf_align": -2147483648})"}) {
        EXPECT_THROW(Fixture(job).accessor.QueryHostStorageBufferOffsetAlignment(), XlateException) << job;
    }
}

// Every member that a question reads is checked when the accessor is made, with the text that
// the question's own check gives: a member that the shader never asks about fails the job all the
// same ("gather_bias": 32 used to pass in every shader without a gather, "subgroup": 256 in every
// one without a subgroup operation, a texture slot's number in every one that samples no texture).
TEST(AccessorTest, EveryMemberIsCheckedWhenTheJobIsRead) {
    // The common start of the type errors; each row adds the kind of the value found, where a
    // boolean is named by its value, as in 'True'.
    const std::string notString = "InvalidOperationException: The requested operation requires an element of type "
                                  "'String', but the target element has type ";
    struct Row {
        const char* job;
        std::string error;
    };
    const Row rows[] = {
        {R"({"tex": {"5": 3}})", notString + "'Number'."},
        {R"({"tex": {"127": {"type": true}}})", notString + "'True'."},
        {R"({"img": {"0": ["2d"]}})", notString + "'Array'."},
        {R"({"img": {"3": {"type": "2d", "fmt": 25}}})", notString + "'Number'."},
        {R"({"local": [8, 0]})", "ArgumentOutOfRangeException: The job's \"local\" size 0 for component 1 is below 1."},
        {R"({"local": [8, 8, 1.5]})", "FormatException: The JSON number 1.5 is not a 32-bit integer."},
        {R"({"shared": 70000})",
         "ArgumentOutOfRangeException: The job's \"shared\" size 70000 is outside 0 to 65536 bytes."},
        {R"({"attr": {"32": "sint"}})",
         "IndexOutOfRangeException: The job's \"attr\" names location 32, outside 0 to 31."},
        {R"({"fout": {"0": 1}})", notString + "'Number'."},
        {R"({"attr": {"x": "uint"}})", "FormatException: The input string 'x' was not in a correct format."},
        {R"({"gather_bias": 32})",
         "ArgumentOutOfRangeException: The job's \"gather_bias\" precision 32 is outside 0 to 31 bits."},
        {R"({"gather_bias": -1})",
         "ArgumentOutOfRangeException: The job's \"gather_bias\" precision -1 is outside 0 to 31 bits."},
        {R"({"reduced": "yes"})", "InvalidOperationException: The requested operation requires an element of type "
                                  "'Boolean', but the target element has type 'String'."},
        {R"({"sbuf_align": 3})",
         "ArgumentOutOfRangeException: The job's \"sbuf_align\" 3 is not a positive power of two."},
        {R"({"subgroup": 3})",
         "ArgumentOutOfRangeException: The job's \"subgroup\" size 3 is not a positive power of two."},
        {R"({"subgroup": 256})", "ArgumentOutOfRangeException: The job's \"subgroup\" size 256 is above 128."},
        {R"({"subgroup": "32"})", "InvalidOperationException: The requested operation requires an element of type "
                                  "'Number', but the target element has type 'String'."},
    };
    // Building the fixture is the whole test; no question is asked. A different kind of exception
    // would leave the loop and fail the test at that row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.job);
        try {
            Fixture f(row.job);
            ADD_FAILURE() << "accepted";
        } catch (const XlateException& e) {
            // Kind and message are joined so that a change of either the exception type or its
            // text shows up.
            EXPECT_EQ(std::string(e.Kind()) + ": " + e.what(), row.error);
        }
    }

    // What no question reads is left alone: member names that are no slot, the components after
    // the third, "fmt" of a texture, members of other types where any value is taken.
    const char* accepted[] = {
        R"({"tex": {"128": 3, "05": 3, "-1": 3, "x": 3, "0": null, "1": {"fmt": 3}}})",
        R"({"img": {"200": [], "7": {}}, "tex": [1], "local": [1, 1, 1, 0]})",
        R"({"softfloat64": 1, "zero_locals": "no", "early_fragment_tests": [], "sbuf_align": null})",
    };
    // Slot names must be in plain form: "05" is not slot 5 and its value 3 goes unchecked, unlike
    // the names in "attr", where "03" means location 3.
    for (const char* job : accepted) {
        EXPECT_NO_THROW(Fixture{job}) << job;
    }
    // Asking makes no note and records no slot.
    Fixture f(R"({"tex": {"0": "2d"}, "img": {"1": {"type": "2d", "fmt": "r32uint"}}})");
    EXPECT_TRUE(f.accessor.Notes.empty());
    EXPECT_TRUE(f.accessor.TexQueried.empty());
    EXPECT_TRUE(f.accessor.ImgQueried.empty());
}

TEST(AccessorTest, OneBindingCounterForAllKinds) {
    Fixture f(R"({})");
    // The counter starts at 1 and moves by the count asked for: four textures from 3 take 3 to 6,
    // so the next binding is 7.
    EXPECT_EQ(f.accessor.AllocateConstantBufferBinding(), 1);
    EXPECT_EQ(f.accessor.AllocateTextureBinding(1), 2);
    EXPECT_EQ(f.accessor.AllocateTextureBinding(4), 3);
    EXPECT_EQ(f.accessor.AllocateTextureBinding(1), 7);
    EXPECT_EQ(f.accessor.AllocateStorageBufferBinding(), 8);
    // A count of 0 returns the next binding without taking it, so the following call gets 9 again
    // and moves the counter to 11.
    EXPECT_EQ(f.accessor.AllocateImageBinding(0), 9);
    EXPECT_EQ(f.accessor.AllocateImageBinding(2), 9);
    EXPECT_EQ(f.accessor.NextBinding, 11);
    EXPECT_THROW(f.accessor.AllocateImageBinding(-1), ArgumentOutOfRangeException);
    EXPECT_THROW(f.accessor.AllocateTextureBinding(INT32_MAX), OverflowException);
    // Both failing calls leave the counter as it was: 11 + INT32_MAX is detected before anything
    // is stored.
    EXPECT_EQ(f.accessor.NextBinding, 11);
}

TEST(AccessorTest, CodeWordsFromAnyAddress) {
    std::vector<uint8_t> code;
    for (int i = 0; i < 19; i++) code.push_back(static_cast<uint8_t>(i));
    Fixture f(R"({})", code);
    // 19 bytes hold two whole words; the last 3 bytes are dropped. The second argument changes
    // nothing here.
    EXPECT_EQ(f.accessor.GetCode(0, 80), (std::vector<uint64_t>{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull}));
    // 16 bytes remain from address 3, so the second word ends exactly on the last byte, 0x12.
    EXPECT_EQ(f.accessor.GetCode(3, 0), (std::vector<uint64_t>{0x0A09080706050403ull, 0x1211100F0E0D0C0Bull}));
    // Seven bytes remain, too few for a word. The end address 19 also gives an empty result;
    // failure starts one byte later.
    EXPECT_EQ(f.accessor.GetCode(12, 0), std::vector<uint64_t>{});
    EXPECT_EQ(f.accessor.GetCode(19, 0), std::vector<uint64_t>{});
    // Addresses and sizes in hexadecimal, as in every other text of the translator.
    const std::pair<uint64_t, const char*> past[] = {
        {20, "The code address 0x14 is past the end of the code (0x13 bytes)."},
        {UINT64_MAX, "The code address 0xFFFFFFFFFFFFFFFF is past the end of the code (0x13 bytes)."},
    };
    // UINT64_MAX checks that the address is compared as it is: adding a word size to it first
    // would wrap to a small number and pass.
    for (const auto& [address, text] : past) {
        try {
            f.accessor.GetCode(address, 0);
            ADD_FAILURE() << address;
        } catch (const ArgumentOutOfRangeException& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}
