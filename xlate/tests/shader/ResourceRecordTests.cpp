/*
 * Checks that the layouts of two shader buffers agree with their offset constants, that resource
 * declarations are stored, replaced and numbered as expected, and that I/O definitions compare by
 * value. The buffer tests recompute each offset from the field list and compare it with literal
 * numbers as well as the constants, so a change to either side is noticed. The format test uses a
 * fake accessor that counts queries and keeps the log messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Failures.h"
#include "Common/OrderedMap.h"
#include "Shader/StructuredIr/IoDefinition.h"
#include "Shader/StructuredIr/ShaderProperties.h"
#include "Shader/SupportBuffer.h"

using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;
using namespace Kestrov::Graphics::Shader::StructuredIr;
using Translation::AggregateType;

namespace {

// One field with its computed offset. The type is kept as a plain number so that the expected
// tables can spell out the combined type bits.
struct Placed {
    std::string name;
    int type;
    int arrayLength;
    int offset;
};

// Lays the fields out one 16-byte slot per field or array element, as both buffers do.
std::vector<Placed> Place(const StructureType& structure, int& size) {
    std::vector<Placed> placed;
    int offset = 0;
    for (const StructureField& f : structure.Fields) {
        placed.push_back({f.Name, static_cast<int>(f.Type), f.ArrayLength, offset});
        // A single field has length 1 and takes one slot. For example, is_bgra starts at 16 and
        // has 8 elements, so the next field starts at 16 + 8 * 16 = 144.
        offset += 16 * f.ArrayLength;
    }
    size = offset;
    return placed;
}

} // namespace

TEST(SupportBufferTest, FieldsAndOffsetsAgreeWithTheConstants) {
    int size = 0;
    std::vector<Placed> fields = Place(SupportBuffer::GetStructureType(), size);
    // The numbers chain: render_scale at 192 has 73 elements, so tfe_offset follows at 192 + 73 *
    // 16 = 1360. Adding, moving or resizing a field shifts the rows after it, and the constants
    // have to move along.
    const std::vector<Placed> expected = {
        {"alpha_test", 6, 1, 0},          {"is_bgra", 0x406, 8, 16},         {"viewport_inverse", 0x303, 1, 144},
        {"viewport_size", 0x303, 1, 160}, {"frag_scale_count", 5, 1, 176},   {"render_scale", 0x403, 73, 192},
        {"tfe_offset", 0x305, 1, 1360},   {"tfe_vertex_count", 5, 1, 1376}, {"point_size", 3, 1, 1392},
    };
    // Stops the test when the counts differ, because the loop indexes both lists by the same
    // number.
    ASSERT_EQ(fields.size(), expected.size());
    for (std::size_t i = 0; i < fields.size(); i++) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(fields[i].name, expected[i].name);
        EXPECT_EQ(fields[i].type, expected[i].type);
        EXPECT_EQ(fields[i].arrayLength, expected[i].arrayLength);
        EXPECT_EQ(fields[i].offset, expected[i].offset);
    }
    EXPECT_EQ(size, SupportBuffer::RequiredSize);
    EXPECT_EQ(SupportBuffer::FragmentAlphaTestOffset, 0);
    EXPECT_EQ(SupportBuffer::FragmentIsBgraOffset, 16);
    EXPECT_EQ(SupportBuffer::ViewportInverseOffset, 144);
    EXPECT_EQ(SupportBuffer::ViewportSizeOffset, 160);
    EXPECT_EQ(SupportBuffer::FragmentRenderScaleCountOffset, 176);
    EXPECT_EQ(SupportBuffer::GraphicsRenderScaleOffset, 192);
    // One slot past the graphics offset, so compute skips the first element of render_scale.
    EXPECT_EQ(SupportBuffer::ComputeRenderScaleOffset, 208);
    EXPECT_EQ(SupportBuffer::TfeOffsetOffset, 1360);
    EXPECT_EQ(SupportBuffer::TfeVertexCountOffset, 1376);
    EXPECT_EQ(SupportBuffer::PointSizeOffset, 1392);

    // Each call builds a fresh structure.
    StructureType mine = SupportBuffer::GetStructureType();
    // Emptying this copy must not reach the structure handed to the next caller.
    mine.Fields.clear();
    EXPECT_EQ(SupportBuffer::GetStructureType().Fields.size(), 9u);
}

TEST(SupportBufferTest, VertexInfoBufferLayout) {
    int size = 0;
    std::vector<Placed> fields = Place(VertexInfoBuffer::GetStructureType(), size);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].name, "vertex_counts");
    EXPECT_EQ(fields[1].name, "geometry_counts");
    EXPECT_EQ(fields[2].name, "vertex_strides");
    EXPECT_EQ(fields[2].type, 0x706);
    EXPECT_EQ(fields[3].name, "vertex_offsets");
    // 544 bytes are the 34 slots of the three fields before it. The field itself takes the
    // remaining 1056 - 544 = 512 bytes, or 32 slots.
    EXPECT_EQ(fields[3].offset, 544);
    EXPECT_EQ(fields[3].offset, VertexInfoBuffer::VertexOffsetsOffset);
    EXPECT_EQ(size, 1056);
    EXPECT_EQ(VertexInfoBuffer::RequiredSize, 1056);
}

TEST(ShaderPropertiesTest, ReplacedDeclarationsKeepTheirPlace) {
    ShaderProperties properties;
    properties.AddOrUpdateConstantBuffer(BufferDefinition(BufferLayout::Std140, 0, 3, "cb3", StructureType()));
    properties.AddOrUpdateConstantBuffer(BufferDefinition(BufferLayout::Std140, 0, 1, "cb1", StructureType()));
    // Binding 3 is declared a second time: the new definition takes over the entry but keeps its
    // first position, so iteration gives 3 before 1, in order of first insertion and not sorted.
    properties.AddOrUpdateConstantBuffer(BufferDefinition(BufferLayout::Std430, 0, 3, "cb3b", StructureType()));
    std::vector<std::string> names;
    for (const auto& [binding, definition] : properties.ConstantBuffers) names.push_back(definition.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"cb3b", "cb1"}));

    TextureDefinition texture;
    texture.Set = 2;
    texture.Binding = 4;
    texture.Name = "tex_a";
    properties.AddOrUpdateTexture(texture);
    // The same object is changed and added again, so the stored entries have to be copies. Set and
    // binding form the key together: (0, 4) is a new entry beside (2, 4), and the third call
    // replaces the first.
    texture.Set = 0;
    texture.Name = "tex_b";
    properties.AddOrUpdateTexture(texture);
    texture.Set = 2;
    texture.Name = "tex_c";
    properties.AddOrUpdateTexture(texture);
    ASSERT_EQ(properties.Textures.Count(), 2u);
    EXPECT_EQ(properties.Textures.begin()->second.Name, "tex_c");
    EXPECT_EQ(properties.Textures.At(SetBindingPair{0, 4}).Name, "tex_b");
    EXPECT_TRUE(properties.Images.Empty());
    // Images have a table of their own, so a key that exists among the textures is missing here,
    // and At throws instead of creating an entry.
    EXPECT_THROW(properties.Images.At(SetBindingPair{0, 4}), KeyNotFoundException);
}

TEST(ShaderPropertiesTest, MemoriesTakeConsecutiveIds) {
    ShaderProperties properties;
    EXPECT_EQ(properties.AddLocalMemory(MemoryDefinition("local_memory", AggregateType::Array | AggregateType::U32, 64)), 0);
    EXPECT_EQ(properties.AddLocalMemory(MemoryDefinition("local_memory2", AggregateType::U32, 1)), 1);
    // Ids are counted per kind of memory, so shared memory starts at 0 although two local memories
    // exist.
    EXPECT_EQ(properties.AddSharedMemory(MemoryDefinition("shared_memory", AggregateType::U32, 1)), 0);
    EXPECT_EQ(properties.LocalMemories.At(1).Name, "local_memory2");
    // Unlike the AddOrUpdate calls, Add refuses an id that is already taken.
    EXPECT_THROW(properties.SharedMemories.Add(0, MemoryDefinition()), ArgumentException);
}

namespace {

// Answers format queries with whatever the test last stored in format, and records the queries and
// log messages.
class FormatAccessor : public IGpuAccessor {
public:
    TextureFormat format = TextureFormat::Unknown;
    std::vector<std::string> log;
    int asked = 0;
    void Log(const std::string& message) override { log.push_back(message); }
    TextureFormat QueryTextureFormat(int, int) override {
        asked++;
        return format;
    }
    std::vector<uint64_t> GetCode(uint64_t, int) override { return {}; }
    int AllocateConstantBufferBinding() override { return 0; }
    int AllocateStorageBufferBinding() override { return 0; }
    int AllocateTextureBinding(int) override { return 0; }
    int AllocateImageBinding(int) override { return 0; }
};

} // namespace

TEST(ShaderPropertiesTest, AtomicImageFormatsAreR32IntegersOnly) {
    FormatAccessor accessor;
    EXPECT_EQ(ShaderProperties::GetTextureFormat(accessor, 5, 2), TextureFormat::Unknown);
    // The accessor would have answered Unknown too, so the count is what shows that it was not
    // asked.
    EXPECT_EQ(accessor.asked, 0);

    accessor.format = TextureFormat::R32Uint;
    EXPECT_EQ(ShaderProperties::GetTextureFormatAtomic(accessor, 5, 2), TextureFormat::R32Uint);
    accessor.format = TextureFormat::R32Sint;
    EXPECT_EQ(ShaderProperties::GetTextureFormatAtomic(accessor, 5, 2), TextureFormat::R32Sint);
    EXPECT_TRUE(accessor.log.empty());
    accessor.format = TextureFormat::R8G8B8A8Unorm;
    // A format that is not a 32-bit integer falls back to R32Sint and logs one message, which
    // gives the handle in decimal. The log was still empty after the two accepted formats, so the
    // message can only come from this call.
    EXPECT_EQ(ShaderProperties::GetTextureFormatAtomic(accessor, 90, 2), TextureFormat::R32Sint);
    EXPECT_EQ(accessor.log, (std::vector<std::string>{"Unsupported format for texture 90: R8G8B8A8Unorm."}));
}

TEST(IoDefinitionTest, EqualWhenAllFourAreEqual) {
    using IntermediateRepresentation::IoVariable;
    using IntermediateRepresentation::StorageKind;
    // The comparisons below change one of the four values at a time, so a value left out of the
    // equality operator makes exactly one of them fail.
    IoDefinition a(StorageKind::Output, IoVariable::UserDefined, 1, 2);
    EXPECT_EQ(a, IoDefinition(StorageKind::Output, IoVariable::UserDefined, 1, 2));
    EXPECT_NE(a, IoDefinition(StorageKind::Input, IoVariable::UserDefined, 1, 2));
    EXPECT_NE(a, IoDefinition(StorageKind::Output, IoVariable::Position, 1, 2));
    EXPECT_NE(a, IoDefinition(StorageKind::Output, IoVariable::UserDefined, 0, 2));
    EXPECT_NE(a, IoDefinition(StorageKind::Output, IoVariable::UserDefined, 1, 0));
}
