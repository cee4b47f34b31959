/*
 * Checks how a 20-word shader header is decoded, what shader definitions derive from a stage and
 * its graphics state, and how attribute and I/O usage masks are kept. Header words go to the
 * decoder directly or as little-endian bytes served by a fake accessor, which also lets truncated
 * code be tried. Two builder functions fill the long positional constructors so that a test varies
 * only the arguments it cares about. Several tests change public fields between expectations, so
 * the order of statements within a test matters.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

#include "Common/Failures.h"
#include "Shader/Translation/AttributeUsage.h"
#include "Shader/Translation/IoUsage.h"
#include "Shader/Translation/ShaderDefinitions.h"
#include "Shader/Translation/ShaderHeader.h"

using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;
using namespace Kestrov::Graphics::Shader::Translation;
using IntermediateRepresentation::IoVariable;

namespace {

// Answers GetCode from a byte array; nothing else is asked here.
class CodeAccessor : public IGpuAccessor {
public:
    explicit CodeAccessor(std::vector<uint8_t> code) : code_(std::move(code)) {}
    // Returns the whole 64-bit words from address to the end of the bytes, whatever size is asked
    // for. A tail shorter than 8 bytes is dropped, so a header that is cut short shows up as too
    // few words.
    std::vector<uint64_t> GetCode(uint64_t address, int) override {
        std::vector<uint64_t> words;
        for (std::size_t at = address; at + 8 <= code_.size(); at += 8) {
            uint64_t word = 0;
            // Going from byte 7 down to byte 0 leaves the first byte in the lowest bits: bytes 01
            // 02 followed by zeros give 0x0201. This must mirror the byte order used by Bytes.
            for (int b = 7; b >= 0; b--) word = word << 8 | code_[at + static_cast<std::size_t>(b)];
            words.push_back(word);
        }
        return words;
    }
    int AllocateConstantBufferBinding() override { return 0; }
    int AllocateStorageBufferBinding() override { return 0; }
    int AllocateTextureBinding(int) override { return 0; }
    int AllocateImageBinding(int) override { return 0; }

private:
    std::vector<uint8_t> code_;
};

// Writes each word low byte first, so two neighbouring header words become one 64-bit word in
// GetCode with the earlier one in the low half. The 20 words make 80 bytes; extra appends that
// many 0xAB filler bytes.
std::vector<uint8_t> Bytes(const std::array<uint32_t, 20>& words, std::size_t extra = 0) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        for (int b = 0; b < 4; b++) bytes.push_back(static_cast<uint8_t>(w >> (b * 8)));
    }
    bytes.resize(bytes.size() + extra, 0xAB);
    return bytes;
}

} // namespace

TEST(ShaderHeaderTest, DecodesWordZeroFields) {
    struct Row {
        uint32_t w0;
        int sphType, version;
        ShaderStage stage;
        bool passthrough;
    };
    // The type sits in bits 0-4, the version in bits 5-9, the stage from bit 10 and the
    // passthrough flag in bit 24. For 0x462 that is 0x462 & 31 = 2, (0x462 >> 5) & 31 = 3 and
    // 0x462 >> 10 = 1, the code for Vertex. The last row fills all five type bits, giving 31
    // without spilling into the version.
    const Row rows[] = {
        {0x462, 2, 3, ShaderStage::Vertex, false},
        {0x62, 2, 3, ShaderStage::Vertex, false}, // stage bits 0 read as Vertex
        {(5u << 10) | (1u << 24), 0, 0, ShaderStage::Fragment, true},
        {(4u << 10) | 0x1F, 31, 0, ShaderStage::Geometry, false},
    };
    for (const Row& row : rows) {
        // The rows share the same expectations, so the trace prints the raw word to show which row
        // failed.
        SCOPED_TRACE(row.w0);
        std::array<uint32_t, 20> words{};
        words[0] = row.w0;
        ShaderHeader header(words);
        EXPECT_EQ(header.SphType, row.sphType);
        EXPECT_EQ(header.Version, row.version);
        EXPECT_EQ(header.Stage, row.stage);
        EXPECT_EQ(header.GpPassthrough, row.passthrough);
    }
}

TEST(ShaderHeaderTest, DecodesEveryWordThroughTheAccessor) {
    std::array<uint32_t, 20> words{};
    // Stage code 2 is TessellationControl. Bit 24 is left clear between the version field at bit
    // 17 and the flags at 26 and 27, so passthrough must read false although its neighbours are
    // set. The top four bits hold the stream-out mask.
    words[0] = (1u << 14) | (1u << 15) | (1u << 16) | (9u << 17) | (1u << 26) | (1u << 27) | (0xAu << 28) | (2u << 10);
    // This word and the next two hold a 24-bit size below an 8-bit field, so 0x123456 must come
    // out without the 7 above it.
    words[1] = (7u << 24) | 0x123456;
    words[2] = (3u << 24) | 0x000100;
    // The 7 in the top byte is the code for TriangleStrip.
    words[3] = (7u << 24) | 256;
    // Three fields share this word: the vertex count in bits 0-11, the store request start from
    // bit 12 and its end from bit 24. The full 0xFFF shows that the count is masked and does not
    // leak into the start.
    words[4] = (0x12u << 24) | (0x34u << 12) | 0xFFF;
    words[5] = 0xFFFFFFFF; // not read
    // Two bits per component with X lowest: 0xE4 is binary 11 10 01 00, so X, Y, Z and W get 0, 1,
    // 2 and 3.
    words[6] = 0x000000E4;
    // Each attribute takes one byte, four to a word, so words 6 to 13 cover 32 attributes and the
    // last one is the top byte of word 13. 0x55 puts code 1, Constant, in each component.
    words[13] = 0x55000000; // attribute 31
    words[18] = 0xF0F;
    words[19] = 3;
    // Shifted by 8 bytes: the accessor reads from the address, not from the start of the code.
    std::vector<uint8_t> code(8, 0);
    std::vector<uint8_t> header = Bytes(words);
    // The header now starts at byte 8 of an 88-byte block, and GetCode from there yields exactly
    // the ten 64-bit words that are needed.
    code.insert(code.end(), header.begin(), header.end());
    CodeAccessor accessor(code);
    ShaderHeader h(accessor, 8);
    EXPECT_TRUE(h.MrtEnable);
    EXPECT_TRUE(h.KillsPixels);
    EXPECT_TRUE(h.DoesGlobalStore);
    EXPECT_EQ(h.SassVersion, 9);
    EXPECT_FALSE(h.GpPassthrough);
    EXPECT_TRUE(h.DoesLoadOrStore);
    EXPECT_TRUE(h.DoesFp64);
    EXPECT_EQ(h.StreamOutMask, 0xA);
    EXPECT_EQ(h.Stage, ShaderStage::TessellationControl);
    EXPECT_EQ(h.ShaderLocalMemoryLowSize, 0x123456);
    EXPECT_EQ(h.PerPatchAttributeCount, 7);
    EXPECT_EQ(h.ShaderLocalMemoryHighSize, 0x100);
    EXPECT_EQ(h.ThreadsPerInputPrimitive, 3);
    EXPECT_EQ(h.ShaderLocalMemoryCrsSize, 256);
    EXPECT_EQ(h.OutputTopology, OutputTopology::TriangleStrip);
    EXPECT_EQ(h.MaxOutputVertexCount, 0xFFF);
    EXPECT_EQ(h.StoreReqStart, 0x34);
    EXPECT_EQ(h.StoreReqEnd, 0x12);
    EXPECT_EQ(h.ImapTypes[0].X, PixelImap::Unused);
    EXPECT_EQ(h.ImapTypes[0].Y, PixelImap::Constant);
    EXPECT_EQ(h.ImapTypes[0].Z, PixelImap::Perspective);
    EXPECT_EQ(h.ImapTypes[0].W, PixelImap::ScreenLinear);
    // X is Unused and is skipped, so the answer comes from Y.
    EXPECT_EQ(h.ImapTypes[0].GetFirstUsedType(), PixelImap::Constant);
    EXPECT_EQ(h.ImapTypes[31].X, PixelImap::Constant);
    // Attribute 30 is the byte just below attribute 31 in word 13. It is zero and so equals a
    // default value.
    EXPECT_EQ(h.ImapTypes[30], ImapPixelType());
    EXPECT_EQ(h.OmapTargets, 0xF0F);
    EXPECT_TRUE(h.OmapSampleMask);
    EXPECT_TRUE(h.OmapDepth);
}

TEST(ShaderHeaderTest, RejectsShortCodeAndUnknownStages) {
    std::array<uint32_t, 20> words{};
    CodeAccessor shortCode(Bytes(words));
    // 80 bytes at address 0 are enough, at address 1 they are not.
    EXPECT_NO_THROW(ShaderHeader(shortCode, 0));
    // From address 1 only 79 bytes remain, which GetCode cuts to nine whole words, or 72 bytes.
    EXPECT_THROW(ShaderHeader(shortCode, 1), IndexOutOfRangeException);
    CodeAccessor empty({});
    EXPECT_THROW(ShaderHeader(empty, 0), IndexOutOfRangeException);

    // Codes without a shader stage must stop construction instead of yielding an undefined stage
    // value.
    for (uint32_t stage : {6u, 7u, 15u}) {
        words[0] = stage << 10;
        // The braces are needed: as a statement, ShaderHeader(words) would be parsed as the
        // declaration of a new variable called words, and the array would not be decoded.
        EXPECT_THROW(ShaderHeader{words}, InvalidOperationException) << stage;
    }
}

// Components are tried from X to W and the first that is not Unused wins. In 0xC0 only W is set,
// to 3, so W answers; in 0x00 W answers too, with Unused. In 0x22 both X and Z hold 2, and X is
// found first.
TEST(ImapPixelTypeTest, FirstUsedTypeFallsThroughToW) {
    EXPECT_EQ(ImapPixelType(0x00).GetFirstUsedType(), PixelImap::Unused);
    EXPECT_EQ(ImapPixelType(0xC0).GetFirstUsedType(), PixelImap::ScreenLinear);
    EXPECT_EQ(ImapPixelType(0x22).GetFirstUsedType(), PixelImap::Perspective);
}

namespace {

// Builds a graphics state in which only the attribute formats, fragment output formats and input
// topology vary. Table entries that a caller leaves out are zero, which reads as a float format.
// The remaining arguments are positional, so a change in the constructor's parameter order must be
// followed here.
GpuGraphicsState StateWithAttributes(std::array<AttributeType, 32> attributes, std::array<AttributeType, 8> outputs = {},
                                     InputTopology topology = InputTopology::Triangles) {
    return GpuGraphicsState(false, topology, false, TessPatchType::Triangles, TessSpacing::EqualSpacing, false, false,
                            false, false, false, 1.0f, AlphaTestOp::Always, 0.0f, attributes, false, outputs, false,
                            false, true, false);
}

// Leaves the transform feedback vector map at 0, the argument before outputs. Definitions built
// here can therefore have feedback enabled but name no feedback variables; the test that needs
// them calls the constructor itself. A null outputs pointer means that feedback is off.
ShaderDefinitions GraphicsDefinitions(ShaderStage stage, const GpuGraphicsState& state, bool passthrough = false,
                           OutputTopology topology = OutputTopology::PointList, int maxVertices = 0,
                           const std::vector<TransformFeedbackOutput>* outputs = nullptr) {
    return ShaderDefinitions(stage, state, passthrough, 1, topology, maxVertices, {}, 0, false, false, true, 0, outputs);
}

} // namespace

TEST(ShaderDefinitionsTest, ConstructorDerivesStageFactsAndVertexLimit) {
    GpuGraphicsState lines = StateWithAttributes({}, {}, InputTopology::LinesAdjacency);
    ShaderDefinitions passthrough = GraphicsDefinitions(ShaderStage::Geometry, lines, true, OutputTopology::LineStrip, 99);
    // A passthrough geometry shader ignores the given limit of 99 and takes it from the input
    // primitive: a line with adjacency has four vertices, two of them without the adjacent ones.
    EXPECT_EQ(passthrough.MaxOutputVertices, 2);
    EXPECT_TRUE(passthrough.VertexPipelineStage);
    EXPECT_FALSE(passthrough.TransformFeedbackEnabled);
    EXPECT_EQ(passthrough.InputTopology(), InputTopology::LinesAdjacency);

    // Without passthrough the given limit is kept as it is.
    ShaderDefinitions fragment = GraphicsDefinitions(ShaderStage::Fragment, lines, false, OutputTopology::LineStrip, 99);
    EXPECT_EQ(fragment.MaxOutputVertices, 99);
    EXPECT_FALSE(fragment.VertexPipelineStage);

    // This constructor takes the local sizes and no graphics state, so the definitions carry a
    // default state with float attributes and a zero point size.
    ShaderDefinitions compute(ShaderStage::Compute, 64, 2, 1);
    EXPECT_EQ(compute.ComputeLocalSizeX, 64);
    EXPECT_EQ(compute.ComputeLocalSizeY, 2);
    EXPECT_FALSE(compute.VertexPipelineStage);
    EXPECT_EQ(compute.GraphicsState.AttributeTypes[0], AttributeType::Float);
    EXPECT_EQ(compute.GraphicsState.PointSize, 0.0f);
}

TEST(ShaderDefinitionsTest, IndexBufferStrideCountsOneRestartPerPrimitive) {
    GpuGraphicsState state = StateWithAttributes({});
    struct Row {
        OutputTopology topology;
        int expected;
    };
    // With four vertices, the restarts are the count divided by the vertices of one primitive,
    // rounded down. Lines give 4 + 4/2 = 6, triangles 4 + 4/3 = 5 and points 4 + 4/1 = 8.
    for (Row row : {Row{OutputTopology::LineStrip, 6}, Row{OutputTopology::TriangleStrip, 5},
                    Row{OutputTopology::PointList, 8}}) {
        EXPECT_EQ(GraphicsDefinitions(ShaderStage::Geometry, state, false, row.topology, 4).GetGeometryOutputIndexBufferStridePerInstance(),
                  row.expected);
    }
}

TEST(ShaderDefinitionsTest, UserDefinedAndFragmentOutputTypes) {
    std::array<AttributeType, 32> attributes{};
    attributes[2] = AttributeType::Uscaled;
    attributes[3] = AttributeType::Sint | AttributeType::Packed;
    attributes[4] = AttributeType::Float | AttributeType::PackedRgb10A2Signed;
    std::array<AttributeType, 8> outputs{};
    outputs[1] = AttributeType::Uint;
    GpuGraphicsState state = StateWithAttributes(attributes, outputs);

    ShaderDefinitions vertex = GraphicsDefinitions(ShaderStage::Vertex, state);
    // The Uscaled format reads as float because ScaledFormatsAsFloat is on at this point; once it
    // is cleared below, the same location reads as U32.
    EXPECT_EQ(vertex.GetUserDefinedType(2, false), AggregateType::FP32 | AggregateType::Vector4);
    EXPECT_EQ(vertex.GetUserDefinedType(3, false), AggregateType::S32 | AggregateType::Vector4);
    // Passing true asks for an output, where the vertex input format of location 3 has no say.
    EXPECT_EQ(vertex.GetUserDefinedType(3, true), AggregateType::FP32 | AggregateType::Vector4);
    vertex.ScaledFormatsAsFloat = false;
    EXPECT_EQ(vertex.GetUserDefinedType(2, false), AggregateType::U32 | AggregateType::Vector4);
    // With indexing on, inputs are reached as one array, so the result no longer depends on the
    // location: the Sint format of location 3 is ignored and even 99 is accepted.
    vertex.InputIndexing = true;
    EXPECT_EQ(vertex.GetUserDefinedType(3, false), static_cast<AggregateType>(0x703));
    EXPECT_EQ(vertex.GetUserDefinedType(99, false), static_cast<AggregateType>(0x703)); // no table read
    // Indexing has to be off again before the range checks, since indexed lookups return the array
    // type without checking the location.
    vertex.InputIndexing = false;
    EXPECT_THROW(vertex.GetUserDefinedType(32, false), IndexOutOfRangeException);
    EXPECT_THROW(vertex.GetUserDefinedType(-1, false), IndexOutOfRangeException);

    ShaderDefinitions fragment = GraphicsDefinitions(ShaderStage::Fragment, state);
    EXPECT_EQ(fragment.GetUserDefinedType(2, false), AggregateType::FP32 | AggregateType::Vector4);
    // Fragment outputs have a table of eight entries of their own, apart from the 32 vertex
    // attributes. Entry 0 was left zero and reads as float; index 8 is just past the end.
    EXPECT_EQ(fragment.GetFragmentOutputColorType(1), AggregateType::U32 | AggregateType::Vector4);
    EXPECT_EQ(fragment.GetFragmentOutputColorType(0), AggregateType::FP32 | AggregateType::Vector4);
    EXPECT_THROW(fragment.GetFragmentOutputColorType(8), IndexOutOfRangeException);

    // The packing flags are separate bits on top of the base format, so Sint with Packed must
    // still count as Sint, and one kind of packing must not be taken for the other.
    EXPECT_TRUE(vertex.IsAttributeSint(3));
    EXPECT_TRUE(vertex.IsAttributePacked(3));
    EXPECT_FALSE(vertex.IsAttributePackedRgb10A2Signed(3));
    EXPECT_TRUE(vertex.IsAttributePackedRgb10A2Signed(4));
    EXPECT_FALSE(vertex.IsAttributeSint(4));
    EXPECT_THROW(vertex.IsAttributeSint(32), IndexOutOfRangeException);
    EXPECT_THROW(vertex.IsAttributePacked(-1), IndexOutOfRangeException);
}

TEST(ShaderDefinitionsTest, PerLocationVariables) {
    ShaderDefinitions d = GraphicsDefinitions(ShaderStage::Vertex, StateWithAttributes({}));
    EXPECT_TRUE(d.HasPerLocationInputOrOutput(IoVariable::FragmentOutputColor, true));
    EXPECT_TRUE(d.HasPerLocationInputOrOutput(IoVariable::UserDefined, true));
    EXPECT_FALSE(d.HasPerLocationInputOrOutput(IoVariable::Position, true));
    // Output indexing turns the outputs into one array, so they stop being per-location variables,
    // while inputs follow their own switch and stay as they were.
    d.OutputIndexing = true;
    EXPECT_FALSE(d.HasPerLocationInputOrOutput(IoVariable::UserDefined, true));
    EXPECT_TRUE(d.HasPerLocationInputOrOutput(IoVariable::UserDefined, false));
}

TEST(ShaderDefinitionsTest, TransformFeedbackComponentsCountContiguousOffsets) {
    // Outputs 32-35 belong to location 0: three valid components 4 bytes apart, then a gap.
    std::vector<TransformFeedbackOutput> outputs(128);
    outputs[32] = {true, 0, 0, 16};
    outputs[33] = {true, 0, 4, 16};
    outputs[34] = {true, 0, 8, 16};
    outputs[35] = {true, 0, 20, 16};
    ShaderDefinitions d = GraphicsDefinitions(ShaderStage::Vertex, StateWithAttributes({}), false, OutputTopology::PointList, 0,
                                   &outputs);
    EXPECT_TRUE(d.TransformFeedbackEnabled);
    EXPECT_TRUE(d.HasTransformFeedbackOutputs());
    EXPECT_TRUE(d.HasTransformFeedbackOutputs(true));
    EXPECT_FALSE(d.HasTransformFeedbackOutputs(false));
    // The output looked up is 32 + 4 * location + component. Offsets 0, 4 and 8 form a run of
    // three, and asking from component 2 gives the size of the whole run, not what is left of it.
    // Component 3 has offset 20 where 12 would continue the run, so it stands alone. Location 1
    // has no valid output and counts as 1.
    EXPECT_EQ(d.GetTransformFeedbackOutputComponents(0, 0), 3);
    EXPECT_EQ(d.GetTransformFeedbackOutputComponents(0, 2), 3);
    EXPECT_EQ(d.GetTransformFeedbackOutputComponents(0, 3), 1);
    EXPECT_EQ(d.GetTransformFeedbackOutputComponents(1, 0), 1);
    // Location 24 would read outputs past the 128 given.
    EXPECT_THROW(d.GetTransformFeedbackOutputComponents(24, 0), IndexOutOfRangeException);

    // An invalid component ends the count before the next output is looked at.
    std::vector<TransformFeedbackOutput> few(33);
    // The list ends at output 32. As that output is invalid, output 33, which does not exist, is
    // not touched.
    ShaderDefinitions shortList = GraphicsDefinitions(ShaderStage::Vertex, StateWithAttributes({}), false,
                                                      OutputTopology::PointList, 0, &few);
    EXPECT_EQ(shortList.GetTransformFeedbackOutputComponents(0, 0), 1);
    few[32].Valid = true;
    // Built anew after the change, so the test does not depend on whether the definitions copy the
    // list. Output 32 is now valid, and checking whether the run goes on reads output 33, past the
    // end.
    ShaderDefinitions validLast = GraphicsDefinitions(ShaderStage::Vertex, StateWithAttributes({}), false,
                                                      OutputTopology::PointList, 0, &few);
    EXPECT_THROW(validLast.GetTransformFeedbackOutputComponents(0, 0), IndexOutOfRangeException);
}

TEST(ShaderDefinitionsTest, TransformFeedbackDefinitionsNameTheWrittenVariables) {
    std::vector<TransformFeedbackOutput> outputs(128);
    outputs[28] = {true, 0, 64, 16}; // position x (attribute offset 0x70)
    outputs[32] = {true, 0, 0, 16};  // user attribute 0 (offset 0x80), x, y, z packed, w apart
    outputs[33] = {true, 0, 4, 16};
    outputs[34] = {true, 0, 8, 16};
    outputs[35] = {true, 0, 20, 16};
    outputs[37] = {true, 1, 0, 4};   // user attribute 1, y alone
    // One bit stands for a group of four outputs: 28/4 = 7 for position, 32/4 = 8 for user
    // attribute 0 and 37/4 = 9 for user attribute 1.
    uint64_t vecMap = (1ull << 7) | (1ull << 8) | (1ull << 9);
    ShaderDefinitions d(ShaderStage::Vertex, StateWithAttributes({}), false, 1, OutputTopology::PointList, 0, {}, 0,
                        false, false, true, vecMap, &outputs);
    using Key = ShaderDefinitions::TransformFeedbackVariable;
    // A key holds the variable, location and component. Output 37 is 32 + 4 * 1 + 1, hence
    // location 1, component 1. A contiguous run is entered once, under its first component.
    const std::map<Key, int> expected = {
        {Key{IoVariable::Position, 0, 0}, 64},
        {Key{IoVariable::UserDefined, 0, 0}, 0}, // x, y and z share one entry
        {Key{IoVariable::UserDefined, 0, 3}, 20},
        {Key{IoVariable::UserDefined, 1, 1}, 0},
    };
    std::map<Key, int> actual;
    // Only the offsets are copied, into an ordered map, so the comparison does not depend on the
    // iteration order of the definitions.
    for (const auto& [key, output] : d.TransformFeedbackDefinitions) actual[key] = output.Offset;
    EXPECT_EQ(actual, expected);

    // Without a bit in the vector map nothing is defined, valid outputs or not.
    ShaderDefinitions none(ShaderStage::Vertex, StateWithAttributes({}), false, 1, OutputTopology::PointList, 0, {}, 0,
                           false, false, true, 0, &outputs);
    EXPECT_TRUE(none.TransformFeedbackDefinitions.empty());
    EXPECT_TRUE(none.TransformFeedbackEnabled);
}

TEST(AttributeUsageTest, InputAttributesAndComponents) {
    AttributeUsage usage(nullptr);
    usage.SetInputUserAttribute(2, 3);
    EXPECT_EQ(usage.UsedInputAttributes, 0b100);
    EXPECT_EQ(usage.OwnInputAttributes, 0b100);
    // Each attribute has four component bits, so attribute 2, component 3 is bit 2 * 4 + 3 = 11.
    // Attribute 31, component 3 below reaches bit 127, the top of the 128-bit mask.
    EXPECT_EQ(usage.UsedInputAttributesComponents, static_cast<UInt128>(1) << 11);
    usage.SetInputUserAttribute(31, 3);
    EXPECT_EQ(usage.UsedInputAttributesComponents >> 127, 1u);
    // Attribute 31 sets the top bit of the mask, so it is compared as an unsigned number.
    EXPECT_EQ(static_cast<uint32_t>(usage.UsedInputAttributes), 0x80000004u);
    EXPECT_THROW(usage.SetInputUserAttribute(32, 0), IndexOutOfRangeException);
    // Component 4 of attribute 0 would land on bit 4, which belongs to attribute 1, so it is
    // refused.
    EXPECT_THROW(usage.SetInputUserAttribute(0, 4), IndexOutOfRangeException);

    AttributeUsage all(nullptr);
    all.SetAllInputUserAttributes();
    all.SetAllOutputUserAttributes();
    // "All" means the first 16 attributes, whose 16 * 4 component bits fill exactly the low 64
    // bits. The attributes counted as the shader's own stay empty.
    EXPECT_EQ(all.UsedInputAttributes, 0xFFFF);
    EXPECT_EQ(all.OwnInputAttributes, 0);
    EXPECT_EQ(all.UsedInputAttributesComponents, static_cast<UInt128>(UINT64_MAX));
    EXPECT_EQ(all.UsedOutputAttributes, 0xFFFF);
}

TEST(AttributeUsageTest, FreeAttributesAndUsedOutputs) {
    AttributeUsage usage(nullptr);
    usage.OwnInputAttributes = 0b0101;
    // The second argument picks the n-th clear bit, counting from 0. With bits 0 and 2 taken, the
    // free ones are 1, 3 and 4.
    EXPECT_EQ(usage.GetFreeUserAttribute(false, 0), 1);
    EXPECT_EQ(usage.GetFreeUserAttribute(false, 1), 3);
    EXPECT_EQ(usage.GetFreeUserAttribute(false, 2), 4);
    // Only bit 0 is free, so a second free attribute does not exist and -1 is returned.
    usage.OwnInputAttributes = ~1;
    EXPECT_EQ(usage.GetFreeUserAttribute(false, 0), 0);
    EXPECT_EQ(usage.GetFreeUserAttribute(false, 1), -1);
    // The output side looks at what the next stage reads; with all bits set nothing is free there.
    usage.NextStageInputAttributes = -1;
    EXPECT_EQ(usage.GetFreeUserAttribute(true, 0), -1);

    EXPECT_TRUE(usage.IsUsedOutputAttribute(0x90));
    usage.NextUsesKnown = true;
    // User attributes start at offset 0x80 and take 16 bytes each, so 0x90 is attribute 1, whose
    // bit is set, and 0x80 is attribute 0, whose bit is clear. The range ends at 0x80 + 32 * 16 =
    // 0x280, and offsets outside it count as used whatever the mask says.
    usage.NextStageInputAttributes = 0b10;
    EXPECT_TRUE(usage.IsUsedOutputAttribute(0x90));
    EXPECT_FALSE(usage.IsUsedOutputAttribute(0x80));
    EXPECT_TRUE(usage.IsUsedOutputAttribute(0x70));  // outside the user range
    EXPECT_TRUE(usage.IsUsedOutputAttribute(0x280));

    // Without a location map an attribute keeps its own index, and so does an index that the map
    // does not list, such as 6 below.
    EXPECT_EQ(usage.GetPerPatchAttributeLocation(5), 5);
    usage.PerPatchAttributeLocations = std::map<int, int>{{5, 1}};
    EXPECT_EQ(usage.GetPerPatchAttributeLocation(5), 1);
    EXPECT_EQ(usage.GetPerPatchAttributeLocation(6), 6);
}

TEST(IoUsageTest, CombineOrsEveryMember) {
    IoUsage a{FeatureFlags::RtLayer, 0x1, 0x3};
    IoUsage b{FeatureFlags::ViewportIndex, 0x4, 0x8};
    IoUsage c = a.Combine(b);
    // The masks are ORed: 0x1 | 0x4 = 0x5 and 0x3 | 0x8 = 0xB. The extra parentheses keep the
    // commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(c, (IoUsage{FeatureFlags::RtLayer | FeatureFlags::ViewportIndex, 0x5, 0xB}));
    EXPECT_TRUE(c.UsesRtLayer());
    EXPECT_TRUE(c.UsesViewportIndex());
    EXPECT_FALSE(c.UsesViewportMask());
}
