#pragma once
// Textures and storage images for the execution tests: what one image holds (shape, texel format,
// size, levels, samples and its texels), how a shader sees it at a binding (a sampled view with a
// sampler, or a storage view, possibly of another texel format of the same size), and the layout
// of an image's texels in memory. VkComputeRunner creates, fills, binds and reads back the images.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrov::Testing {

enum class TexelFormat {
    Rgba8Unorm,
    Rgba16Float,
    Rgba32Float,
    R32Float,
    R32Uint,
    R32Sint,
    R8Uint,
    R8Sint,
    R16Uint,
    R16Sint,
    Rg32Uint,
    Rgba32Uint,
};

enum class ImageShape {
    D1,
    D1Array,
    D2,
    D3,
    D2Array,
    Cube,
    CubeArray,
    D2Multisample,
};

// One texture or storage image. Data holds all levels tightly packed, level 0 first; a level is
// Depth slices (3D) or layers (every other shape; six per cube) of Height rows of Width texels
// (one row for 1D shapes), and each level halves the width and height (and a 3D image's depth),
// down to 1. A 1D image bound through 2D views (the translation samples 1D textures as 2D ones
// with a y of 0) is made as a 2D image of one row. A multisampled
// texel holds its Samples values one after another. After a run Data holds the image's contents;
// a multisampled image keeps what it had.
struct VkImageData {
    std::string Name;
    ImageShape Shape = ImageShape::D2;
    TexelFormat Format = TexelFormat::Rgba8Unorm;
    uint32_t Width = 1;
    uint32_t Height = 1;
    uint32_t Depth = 1;
    uint32_t Levels = 1;
    uint32_t Samples = 1;
    std::vector<uint8_t> Data;
};

// Normalised coordinates; nearest or linear filtering, of the texels and between the levels
// alike; clamp to edge or repeat; no clamp of the level of detail.
struct VkSamplerState {
    bool Linear = false;
    bool Repeat = false;
};

enum class VkImageUse {
    Sampled, // a combined image and sampler
    Storage,
};

struct VkImageBinding {
    uint32_t Set = 0;
    uint32_t Binding = 0;
    VkImageUse Use = VkImageUse::Sampled;
    size_t Image = 0; // among the run's images
    ImageShape ViewShape = ImageShape::D2;
    // The texels as the shader sees them: the image's own format, or one of the same size (a
    // storage view of an rgba8 image as r32ui).
    TexelFormat ViewFormat = TexelFormat::Rgba8Unorm;
    VkSamplerState Sampler;
};

// The numeric kind of texels: as a view of a format reads them (normalised formats read floats),
// and as a module declares an image's texels.
enum class TexelKind {
    Float,
    Signed,
    Unsigned,
};

size_t TexelBytes(TexelFormat format);
TexelKind KindOf(TexelFormat format);
// The format whose texels have the same bits in the same places as those of format and are of the
// given kind: format itself when it is of that kind, r32f for an r32ui image seen as floats; none
// when no format of the table is.
std::optional<TexelFormat> SameBitsOfKind(TexelFormat format, TexelKind kind);
// The number of layers (1 for a 3D image, whose Depth is its depth).
uint32_t LayerCount(const VkImageData& image);
uint32_t LevelWidth(const VkImageData& image, uint32_t level);
uint32_t LevelHeight(const VkImageData& image, uint32_t level);
// A 3D level's depth; 1 for every other shape.
uint32_t LevelDepth(const VkImageData& image, uint32_t level);
size_t LevelBytes(const VkImageData& image, uint32_t level);
size_t LevelOffset(const VkImageData& image, uint32_t level);
size_t ImageBytes(const VkImageData& image);

// The words of run.json ("rgba8", "rgba16f", "r32ui", "2darray", "cube", ...).
std::optional<TexelFormat> ParseTexelFormat(std::string_view text);
std::optional<ImageShape> ParseImageShape(std::string_view text);
std::string ToString(TexelFormat format);
std::string ToString(ImageShape shape);
// A translator's format name as the result file writes it ("R32Uint"); none for "Unknown" and
// for formats that no test image has.
std::optional<TexelFormat> TexelFormatOfTextureFormat(std::string_view name);
// The view shape of a translator's sampler type (the result file's "type"); none for shapes
// that no test image has.
std::optional<ImageShape> ImageShapeOfSamplerType(int type);

} // namespace Kestrov::Testing
