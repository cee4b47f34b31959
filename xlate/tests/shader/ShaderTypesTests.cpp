/*
 * Checks the small enum helpers of the shader code: conversion to GLSL words, to component types
 * and back from text, plus type sizes, rounded-up division and the set and binding key. Most tests
 * run tables of inputs through the static helper functions, including values that have no enum
 * name, to pin down which functions fall back to a default and which throw. For those that throw,
 * FailureMessage turns the exception into text so that the exact wording can be compared.
 */
#include <gtest/gtest.h>

#include <map>

#include "Common/BitUtils.h"
#include "Common/Failures.h"
#include "Shader/AttributeType.h"
#include "Shader/InputTopology.h"
#include "Shader/OutputTopology.h"
#include "Shader/SamplerType.h"
#include "Shader/SetBindingPair.h"
#include "Shader/TessPatchType.h"
#include "Shader/TessSpacing.h"
#include "Shader/TextureFormat.h"
#include "Shader/Translation/AggregateType.h"

using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;
using Translation::AggregateType;

namespace {

// Runs f and returns the message of the ArgumentException it throws. The fixed text for a call
// that does not throw makes the comparison fail with a readable difference. Exceptions that are
// not an ArgumentException pass through and fail the test.
template <typename F>
std::string FailureMessage(F&& f) {
    try {
        f();
    } catch (const ArgumentException& e) {
        return e.what();
    }
    return "(no failure)";
}

} // namespace

TEST(AttributeTypeTest, AggregatesIgnorePackedBitsAndRejectScaledUnlessAsked) {
    EXPECT_EQ(AttributeTypeExtensions::Aggregate(AttributeType::Float), AggregateType::FP32);
    EXPECT_EQ(AttributeTypeExtensions::Aggregate(AttributeType::Sint | AttributeType::Packed), AggregateType::S32);
    EXPECT_EQ(AttributeTypeExtensions::Aggregate(AttributeType::Uint | AttributeType::PackedRgb10A2Signed),
              AggregateType::U32);
    // Aggregate has no way to say whether a scaled format should be read as float or integer, so
    // it refuses one. AsAggregate takes that choice as its second argument.
    EXPECT_EQ(FailureMessage([] { AttributeTypeExtensions::Aggregate(AttributeType::Sscaled); }),
              "Invalid attribute type \"Sscaled\".");
    // A value without a member name is written as its number.
    EXPECT_EQ(FailureMessage([] { AttributeTypeExtensions::AsAggregate(static_cast<AttributeType>(0x45), true); }),
              "Invalid attribute type \"69\".");

    // With true, both scaled formats become float; with false, each becomes the integer type of
    // its own signedness.
    EXPECT_EQ(AttributeTypeExtensions::AsAggregate(AttributeType::Sscaled, true), AggregateType::FP32);
    EXPECT_EQ(AttributeTypeExtensions::AsAggregate(AttributeType::Sscaled, false), AggregateType::S32);
    EXPECT_EQ(AttributeTypeExtensions::AsAggregate(AttributeType::Uscaled, true), AggregateType::FP32);
    EXPECT_EQ(AttributeTypeExtensions::AsAggregate(AttributeType::Uscaled, false), AggregateType::U32);
}

TEST(TopologyTest, GlslNamesAndVertexCounts) {
    struct Row {
        InputTopology topology;
        const char* glsl;
        int count;
        int countNoAdjacency;
    };
    // The adjacency topologies differ between the two counts because half of their vertices only
    // describe neighbours: 4 against 2, and 6 against 3. The last row is a value outside the enum,
    // which is treated as points and does not throw.
    const Row rows[] = {
        {InputTopology::Points, "points", 1, 1},
        {InputTopology::Lines, "lines", 2, 2},
        {InputTopology::LinesAdjacency, "lines_adjacency", 4, 2},
        {InputTopology::Triangles, "triangles", 3, 3},
        {InputTopology::TrianglesAdjacency, "triangles_adjacency", 6, 3},
        {static_cast<InputTopology>(9), "points", 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.topology));
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
        // addresses.
        EXPECT_STREQ(InputTopologyExtensions::GlslString(row.topology), row.glsl);
        EXPECT_EQ(InputTopologyExtensions::InputVertexCount(row.topology), row.count);
        EXPECT_EQ(InputTopologyExtensions::InputVertexCountNoAdjacency(row.topology), row.countNoAdjacency);
    }
    EXPECT_STREQ(OutputTopologyExtensions::GlslString(OutputTopology::LineStrip), "line_strip");
    EXPECT_STREQ(OutputTopologyExtensions::GlslString(OutputTopology::TriangleStrip), "triangle_strip");
    EXPECT_STREQ(OutputTopologyExtensions::GlslString(OutputTopology::PointList), "points");
    EXPECT_STREQ(TessPatchTypeExtensions::Glsl(TessPatchType::Isolines), "isolines");
    EXPECT_STREQ(TessPatchTypeExtensions::Glsl(TessPatchType::Quads), "quads");
    EXPECT_STREQ(TessPatchTypeExtensions::Glsl(TessPatchType::Triangles), "triangles");
    EXPECT_STREQ(TessSpacingExtensions::Glsl(TessSpacing::FractionalEvenSpacing), "fractional_even_spacing");
    EXPECT_STREQ(TessSpacingExtensions::Glsl(TessSpacing::FractionalOddSpacing), "fractional_odd_spacing");
    // A spacing outside the enum falls back to equal_spacing.
    EXPECT_STREQ(TessSpacingExtensions::Glsl(static_cast<TessSpacing>(7)), "equal_spacing");
}

TEST(SamplerTypeTest, NamesJoinBaseKindAndFlagSuffixesInOrder) {
    const SamplerType all = SamplerType::Texture2D | SamplerType::Multisample | SamplerType::Array | SamplerType::Shadow;
    struct Row {
        SamplerType type;
        int dimensions;
        const char* shortName;
        const char* samplerName;
        const char* textureName;
    };
    // Suffixes follow a fixed order of multisample, array, shadow, so the last row reads 2d + ms +
    // a + s. Texture names leave out Shadow, which only sampler names carry. Dimensions look at
    // the base kind alone: a cube array still has 3.
    const Row rows[] = {
        {SamplerType::Texture1D, 1, "1d", "sampler1D", "texture1D"},
        {SamplerType::TextureBuffer, 1, "b", "samplerBuffer", "textureBuffer"},
        {SamplerType::Texture2D, 2, "2d", "sampler2D", "texture2D"},
        {SamplerType::Texture3D, 3, "3d", "sampler3D", "texture3D"},
        {SamplerType::TextureCube | SamplerType::Array, 3, "cubea", "samplerCubeArray", "textureCubeArray"},
        {SamplerType::Texture2D | SamplerType::Shadow, 2, "2ds", "sampler2DShadow", "texture2D"},
        {all, 2, "2dmsas", "sampler2DMSArrayShadow", "texture2DMSArray"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shortName);
        EXPECT_EQ(SamplerTypeExtensions::Dimensions(row.type), row.dimensions);
        EXPECT_EQ(SamplerTypeExtensions::ShortTypeName(row.type), row.shortName);
        EXPECT_EQ(SamplerTypeExtensions::GlslSamplerTypeName(row.type), row.samplerName);
        EXPECT_EQ(SamplerTypeExtensions::GlslTextureTypeName(row.type), row.textureName);
    }
}

TEST(SamplerTypeTest, NoneIsOnlyAGenericSampler) {
    // A sampler without a base kind is valid only for this function, where it gives the bare GLSL
    // word and may still take a suffix. The other functions below reject None.
    EXPECT_EQ(SamplerTypeExtensions::GlslSamplerTypeName(SamplerType::None), "sampler");
    EXPECT_EQ(SamplerTypeExtensions::GlslSamplerTypeName(SamplerType::None | SamplerType::Shadow), "samplerShadow");
    EXPECT_EQ(FailureMessage([] { SamplerTypeExtensions::Dimensions(SamplerType::None); }),
              "Invalid sampler type \"None\".");
    // Array is a flag without a base kind, so there is nothing to name. The message shows the
    // value as passed in.
    EXPECT_EQ(FailureMessage([] { SamplerTypeExtensions::ShortTypeName(SamplerType::Array); }),
              "Invalid sampler type \"Array\".");
    // This function says "texture type" in its message, where the others say "sampler type".
    EXPECT_EQ(FailureMessage([] { SamplerTypeExtensions::GlslTextureTypeName(SamplerType::None); }),
              "Invalid texture type \"None\".");
    // 0x106 has no member name, so the message shows it in decimal as 262.
    EXPECT_EQ(FailureMessage([] { SamplerTypeExtensions::GlslSamplerTypeName(static_cast<SamplerType>(0x106)); }),
              "Invalid sampler type \"262\".");
    EXPECT_EQ(FailureMessage([] { SamplerTypeExtensions::GetGlslImageTypeName(SamplerType::None, AggregateType::FP32); }),
              "Invalid sampler type \"None\".");
}

TEST(SamplerTypeTest, ImageNamesTakeAComponentPrefix) {
    // S32 gives the prefix i, U32 gives u and FP32 none. The flags follow as in sampler names,
    // except that Shadow is dropped, as the third case shows.
    EXPECT_EQ(SamplerTypeExtensions::GetGlslImageTypeName(SamplerType::TextureBuffer, AggregateType::S32), "iimageBuffer");
    EXPECT_EQ(SamplerTypeExtensions::GetGlslImageTypeName(SamplerType::Texture2D | SamplerType::Array, AggregateType::U32),
              "uimage2DArray");
    EXPECT_EQ(SamplerTypeExtensions::GetGlslImageTypeName(
                  SamplerType::Texture2D | SamplerType::Multisample | SamplerType::Shadow, AggregateType::FP32),
              "image2DMS");
    EXPECT_EQ(SamplerTypeExtensions::GetGlslImageTypeName(SamplerType::TextureCube, AggregateType::FP32), "imageCube");
}

TEST(TextureFormatTest, GlslFormatsAndComponentTypesFollowTheNames) {
    // Every member: the GLSL word follows from the name, and so does the component type.
    for (int value = 0; value < 40; value++) {
        auto format = static_cast<TextureFormat>(value);
        std::string name = NameOf(format);
        SCOPED_TRACE(name);
        // Normalized and float formats, and Unknown as well, fall into the last branch and read as
        // FP32.
        AggregateType expected = name.ends_with("Uint")   ? AggregateType::U32
                                 : name.ends_with("Sint") ? AggregateType::S32
                                                          : AggregateType::FP32;
        EXPECT_EQ(TextureFormatExtensions::GetComponentType(format), expected);
        EXPECT_EQ(TextureFormatExtensions::Parse(name), format);
        // Value 0 is the one member without a GLSL word, so an empty result for another member
        // means that its word is missing.
        EXPECT_EQ(value == 0, TextureFormatExtensions::ToGlslFormat(format).empty());
    }
    // The loop only shows that a word exists, so its spelling is checked here on a selection:
    // unorm has no suffix, snorm has _snorm, and uint, sint and float end in ui, i and f.
    const std::map<TextureFormat, std::string> words = {
        {TextureFormat::R8Unorm, "r8"},           {TextureFormat::R8Snorm, "r8_snorm"},
        {TextureFormat::R8Uint, "r8ui"},          {TextureFormat::R8Sint, "r8i"},
        {TextureFormat::R16Float, "r16f"},        {TextureFormat::R16G16Unorm, "rg16"},
        {TextureFormat::R32G32Sint, "rg32i"},     {TextureFormat::R8G8B8A8Unorm, "rgba8"},
        {TextureFormat::R16G16B16A16Snorm, "rgba16_snorm"}, {TextureFormat::R32G32B32A32Sint, "rgba32i"},
        {TextureFormat::R10G10B10A2Unorm, "rgb10_a2"}, {TextureFormat::R10G10B10A2Uint, "rgb10_a2ui"},
        {TextureFormat::R11G11B10Float, "r11f_g11f_b10f"},
    };
    for (const auto& [format, word] : words) EXPECT_EQ(TextureFormatExtensions::ToGlslFormat(format), word);
    EXPECT_EQ(TextureFormatExtensions::ToGlslFormat(static_cast<TextureFormat>(40)), "");
    EXPECT_EQ(TextureFormatExtensions::GetComponentType(TextureFormat::R16Float), AggregateType::FP32);
}

TEST(TextureFormatTest, ParseIgnoresCaseAndTakesNumbers) {
    EXPECT_EQ(TextureFormatExtensions::Parse("r32uint"), TextureFormat::R32Uint);
    // Surrounding spaces and letter case do not matter.
    EXPECT_EQ(TextureFormatExtensions::Parse(" R8G8B8A8SNORM "), TextureFormat::R8G8B8A8Snorm);
    EXPECT_EQ(TextureFormatExtensions::Parse("12"), TextureFormat::R32Sint);
    // A number is accepted even when no member has it, so a caller can receive a value outside the
    // enum and has to allow for that. Writing such a value gives the number back, as the last line
    // of this test shows.
    EXPECT_EQ(TextureFormatExtensions::Parse("99"), static_cast<TextureFormat>(99));
    // The whole text must match: the start of a name, an empty text and a number with trailing
    // letters all give no value.
    EXPECT_EQ(TextureFormatExtensions::Parse("r32"), std::nullopt);
    EXPECT_EQ(TextureFormatExtensions::Parse(""), std::nullopt);
    EXPECT_EQ(TextureFormatExtensions::Parse("12x"), std::nullopt);
    EXPECT_EQ(ToString(static_cast<TextureFormat>(99)), "99");
}

TEST(AggregateTypeTest, SizeInBytes) {
    // The size is that of one component times the component count, here 8 * 3. Void stays 0
    // however many components it has, and Bool counts as 4 bytes. The Array flag adds nothing, so
    // the result is the size of one element.
    EXPECT_EQ(Translation::AggregateTypeExtensions::GetSizeInBytes(AggregateType::FP64 | AggregateType::Vector3), 24);
    EXPECT_EQ(Translation::AggregateTypeExtensions::GetSizeInBytes(AggregateType::Void), 0);
    EXPECT_EQ(Translation::AggregateTypeExtensions::GetSizeInBytes(AggregateType::U32 | AggregateType::Array), 4);
    EXPECT_EQ(Translation::AggregateTypeExtensions::GetSizeInBytes(AggregateType::Bool | AggregateType::Vector2), 8);
    EXPECT_EQ(Translation::AggregateTypeExtensions::GetSizeInBytes(AggregateType::FP32 | AggregateType::Vector4), 16);
    EXPECT_EQ(Translation::AggregateTypeExtensions::GetSizeInBytes(AggregateType::Void | AggregateType::Vector4), 0);
}

TEST(BitUtilsTest, DivRoundUp) {
    using Common::BitUtils;
    // Computed as (value + divisor - 1) / divisor: 5 gives 8 / 4 = 2 and 8 gives 11 / 4 = 2. For
    // -5 the sum is -2, and -2 / 4 is 0 in C++.
    EXPECT_EQ(BitUtils::DivRoundUp(0, 4), 0);
    EXPECT_EQ(BitUtils::DivRoundUp(5, 4), 2);
    EXPECT_EQ(BitUtils::DivRoundUp(8, 4), 2);
    EXPECT_EQ(BitUtils::DivRoundUp(-5, 4), 0); // truncates toward zero
    // The sum 2147483647 + 15 does not fit in 32 bits, so it has to be formed in a wider type;
    // 2147483662 / 16 is 134217728.
    EXPECT_EQ(BitUtils::DivRoundUp(INT32_MAX, 16), 134217728); // no wrap near the limit
    // Integer division by zero is undefined in C++, so the divisor has to be tested before
    // dividing.
    EXPECT_THROW(BitUtils::DivRoundUp(1, 0), DivideByZeroException);
}

TEST(SetBindingPairTest, EqualPairsFindTheSameEntry) {
    std::map<SetBindingPair, int> map;
    map[SetBindingPair{0, 3}] = 1;
    map[SetBindingPair{1, 3}] = 2;
    // Writes to the existing entry for (0, 3), so the map keeps two entries and the 1 becomes 5.
    // Sharing a binding number is not enough, as (1, 3) stays separate.
    map[SetBindingPair{0, 3}] = 5;
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(SetBindingPair{0, 3}), 5);
    EXPECT_NE((SetBindingPair{0, 3}), (SetBindingPair{1, 3}));
    // Equal keys must have equal hashes, or lookups in unordered containers would miss entries
    // that are there.
    EXPECT_EQ(std::hash<SetBindingPair>()(SetBindingPair{0, 3}), std::hash<SetBindingPair>()(SetBindingPair{0, 3}));
}
