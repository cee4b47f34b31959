// Pure functions over the shared shader types.
#include <cctype>
#include <charconv>
#include <string>

#include "Common/Failures.h"
#include "Shader/AttributeType.h"
#include "Shader/InputTopology.h"
#include "Shader/OutputTopology.h"
#include "Shader/SamplerType.h"
#include "Shader/TessPatchType.h"
#include "Shader/TessSpacing.h"
#include "Shader/TextureFormat.h"
#include "Shader/Translation/AggregateType.h"

namespace Kestrov::Graphics::Shader {

using Translation::AggregateType;

namespace {

// The message shows the full value, even where the caller matched on a masked part of it. Being
// noreturn, this lets a default branch end a function without a return value.
template <typename E>
[[noreturn]] void ThrowInvalid(const char* what, E value) {
    throw ArgumentException(std::string(what) + "\"" + ToString(value) + "\".");
}

// Strips the bits outside Mask so that a switch can match the bare kind: Texture2D with the Array
// flag gives Texture2D.
SamplerType BaseKind(SamplerType type) { return type & SamplerType::Mask; }

} // namespace

// Sscaled and Uscaled have no case here and throw; AsAggregate is the one that accepts them.
AggregateType AttributeTypeExtensions::Aggregate(AttributeType type) {
    // Keeps the low six bits, so higher bits do not affect the match: Float with 0x40 set still
    // gives FP32.
    switch (static_cast<int>(type) & 0x3F) {
    case static_cast<int>(AttributeType::Float): return AggregateType::FP32;
    case static_cast<int>(AttributeType::Sint): return AggregateType::S32;
    case static_cast<int>(AttributeType::Uint): return AggregateType::U32;
    default: ThrowInvalid("Invalid attribute type ", type);
    }
}

// Does the work of Aggregate and also takes the scaled types. With scaledAsFloat both become FP32;
// without it Sscaled gives S32 and Uscaled gives U32. The flag has no effect on the other types.
AggregateType AttributeTypeExtensions::AsAggregate(AttributeType type, bool scaledAsFloat) {
    switch (static_cast<int>(type) & 0x3F) {
    case static_cast<int>(AttributeType::Float): return AggregateType::FP32;
    case static_cast<int>(AttributeType::Sint): return AggregateType::S32;
    case static_cast<int>(AttributeType::Uint): return AggregateType::U32;
    case static_cast<int>(AttributeType::Sscaled): return scaledAsFloat ? AggregateType::FP32 : AggregateType::S32;
    case static_cast<int>(AttributeType::Uscaled): return scaledAsFloat ? AggregateType::FP32 : AggregateType::U32;
    default: ThrowInvalid("Invalid attribute type ", type);
    }
}

// Gives the GLSL input layout qualifier. A value without a case yields points, which matches the
// count of 1 in the two methods below.
const char* InputTopologyExtensions::GlslString(InputTopology topology) {
    switch (topology) {
    case InputTopology::Lines: return "lines";
    case InputTopology::LinesAdjacency: return "lines_adjacency";
    case InputTopology::Triangles: return "triangles";
    case InputTopology::TrianglesAdjacency: return "triangles_adjacency";
    default: return "points";
    }
}

// Counts the vertices of one input primitive with its neighbours: a line has 2 plus 2 adjacent
// ones, a triangle 3 plus 3. The numbers must agree with the qualifier from GlslString, since GLSL
// sizes the geometry input array by it.
int InputTopologyExtensions::InputVertexCount(InputTopology topology) {
    switch (topology) {
    case InputTopology::Lines: return 2;
    case InputTopology::LinesAdjacency: return 4;
    case InputTopology::Triangles: return 3;
    case InputTopology::TrianglesAdjacency: return 6;
    default: return 1;
    }
}

// Counts the primitive's own vertices, so TrianglesAdjacency gives 3 where InputVertexCount gives
// 6.
int InputTopologyExtensions::InputVertexCountNoAdjacency(InputTopology topology) {
    switch (topology) {
    case InputTopology::Lines:
    case InputTopology::LinesAdjacency: return 2;
    case InputTopology::Triangles:
    case InputTopology::TrianglesAdjacency: return 3;
    default: return 1;
    }
}

// The names are strips because GLSL geometry shaders cannot declare separate lines or triangles as
// output.
const char* OutputTopologyExtensions::GlslString(OutputTopology topology) {
    switch (topology) {
    case OutputTopology::LineStrip: return "line_strip";
    case OutputTopology::TriangleStrip: return "triangle_strip";
    default: return "points";
    }
}

const char* TessPatchTypeExtensions::Glsl(TessPatchType type) {
    switch (type) {
    case TessPatchType::Isolines: return "isolines";
    case TessPatchType::Quads: return "quads";
    default: return "triangles";
    }
}

// The fallback, equal_spacing, is also what GLSL assumes when a shader names no spacing.
const char* TessSpacingExtensions::Glsl(TessSpacing spacing) {
    switch (spacing) {
    case TessSpacing::FractionalEvenSpacing: return "fractional_even_spacing";
    case TessSpacing::FractionalOddSpacing: return "fractional_odd_spacing";
    default: return "equal_spacing";
    }
}

// Counts the coordinates within one layer. The layer index is left out, so Texture2D with Array
// still gives 2, and a cube gives 3 because it is sampled by a direction. None throws.
int SamplerTypeExtensions::Dimensions(SamplerType type) {
    switch (BaseKind(type)) {
    case SamplerType::Texture1D: return 1;
    case SamplerType::TextureBuffer: return 1;
    case SamplerType::Texture2D: return 2;
    case SamplerType::Texture3D: return 3;
    case SamplerType::TextureCube: return 3;
    default: ThrowInvalid("Invalid sampler type ", type);
    }
}

// Builds a compact name from the kind and its flags: Texture2D with Array and Shadow gives 2das.
// Unlike GlslSamplerTypeName, it throws for None.
std::string SamplerTypeExtensions::ShortTypeName(SamplerType type) {
    std::string name;
    switch (BaseKind(type)) {
    case SamplerType::Texture1D: name = "1d"; break;
    case SamplerType::TextureBuffer: name = "b"; break;
    case SamplerType::Texture2D: name = "2d"; break;
    case SamplerType::Texture3D: name = "3d"; break;
    case SamplerType::TextureCube: name = "cube"; break;
    default: ThrowInvalid("Invalid sampler type ", type);
    }
    if (HasFlag(type, SamplerType::Multisample)) name += "ms";
    if (HasFlag(type, SamplerType::Array)) name += "a";
    if (HasFlag(type, SamplerType::Shadow)) name += "s";
    return name;
}

// Names the combined sampler type. None stands for a sampler without a texture and gives sampler,
// or samplerShadow when the Shadow flag is set.
std::string SamplerTypeExtensions::GlslSamplerTypeName(SamplerType type) {
    std::string name;
    switch (BaseKind(type)) {
    case SamplerType::None: name = "sampler"; break;
    case SamplerType::Texture1D: name = "sampler1D"; break;
    case SamplerType::TextureBuffer: name = "samplerBuffer"; break;
    case SamplerType::Texture2D: name = "sampler2D"; break;
    case SamplerType::Texture3D: name = "sampler3D"; break;
    case SamplerType::TextureCube: name = "samplerCube"; break;
    default: ThrowInvalid("Invalid sampler type ", type);
    }
    // GLSL fixes this suffix order, as in sampler2DArrayShadow, so the three tests must not be
    // swapped.
    if (HasFlag(type, SamplerType::Multisample)) name += "MS";
    if (HasFlag(type, SamplerType::Array)) name += "Array";
    if (HasFlag(type, SamplerType::Shadow)) name += "Shadow";
    return name;
}

// Names a texture declared apart from its sampler. Shadow is ignored, because GLSL puts depth
// comparison in the sampler type, and None throws since there is no texture to name.
std::string SamplerTypeExtensions::GlslTextureTypeName(SamplerType type) {
    std::string name;
    switch (BaseKind(type)) {
    case SamplerType::Texture1D: name = "texture1D"; break;
    case SamplerType::TextureBuffer: name = "textureBuffer"; break;
    case SamplerType::Texture2D: name = "texture2D"; break;
    case SamplerType::Texture3D: name = "texture3D"; break;
    case SamplerType::TextureCube: name = "textureCube"; break;
    default: ThrowInvalid("Invalid texture type ", type);
    }
    if (HasFlag(type, SamplerType::Multisample)) name += "MS";
    if (HasFlag(type, SamplerType::Array)) name += "Array";
    return name;
}

// Names a storage image type. The Shadow flag adds nothing, as GLSL has no shadow images.
std::string SamplerTypeExtensions::GetGlslImageTypeName(SamplerType type, AggregateType componentType) {
    std::string name;
    switch (BaseKind(type)) {
    case SamplerType::Texture1D: name = "image1D"; break;
    case SamplerType::TextureBuffer: name = "imageBuffer"; break;
    case SamplerType::Texture2D: name = "image2D"; break;
    case SamplerType::Texture3D: name = "image3D"; break;
    case SamplerType::TextureCube: name = "imageCube"; break;
    default: ThrowInvalid("Invalid sampler type ", type);
    }
    if (HasFlag(type, SamplerType::Multisample)) name += "MS";
    if (HasFlag(type, SamplerType::Array)) name += "Array";
    // GLSL marks integer images by a prefix: Texture2D with Array gives iimage2DArray for S32 and
    // uimage2DArray for U32. The test is for the exact value, so FP32 or a vector type leaves the
    // name unprefixed.
    if (componentType == AggregateType::S32) name = "i" + name;
    else if (componentType == AggregateType::U32) name = "u" + name;
    return name;
}

// Gives the GLSL layout qualifier of an image format. A new format needs its own case here and, if
// it is an integer format, in GetComponentType too.
std::string TextureFormatExtensions::ToGlslFormat(TextureFormat format) {
    switch (format) {
    case TextureFormat::R8Unorm: return "r8";
    case TextureFormat::R8Snorm: return "r8_snorm";
    case TextureFormat::R8Uint: return "r8ui";
    case TextureFormat::R8Sint: return "r8i";
    case TextureFormat::R16Float: return "r16f";
    case TextureFormat::R16Unorm: return "r16";
    case TextureFormat::R16Snorm: return "r16_snorm";
    case TextureFormat::R16Uint: return "r16ui";
    case TextureFormat::R16Sint: return "r16i";
    case TextureFormat::R32Float: return "r32f";
    case TextureFormat::R32Uint: return "r32ui";
    case TextureFormat::R32Sint: return "r32i";
    case TextureFormat::R8G8Unorm: return "rg8";
    case TextureFormat::R8G8Snorm: return "rg8_snorm";
    case TextureFormat::R8G8Uint: return "rg8ui";
    case TextureFormat::R8G8Sint: return "rg8i";
    case TextureFormat::R16G16Float: return "rg16f";
    case TextureFormat::R16G16Unorm: return "rg16";
    case TextureFormat::R16G16Snorm: return "rg16_snorm";
    case TextureFormat::R16G16Uint: return "rg16ui";
    case TextureFormat::R16G16Sint: return "rg16i";
    case TextureFormat::R32G32Float: return "rg32f";
    case TextureFormat::R32G32Uint: return "rg32ui";
    case TextureFormat::R32G32Sint: return "rg32i";
    case TextureFormat::R8G8B8A8Unorm: return "rgba8";
    case TextureFormat::R8G8B8A8Snorm: return "rgba8_snorm";
    case TextureFormat::R8G8B8A8Uint: return "rgba8ui";
    case TextureFormat::R8G8B8A8Sint: return "rgba8i";
    case TextureFormat::R16G16B16A16Float: return "rgba16f";
    case TextureFormat::R16G16B16A16Unorm: return "rgba16";
    case TextureFormat::R16G16B16A16Snorm: return "rgba16_snorm";
    case TextureFormat::R16G16B16A16Uint: return "rgba16ui";
    case TextureFormat::R16G16B16A16Sint: return "rgba16i";
    case TextureFormat::R32G32B32A32Float: return "rgba32f";
    case TextureFormat::R32G32B32A32Uint: return "rgba32ui";
    case TextureFormat::R32G32B32A32Sint: return "rgba32i";
    case TextureFormat::R10G10B10A2Unorm: return "rgb10_a2";
    case TextureFormat::R10G10B10A2Uint: return "rgb10_a2ui";
    case TextureFormat::R11G11B10Float: return "r11f_g11f_b10f";
    default: return "";
    }
}

// Gives the type a shader sees when it reads the format. Unorm and Snorm are stored as integers
// but read as floats, so they fall to the FP32 default together with the Float formats.
AggregateType TextureFormatExtensions::GetComponentType(TextureFormat format) {
    switch (format) {
    case TextureFormat::R8Uint:
    case TextureFormat::R16Uint:
    case TextureFormat::R32Uint:
    case TextureFormat::R8G8Uint:
    case TextureFormat::R16G16Uint:
    case TextureFormat::R32G32Uint:
    case TextureFormat::R8G8B8A8Uint:
    case TextureFormat::R16G16B16A16Uint:
    case TextureFormat::R32G32B32A32Uint:
    case TextureFormat::R10G10B10A2Uint: return AggregateType::U32;
    case TextureFormat::R8Sint:
    case TextureFormat::R16Sint:
    case TextureFormat::R32Sint:
    case TextureFormat::R8G8Sint:
    case TextureFormat::R16G16Sint:
    case TextureFormat::R32G32Sint:
    case TextureFormat::R8G8B8A8Sint:
    case TextureFormat::R16G16B16A16Sint:
    case TextureFormat::R32G32B32A32Sint: return AggregateType::S32;
    default: return AggregateType::FP32;
    }
}

// Accepts a format name in upper or lower case, or its number, with surrounding blanks dropped.
// Names are tried first: r8unorm gives R8Unorm.
std::optional<TextureFormat> TextureFormatExtensions::Parse(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    // R11G11B10Float is taken as the highest value; a member placed after it is not found by name
    // unless this bound moves.
    constexpr int count = static_cast<int>(TextureFormat::R11G11B10Float) + 1;
    for (int value = 0; value < count; value++) {
        // A string_view needs a non-null pointer, so NameOf must have a name for each value below
        // count.
        std::string_view candidate(NameOf(static_cast<TextureFormat>(value)));
        // Equal lengths rule out prefix matches and keep candidate[i] in range below.
        if (candidate.size() != text.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < text.size() && same; i++) {
            same = std::tolower(static_cast<unsigned char>(candidate[i])) ==
                   std::tolower(static_cast<unsigned char>(text[i]));
        }
        if (same) return static_cast<TextureFormat>(value);
    }
    // A number names the format by its value, whether or not a member has it.
    std::string_view digits = text;
    // from_chars does not accept a plus sign, so one is dropped: +12 is read as 12.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must take up the whole text: 12x stops early and a value too big for int sets
    // error, so both give nullopt, as does empty text.
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
        return static_cast<TextureFormat>(value);
    }
    return std::nullopt;
}

// Multiplies the element size by the vector length: FP32 with Vector3 gives 4 * 3 = 12, FP64 with
// Vector4 gives 8 * 4 = 32. This is the tight size, without alignment padding.
int Translation::AggregateTypeExtensions::GetSizeInBytes(AggregateType type) {
    int elementSize;
    switch (type & AggregateType::ElementTypeMask) {
    case AggregateType::Bool:
    case AggregateType::FP32:
    case AggregateType::S32:
    case AggregateType::U32: elementSize = 4; break;
    case AggregateType::FP64: elementSize = 8; break;
    // An element type without a size counts as 0, which the vector length below leaves at 0.
    default: elementSize = 0; break;
    }
    switch (type & AggregateType::ElementCountMask) {
    case AggregateType::Vector2: return elementSize * 2;
    case AggregateType::Vector3: return elementSize * 3;
    case AggregateType::Vector4: return elementSize * 4;
    default: return elementSize;
    }
}

} // namespace Kestrov::Graphics::Shader
