/*
 * Turns plain descriptions of images and bindings into Vulkan images, views and samplers, and
 * moves texels between host memory and those images around a run. Two lookup tables drive the
 * parsing, size arithmetic and Vulkan enums, and the level helpers fix one packed layout that the
 * size check, the staging buffers and the copy regions share. The constructor checks sizes,
 * creates the images, and either stages their texels or fills them through a compute dispatch. The
 * caller then writes descriptors, records uploads, its own work and downloads, waits for the
 * queue, and calls ReadBack. Single-sampled images use one staging buffer in both directions, so
 * nothing but the recorded order separates input from output.
 */
#include "common/VkImageResources.h"

#include "common/GlslRun.h"
#include "common/LeakCheck.h"
#include "common/VkContext.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace Kestrov::Testing {

namespace {

// One texel format under its different names. A format without a row makes RowOf throw, so a new
// TexelFormat needs a row here before anything else can use it.
struct FormatRow {
    TexelFormat Format;
    // Also pasted into the fill shader as the GLSL image format qualifier, so it has to stay valid
    // GLSL for formats that can be multisampled.
    const char* Word;       // run.json
    const char* Translator; // the translator's format name
    VkFormat Vulkan;
    // Size of one texel in host memory. Buffer sizes and level offsets come from it, so it must
    // equal the texel size of the Vulkan format or copies would read shifted data.
    size_t Bytes;
    // The component type a shader sees; normalised formats count as Float because they are read as
    // floats.
    TexelKind Kind;
};

// Short forms for the Kind column of the table below.
constexpr TexelKind F = TexelKind::Float;
constexpr TexelKind S = TexelKind::Signed;
constexpr TexelKind U = TexelKind::Unsigned;

// Searched linearly by enum, by Word and by Translator, so each of these must stay unique or the
// later row could not be reached.
const FormatRow FormatRows[] = {
    {TexelFormat::Rgba8Unorm, "rgba8", "R8G8B8A8Unorm", VK_FORMAT_R8G8B8A8_UNORM, 4, F},
    {TexelFormat::Rgba16Float, "rgba16f", "R16G16B16A16Float", VK_FORMAT_R16G16B16A16_SFLOAT, 8, F},
    {TexelFormat::Rgba32Float, "rgba32f", "R32G32B32A32Float", VK_FORMAT_R32G32B32A32_SFLOAT, 16, F},
    {TexelFormat::R32Float, "r32f", "R32Float", VK_FORMAT_R32_SFLOAT, 4, F},
    {TexelFormat::R32Uint, "r32ui", "R32Uint", VK_FORMAT_R32_UINT, 4, U},
    {TexelFormat::R32Sint, "r32i", "R32Sint", VK_FORMAT_R32_SINT, 4, S},
    {TexelFormat::R8Uint, "r8ui", "R8Uint", VK_FORMAT_R8_UINT, 1, U},
    {TexelFormat::R8Sint, "r8i", "R8Sint", VK_FORMAT_R8_SINT, 1, S},
    {TexelFormat::R16Uint, "r16ui", "R16Uint", VK_FORMAT_R16_UINT, 2, U},
    {TexelFormat::R16Sint, "r16i", "R16Sint", VK_FORMAT_R16_SINT, 2, S},
    {TexelFormat::Rg32Uint, "rg32ui", "R32G32Uint", VK_FORMAT_R32G32_UINT, 8, U},
    {TexelFormat::Rgba32Uint, "rgba32ui", "R32G32B32A32Uint", VK_FORMAT_R32G32B32A32_UINT, 16, U},
};

// Formats of the table whose texels have the same bits in the same places: 32-bit components,
// which a view of another kind reads and writes unchanged. (A normalised or 16-bit float view of
// an 8- or 16-bit integer image would convert the values.)
const std::vector<TexelFormat> SameBits[] = {
    {TexelFormat::R32Float, TexelFormat::R32Uint, TexelFormat::R32Sint},
    {TexelFormat::Rgba32Float, TexelFormat::Rgba32Uint},
};

// Finds the row by comparing the enum rather than indexing with it, so the table order need not
// follow the enum order.
const FormatRow& RowOf(TexelFormat format) {
    for (const FormatRow& row : FormatRows) {
        if (row.Format == format) return row;
    }
    // Reached only for an enum value without a row; the text parsers return an empty optional
    // instead.
    throw std::runtime_error("unknown texel format");
}

// One image shape with its text name, the type of image it is created as and the type of view that
// looks at it.
struct ShapeRow {
    ImageShape Shape;
    const char* Word;
    VkImageType Type;
    VkImageViewType View;
};

// Cubes are created as 2D images because Vulkan has no cube image type; only the view differs. The
// multisampled shape likewise has a plain 2D view, its sample count coming from the image.
const ShapeRow ShapeRows[] = {
    {ImageShape::D1, "1d", VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D},
    {ImageShape::D1Array, "1darray", VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
    {ImageShape::D2, "2d", VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D},
    {ImageShape::D3, "3d", VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D},
    {ImageShape::D2Array, "2darray", VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY},
    {ImageShape::Cube, "cube", VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE},
    {ImageShape::CubeArray, "cubearray", VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY},
    {ImageShape::D2Multisample, "2dms", VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D},
};

// The shape counterpart of the format lookup above, with the same rule that a missing row throws.
const ShapeRow& RowOf(ImageShape shape) {
    for (const ShapeRow& row : ShapeRows) {
        if (row.Shape == shape) return row;
    }
    throw std::runtime_error("unknown image shape");
}

// A host-visible buffer, mapped for its lifetime.
struct HostBuffer {
    // Kept so that Release needs no context. It stays null until Make runs, and Release then makes
    // no Vulkan call because the other handles are null too.
    VkDevice Device = VK_NULL_HANDLE;
    VkBuffer Buffer = VK_NULL_HANDLE;
    VkDeviceMemory Memory = VK_NULL_HANDLE;
    // Doubles as the sign that the memory is mapped. Nothing here flushes or invalidates the
    // range, so the memory chosen through HostMemory has to be coherent.
    void* Mapped = nullptr;

    // Creates, binds and maps in that order, storing each handle as soon as it exists, so that
    // Release can clean up after a failure part way. Calling it twice without Release would lose
    // the first buffer.
    void Make(const VkImageContext& context, VkDeviceSize size, VkBufferUsageFlags usage) {
        Device = context.Device;
        // Vulkan forbids buffers of size zero, so small requests are raised to 16 bytes; a request
        // for 4 bytes gets 16, one for 64 stays 64.
        Buffer = NewBuffer(Device, std::max<VkDeviceSize>(size, 16), usage);
        Memory = BindNewMemory(Device, *context.Memory, Buffer, HostMemory);
        CheckVk(vkMapMemory(Device, Memory, 0, VK_WHOLE_SIZE, 0, &Mapped), "vkMapMemory");
    }
    // Has to be called by the owner, since the struct has no destructor. The GPU must be done with
    // the buffer by then. The handles are cleared so that a second call does nothing.
    void Release() {
        if (Mapped != nullptr) vkUnmapMemory(Device, Memory);
        if (Buffer != VK_NULL_HANDLE) vkDestroyBuffer(Device, Buffer, HarnessAllocator());
        if (Memory != VK_NULL_HANDLE) vkFreeMemory(Device, Memory, HarnessAllocator());
        Buffer = VK_NULL_HANDLE;
        Memory = VK_NULL_HANDLE;
        Mapped = nullptr;
    }
};

// The whole image: base level and base layer stay zero from the initialiser, and the counts cover
// all levels and layers. Callers that need a single layer narrow the result.
VkImageSubresourceRange AllOf(const VkImageData& image) {
    VkImageSubresourceRange range{};
    range.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    range.levelCount = image.Levels;
    range.layerCount = LayerCount(image);
    return range;
}

// Records a barrier that changes the layout and also orders memory access. With equal layouts it
// does only the latter, which is how writes are made visible without moving the image.
void Transition(VkCommandBuffer commands, VkImage image, const VkImageSubresourceRange& range, VkImageLayout from,
                VkImageLayout to, VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                VkPipelineStageFlags dstStage) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    // No ownership transfer between queue families takes place.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = range;
    vkCmdPipelineBarrier(commands, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Builds one copy region per level, used for uploads and downloads alike, so texels come back at
// the offsets they left from. Each region covers all layers of its level.
std::vector<VkBufferImageCopy> LevelCopies(const VkImageData& image) {
    std::vector<VkBufferImageCopy> copies;
    for (uint32_t level = 0; level < image.Levels; level++) {
        VkBufferImageCopy copy{};
        // Row length and image height are left zero, which Vulkan takes as tightly packed rows,
        // matching the arithmetic of LevelBytes.
        copy.bufferOffset = LevelOffset(image, level);
        copy.imageSubresource.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        copy.imageSubresource.mipLevel = level;
        copy.imageSubresource.layerCount = LayerCount(image);
        copy.imageExtent = {LevelWidth(image, level), LevelHeight(image, level), LevelDepth(image, level)};
        copies.push_back(copy);
    }
    return copies;
}

// Decodes an 8-bit normalised component: 0 gives 0.0, 51 gives 0.2 and 255 gives 1.0.
float UnitOf(uint8_t value) {
    return static_cast<float>(value) / 255.0f;
}

// The samples of a multisampled image as four floats each, as the fill shader stores them.
std::vector<float> SampleValues(const VkImageData& image) {
    size_t count = size_t(image.Width) * image.Height * image.Samples;
    // Four floats per sample regardless of the source format, since the shader reads an array of
    // vec4. Components that the format lacks stay zero.
    std::vector<float> values(count * 4, 0.0f);
    size_t bytes = TexelBytes(image.Format);
    // Guards the reads below, which step through Data by texel size without further checks.
    if (image.Data.size() < count * bytes) throw std::runtime_error(image.Name + ": too few texels");
    for (size_t i = 0; i < count; i++) {
        const uint8_t* texel = image.Data.data() + i * bytes;
        float* out = values.data() + i * 4;
        switch (image.Format) {
        case TexelFormat::Rgba8Unorm:
            for (int c = 0; c < 4; c++) out[c] = UnitOf(texel[c]);
            break;
        case TexelFormat::Rgba32Float: std::memcpy(out, texel, 16); break;
        case TexelFormat::R32Float:
            std::memcpy(out, texel, 4);
            // A one-component texel is widened to (r, 0, 0, 1). The store into an r32f image keeps
            // only the first component.
            out[3] = 1.0f;
            break;
        default: throw std::runtime_error(image.Name + ": a multisampled image is rgba8, rgba32f or r32f");
        }
    }
    return values;
}

// Stores the samples of the data buffer into the multisampled image, one invocation per sample.
std::string FillShader(TexelFormat format) {
    // Braces are doubled because fmt treats single ones as placeholders; the only placeholder is
    // the format qualifier. The shader relies on one invocation per group, so the number of groups
    // equals width, height and samples. The samples of a pixel are adjacent: with width 4 and 4
    // samples, sample 2 of pixel (1, 1) is read from (1 * 4 + 1) * 4 + 2 = 22.
    return fmt::format(R"(#version 450
layout(local_size_x = 1) in;
layout(binding = 0, {}) uniform writeonly image2DMS target;
layout(std430, binding = 1) readonly buffer Samples {{ vec4 values[]; }};
void main() {{
    ivec3 id = ivec3(gl_GlobalInvocationID);
    ivec3 count = ivec3(gl_NumWorkGroups);
    imageStore(target, id.xy, id.z, values[(id.y * count.x + id.x) * count.z + id.z]);
}}
)",
                       RowOf(format).Word);
}

} // namespace

// Bytes of one texel, or of one sample in a multisampled image. Throws for a format outside the
// table.
size_t TexelBytes(TexelFormat format) {
    return RowOf(format).Bytes;
}

// Tells which component type a shader must declare to read the format directly.
TexelKind KindOf(TexelFormat format) {
    return RowOf(format).Kind;
}

// Finds a format through which a shader of the given kind can view the image without changing its
// bits. R32Float asked for Unsigned gives R32Uint; Rgba32Float asked for Signed gives nothing,
// because its group has no signed member.
std::optional<TexelFormat> SameBitsOfKind(TexelFormat format, TexelKind kind) {
    // A format that already has the kind is returned first, which also covers formats in no group,
    // such as R8Uint asked for Unsigned.
    if (KindOf(format) == kind) return format;
    for (const auto& group : SameBits) {
        if (std::find(group.begin(), group.end(), format) == group.end()) continue;
        for (TexelFormat other : group) {
            if (KindOf(other) == kind) return other;
        }
    }
    return std::nullopt;
}

// Depth has two meanings: slices for a 3D image, array layers for the other shapes. A cube
// therefore needs a Depth of 6, one layer per face, and a plain 2D image a Depth of 1.
uint32_t LayerCount(const VkImageData& image) {
    return image.Shape == ImageShape::D3 ? 1 : image.Depth;
}

// Each level halves the size, rounding down but never below one texel: a width of 5 gives 5, 2, 1,
// 1.
uint32_t LevelWidth(const VkImageData& image, uint32_t level) {
    return std::max(1u, image.Width >> level);
}

uint32_t LevelHeight(const VkImageData& image, uint32_t level) {
    return std::max(1u, image.Height >> level);
}

// Only 3D images shrink in depth from level to level. Array layers keep their number and are
// counted by LayerCount, so the product of the two never counts Depth twice.
uint32_t LevelDepth(const VkImageData& image, uint32_t level) {
    return image.Shape == ImageShape::D3 ? std::max(1u, image.Depth >> level) : 1;
}

// Size of one level with all its layers, slices and samples. The first factor is widened to size_t
// so that the multiplication does not overflow 32 bits.
size_t LevelBytes(const VkImageData& image, uint32_t level) {
    return size_t(LevelWidth(image, level)) * LevelHeight(image, level) * LevelDepth(image, level) * LayerCount(image) *
           image.Samples * TexelBytes(image.Format);
}

// Levels lie one after another, largest first and without padding. For a 4x4 rgba8 image, level 0
// takes 64 bytes, so level 1 starts at 64.
size_t LevelOffset(const VkImageData& image, uint32_t level) {
    size_t offset = 0;
    for (uint32_t l = 0; l < level; l++) offset += LevelBytes(image, l);
    return offset;
}

// The offset just past the last level is the total size: 64 + 16 = 80 bytes for a 4x4 rgba8 image
// with two levels.
size_t ImageBytes(const VkImageData& image) {
    return LevelOffset(image, image.Levels);
}

// The match is exact and case-sensitive; unknown text gives an empty result so that the caller can
// report it.
std::optional<TexelFormat> ParseTexelFormat(std::string_view text) {
    for (const FormatRow& row : FormatRows) {
        if (text == row.Word) return row.Format;
    }
    return std::nullopt;
}

// Inverse of ToString for shapes, with the same exact matching as the format parser.
std::optional<ImageShape> ParseImageShape(std::string_view text) {
    for (const ShapeRow& row : ShapeRows) {
        if (text == row.Word) return row.Shape;
    }
    return std::nullopt;
}

// Returns the Word column, so the result can be parsed back by ParseTexelFormat.
std::string ToString(TexelFormat format) {
    return RowOf(format).Word;
}

std::string ToString(ImageShape shape) {
    return RowOf(shape).Word;
}

// Matches the Translator column instead of Word, so "R32Float" is found here and "r32f" is not.
std::optional<TexelFormat> TexelFormatOfTextureFormat(std::string_view name) {
    for (const FormatRow& row : FormatRows) {
        if (name == row.Translator) return row.Format;
    }
    return std::nullopt;
}

// Splits the number into a base in its low byte and two flag bits, and ignores the other bits. For
// example 0x103 has base 3 with the array flag and gives D2Array, 0x203 gives D2Multisample, and
// 0x303 gives nothing.
std::optional<ImageShape> ImageShapeOfSamplerType(int type) {
    constexpr int Array = 0x100;
    constexpr int Multisample = 0x200;
    int base = type & 0xFF;
    bool array = (type & Array) != 0;
    bool multisample = (type & Multisample) != 0;
    if (base == 3 && multisample && !array) return ImageShape::D2Multisample;
    // The one supported multisampled combination has already returned, so the flag cannot be
    // silently dropped by the switch below.
    if (multisample) return std::nullopt;
    switch (base) {
    case 1: return array ? ImageShape::D1Array : ImageShape::D1;
    case 3: return array ? ImageShape::D2Array : ImageShape::D2;
    // The optional is spelled out because nullopt and a bare enumerator have no common type for
    // the conditional. There are no 3D arrays.
    case 4: return array ? std::nullopt : std::optional<ImageShape>(ImageShape::D3);
    case 5: return array ? ImageShape::CubeArray : ImageShape::Cube;
    default: return std::nullopt;
    }
}

// What is owned for one entry of the caller's span, at the same index. Release frees it; the
// struct itself has no destructor.
struct VkImageResources::Image {
    VkImage Handle = VK_NULL_HANDLE;
    VkDeviceMemory Memory = VK_NULL_HANDLE;
    // Holds the texels to upload and later receives the downloaded ones. Stays empty for
    // multisampled images.
    HostBuffer Staging;
};

namespace {

// One compute dispatch that stores the samples of a multisampled image, waited for.
void FillMultisampled(const VkImageContext& context, const VkImageData& data, VkImage image) {
    // Owns the temporary objects so that they are destroyed on return and also when one of the
    // calls below throws.
    struct Objects {
        explicit Objects(VkDevice device) : Device(device) {}
        VkDevice Device;
        VkImageView View = VK_NULL_HANDLE;
        VkShaderModule Shader = VK_NULL_HANDLE;
        VkDescriptorSetLayout SetLayout = VK_NULL_HANDLE;
        VkPipelineLayout PipelineLayout = VK_NULL_HANDLE;
        VkPipeline Pipeline = VK_NULL_HANDLE;
        VkDescriptorPool Pool = VK_NULL_HANDLE;
        HostBuffer Values;
        // Runs after the commands have been waited for, since the GPU must not be using these
        // objects. The descriptor set has no call of its own because it is freed with its pool.
        ~Objects() {
            if (Pool != VK_NULL_HANDLE) vkDestroyDescriptorPool(Device, Pool, HarnessAllocator());
            if (Pipeline != VK_NULL_HANDLE) vkDestroyPipeline(Device, Pipeline, HarnessAllocator());
            if (PipelineLayout != VK_NULL_HANDLE) vkDestroyPipelineLayout(Device, PipelineLayout, HarnessAllocator());
            if (SetLayout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(Device, SetLayout, HarnessAllocator());
            if (Shader != VK_NULL_HANDLE) vkDestroyShaderModule(Device, Shader, HarnessAllocator());
            if (View != VK_NULL_HANDLE) vkDestroyImageView(Device, View, HarnessAllocator());
            Values.Release();
        }
    } o(context.Device);

    std::vector<float> values = SampleValues(data);
    // The buffer has to outlive the dispatch, as the shader reads the samples straight from this
    // mapped memory.
    o.Values.Make(context, values.size() * sizeof(float), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    std::memcpy(o.Values.Mapped, values.data(), values.size() * sizeof(float));

    VkImageViewCreateInfo viewInfo{};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = RowOf(data.Format).Vulkan;
    viewInfo.subresourceRange = AllOf(data);
    CheckVk(vkCreateImageView(context.Device, &viewInfo, HarnessAllocator(), &o.View), "vkCreateImageView");

    // The fill shader's storage image sits where the GLSL compiler moves storage images to.
    std::vector<uint8_t> module = CompileGlslSource(FillShader(data.Format));
    // The module arrives as bytes, while Vulkan wants 32-bit words; copying into a vector of words
    // gives the alignment that pCode needs.
    std::vector<uint32_t> words(module.size() / 4);
    std::memcpy(words.data(), module.data(), words.size() * 4);
    VkShaderModuleCreateInfo shaderInfo{};
    shaderInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    shaderInfo.codeSize = words.size() * 4;
    shaderInfo.pCode = words.data();
    CheckVk(vkCreateShaderModule(context.Device, &shaderInfo, HarnessAllocator(), &o.Shader), "vkCreateShaderModule");

    VkDescriptorSetLayoutBinding layoutBindings[2]{};
    // The shader source says binding 0, but the compiled module has the image at the shifted
    // number. The layout here and the descriptor write below must both use it.
    layoutBindings[0].binding = StorageImageBindingShift;
    layoutBindings[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    layoutBindings[0].descriptorCount = 1;
    layoutBindings[0].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    // The sample buffer keeps the number written in the shader.
    layoutBindings[1].binding = 1;
    layoutBindings[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    layoutBindings[1].descriptorCount = 1;
    layoutBindings[1].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    VkDescriptorSetLayoutCreateInfo setLayoutInfo{};
    setLayoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    setLayoutInfo.bindingCount = 2;
    setLayoutInfo.pBindings = layoutBindings;
    CheckVk(vkCreateDescriptorSetLayout(context.Device, &setLayoutInfo, HarnessAllocator(), &o.SetLayout),
          "vkCreateDescriptorSetLayout");
    VkPipelineLayoutCreateInfo pipelineLayoutInfo{};
    pipelineLayoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pipelineLayoutInfo.setLayoutCount = 1;
    pipelineLayoutInfo.pSetLayouts = &o.SetLayout;
    CheckVk(vkCreatePipelineLayout(context.Device, &pipelineLayoutInfo, HarnessAllocator(), &o.PipelineLayout),
          "vkCreatePipelineLayout");
    VkComputePipelineCreateInfo pipelineInfo{};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = o.Shader;
    pipelineInfo.stage.pName = "main";
    pipelineInfo.layout = o.PipelineLayout;
    CheckVk(vkCreateComputePipelines(context.Device, VK_NULL_HANDLE, 1, &pipelineInfo, HarnessAllocator(), &o.Pipeline),
          "vkCreateComputePipelines");

    VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 2;
    poolInfo.pPoolSizes = sizes;
    CheckVk(vkCreateDescriptorPool(context.Device, &poolInfo, HarnessAllocator(), &o.Pool), "vkCreateDescriptorPool");
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkDescriptorSetAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocateInfo.descriptorPool = o.Pool;
    allocateInfo.descriptorSetCount = 1;
    allocateInfo.pSetLayouts = &o.SetLayout;
    CheckVk(vkAllocateDescriptorSets(context.Device, &allocateInfo, &set), "vkAllocateDescriptorSets");
    // No sampler is needed for a storage image. The layout has to match the one the barrier below
    // puts the image in before the dispatch.
    VkDescriptorImageInfo imageInfo{VK_NULL_HANDLE, o.View, VK_IMAGE_LAYOUT_GENERAL};
    VkDescriptorBufferInfo bufferInfo{o.Values.Buffer, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet writes[2]{};
    writes[0].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[0].dstSet = set;
    writes[0].dstBinding = StorageImageBindingShift;
    writes[0].descriptorCount = 1;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[0].pImageInfo = &imageInfo;
    writes[1].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[1].dstSet = set;
    writes[1].dstBinding = 1;
    writes[1].descriptorCount = 1;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[1].pBufferInfo = &bufferInfo;
    vkUpdateDescriptorSets(context.Device, 2, writes, 0, nullptr);

    OneTimeCommands recording(context.Device, context.CommandPool);
    VkCommandBuffer commands = recording.Buffer();
    // The old contents may be dropped, as each sample is about to be written. Starting from the
    // undefined layout needs no earlier access to wait for.
    Transition(commands, image, AllOf(data), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
               VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, o.Pipeline);
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, o.PipelineLayout, 0, 1, &set, 0, nullptr);
    // One group per sample: a 4x4 image with 4 samples runs 4 * 4 * 4 = 64 invocations. The shader
    // reads these three counts back as its dimensions, so they cannot be rounded or batched
    // without changing it.
    vkCmdDispatch(commands, data.Width, data.Height, data.Samples);
    // Keeps the general layout and makes the stored samples visible to later compute work on the
    // queue. RecordUploads skips these images and relies on this state.
    Transition(commands, image, AllOf(data), VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
               VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
               VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    // Waiting is required here, because the pipeline, view and buffer are destroyed as soon as the
    // function returns.
    recording.SubmitAndWait(context.Queue);
}

bool Is1D(ImageShape shape) {
    return shape == ImageShape::D1 || shape == ImageShape::D1Array;
}

// Cube views are only allowed on images created with the cube-compatible flag, which the
// constructor sets from this.
bool IsCube(ImageShape shape) {
    return shape == ImageShape::Cube || shape == ImageShape::CubeArray;
}

// Whether a view of the shape can look at the image.
bool ViewFits(const VkImageData& image, ImageShape view) {
    // The pairs are not symmetric: a 2D image may be seen as a 2D array, but a cube cannot be seen
    // through a plain 2D view here.
    switch (image.Shape) {
    case ImageShape::D1:
    case ImageShape::D1Array:
        // 2D views are accepted because the constructor then creates the 1D image as a 2D one. It
        // rejects a mixture of 1D and 2D views before this check is reached.
        return view == ImageShape::D1 || view == ImageShape::D1Array || view == ImageShape::D2 ||
               view == ImageShape::D2Array;
    case ImageShape::D2: return view == ImageShape::D2 || view == ImageShape::D2Array;
    case ImageShape::D2Array: return view == ImageShape::D2 || view == ImageShape::D2Array;
    case ImageShape::Cube:
    // A cube may also be viewed as an array of its faces, but Cube and CubeArray do not stand in
    // for each other.
    case ImageShape::CubeArray: return view == image.Shape || view == ImageShape::D2Array;
    // 3D and multisampled images can be seen only as what they are.
    default: return view == image.Shape;
    }
}

} // namespace

// Works in two passes, images first and then bindings, because an image's creation flags depend on
// the bindings that refer to it. The bindings are copied, but the images are only referenced, so
// the caller's image array must stay alive and in place until this object is no longer used.
VkImageResources::VkImageResources(const VkImageContext& context, std::span<VkImageData> images,
                                   std::span<const VkImageBinding> bindings)
    : context_(context), data_(images), bindings_(bindings.begin(), bindings.end()) {
    // Sized up front so that each handle has its slot before creation and Release can find it if a
    // later step throws.
    images_.resize(images.size());
    try {
        for (size_t i = 0; i < images.size(); i++) {
            const VkImageData& data = images[i];
            // The size must match exactly, not just suffice: the same number of bytes is copied
            // into the staging buffer and back out.
            if (data.Data.size() != ImageBytes(data)) {
                throw std::runtime_error(fmt::format("{}: {} bytes of texels, its shape needs {}", data.Name,
                                                     data.Data.size(), ImageBytes(data)));
            }
            if (Is1D(data.Shape) && data.Height != 1) throw std::runtime_error(data.Name + ": a 1D image has one row");
            bool multisample = data.Shape == ImageShape::D2Multisample;
            bool mutableFormat = false;
            // Multisampled images need storage usage even without a storage binding, because the
            // fill shader writes them that way.
            bool storage = multisample;
            bool viewedAs1D = false;
            bool viewedAs2D = false;
            for (const VkImageBinding& binding : bindings) {
                // An index beyond the images matches nothing in this pass and is rejected in the
                // next one.
                if (binding.Image != i) continue;
                // A view in another format is only allowed if the image was created with the
                // mutable-format flag.
                if (binding.ViewFormat != data.Format) mutableFormat = true;
                if (binding.Use == VkImageUse::Storage) storage = true;
                (Is1D(binding.ViewShape) ? viewedAs1D : viewedAs2D) = true;
            }
            // The translation samples 1D textures as 2D ones (with a y of 0), as the host makes
            // them: a 1D image seen through 2D views is made as a 2D image of one row.
            if (Is1D(data.Shape) && viewedAs1D && viewedAs2D) {
                // The image has a single type, and neither choice would serve both kinds of view.
                throw std::runtime_error(data.Name + ": a 1D image seen through both 1D and 2D views");
            }
            VkImageType type = Is1D(data.Shape) && viewedAs2D ? VK_IMAGE_TYPE_2D : RowOf(data.Shape).Type;
            VkImageCreateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
            info.flags = (IsCube(data.Shape) ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0) |
                         (mutableFormat ? VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT : 0);
            info.imageType = type;
            info.format = RowOf(data.Format).Vulkan;
            // For layered shapes the depth is 1 and Depth goes into arrayLayers: a 2D array with
            // Depth 6 has extent depth 1 and 6 layers.
            info.extent = {data.Width, data.Height, data.Shape == ImageShape::D3 ? data.Depth : 1};
            info.mipLevels = data.Levels;
            info.arrayLayers = LayerCount(data);
            // The cast works because Vulkan's sample bits have the value of their count, 4 samples
            // being bit value 4. Samples must therefore be a power of two, and 1 for ordinary
            // images.
            info.samples = static_cast<VkSampleCountFlagBits>(data.Samples);
            info.tiling = VK_IMAGE_TILING_OPTIMAL;
            info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                         (storage ? VK_IMAGE_USAGE_STORAGE_BIT : 0);
            info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
            info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            CheckVk(vkCreateImage(context.Device, &info, HarnessAllocator(), &images_[i].Handle), "vkCreateImage");
            // Passes no memory properties, as the host never maps the image itself and goes
            // through the staging buffer.
            images_[i].Memory = BindNewMemory(context.Device, *context.Memory, images_[i].Handle, 0);
            if (multisample) {
                FillMultisampled(context, data, images_[i].Handle);
            } else {
                // Both transfer directions are requested because downloads land in the same
                // buffer.
                images_[i].Staging.Make(context, ImageBytes(data),
                                        VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
                std::memcpy(images_[i].Staging.Mapped, data.Data.data(), data.Data.size());
            }
        }

        // Adds exactly one entry per binding to views_ and samplers_, so WriteDescriptors can use
        // the binding's index for all three lists.
        for (const VkImageBinding& binding : bindings) {
            if (binding.Image >= images.size()) throw std::runtime_error("an image binding names no image");
            const VkImageData& data = images[binding.Image];
            if (!ViewFits(data, binding.ViewShape)) {
                throw std::runtime_error(fmt::format("binding {}: a {} view of the {} image {}", binding.Binding,
                                                     ToString(binding.ViewShape), ToString(data.Shape), data.Name));
            }
            // Only the texel size is compared, as Vulkan treats these uncompressed formats of
            // equal size as compatible. An rg32ui view of an rgba16f image passes with 8 bytes
            // each; an r32f view of it does not.
            if (TexelBytes(binding.ViewFormat) != TexelBytes(data.Format)) {
                throw std::runtime_error(fmt::format("binding {}: an {} view of the {} image {}", binding.Binding,
                                                     ToString(binding.ViewFormat), ToString(data.Format), data.Name));
            }
            VkImageViewCreateInfo viewInfo{};
            viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
            viewInfo.image = images_[binding.Image].Handle;
            viewInfo.viewType = RowOf(binding.ViewShape).View;
            viewInfo.format = RowOf(binding.ViewFormat).Vulkan;
            viewInfo.subresourceRange = AllOf(data);
            // Views that are not arrays may cover one layer only, so they see layer 0 of an array
            // image. Cube, 3D and array views keep the full range.
            if (binding.ViewShape == ImageShape::D2 || binding.ViewShape == ImageShape::D1) {
                viewInfo.subresourceRange.layerCount = 1;
            }
            VkImageView view = VK_NULL_HANDLE;
            CheckVk(vkCreateImageView(context.Device, &viewInfo, HarnessAllocator(), &view), "vkCreateImageView");
            views_.push_back(view);

            // Stays null for storage bindings but is still pushed below, which keeps the indices
            // aligned.
            VkSampler sampler = VK_NULL_HANDLE;
            if (binding.Use == VkImageUse::Sampled) {
                VkFilter filter = binding.Sampler.Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
                VkSamplerAddressMode address =
                    binding.Sampler.Repeat ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
                VkSamplerCreateInfo samplerInfo{};
                samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
                samplerInfo.magFilter = filter;
                samplerInfo.minFilter = filter;
                // Linear also blends between levels, so a fractional level of detail mixes two of
                // them.
                samplerInfo.mipmapMode =
                    binding.Sampler.Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
                samplerInfo.addressModeU = address;
                samplerInfo.addressModeV = address;
                samplerInfo.addressModeW = address;
                samplerInfo.minLod = 0.0f;
                // No upper limit, so the view's own level count decides how far down sampling can
                // go.
                samplerInfo.maxLod = VK_LOD_CLAMP_NONE;
                CheckVk(vkCreateSampler(context.Device, &samplerInfo, HarnessAllocator(), &sampler), "vkCreateSampler");
            }
            samplers_.push_back(sampler);
        }
    } catch (...) {
        // A constructor that throws does not get its destructor run, so whatever has been made so
        // far is freed here.
        Release();
        throw;
    }
}

VkImageResources::~VkImageResources() {
    Release();
}

// Serves both the destructor and a failed constructor, so it has to cope with null handles and
// partly filled lists. The device must have finished the recorded work.
void VkImageResources::Release() {
    VkDevice device = context_.Device;
    for (VkSampler& sampler : samplers_) {
        if (sampler != VK_NULL_HANDLE) vkDestroySampler(device, sampler, HarnessAllocator());
        sampler = VK_NULL_HANDLE;
    }
    // Views go before the images they refer to.
    for (VkImageView& view : views_) {
        if (view != VK_NULL_HANDLE) vkDestroyImageView(device, view, HarnessAllocator());
        view = VK_NULL_HANDLE;
    }
    for (Image& image : images_) {
        image.Staging.Release();
        // The image is destroyed before the memory bound to it is freed.
        if (image.Handle != VK_NULL_HANDLE) vkDestroyImage(device, image.Handle, HarnessAllocator());
        if (image.Memory != VK_NULL_HANDLE) vkFreeMemory(device, image.Memory, HarnessAllocator());
        image.Handle = VK_NULL_HANDLE;
        image.Memory = VK_NULL_HANDLE;
    }
}

// One more than the highest set number, or 0 without bindings. Gaps count: bindings in sets 0 and
// 3 give 4, so that sets can be indexed by number.
uint32_t VkImageResources::SetCount() const {
    uint32_t count = 0;
    for (const VkImageBinding& binding : bindings_) count = std::max(count, binding.Set + 1);
    return count;
}

// Appends to what the map already holds, so buffers and images can share a set as long as their
// binding numbers differ.
void VkImageResources::AddLayoutBindings(
    std::map<uint32_t, std::vector<VkDescriptorSetLayoutBinding>>& bindingsBySet) const {
    for (const VkImageBinding& binding : bindings_) {
        VkDescriptorSetLayoutBinding layout{};
        layout.binding = binding.Binding;
        // The choice of descriptor type must agree with AddPoolSizes and WriteDescriptors, which
        // make the same test.
        layout.descriptorType = binding.Use == VkImageUse::Sampled ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER
                                                                   : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        layout.descriptorCount = 1;
        layout.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        bindingsBySet[binding.Set].push_back(layout);
    }
}

void VkImageResources::AddPoolSizes(std::vector<VkDescriptorPoolSize>& sizes) const {
    uint32_t sampled = 0;
    uint32_t storage = 0;
    for (const VkImageBinding& binding : bindings_) (binding.Use == VkImageUse::Sampled ? sampled : storage)++;
    // A type with no bindings is left out, because Vulkan requires pool sizes to have a count
    // above zero.
    if (sampled != 0) sizes.push_back({VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, sampled});
    if (storage != 0) sizes.push_back({VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, storage});
}

// Expects sets to be indexed by set number, with at least SetCount entries, and allocated from
// layouts that include AddLayoutBindings' entries.
void VkImageResources::WriteDescriptors(std::span<const VkDescriptorSet> sets) const {
    // Created at full size because the writes keep pointers into it; growing it in the loop would
    // leave them dangling.
    std::vector<VkDescriptorImageInfo> infos(bindings_.size());
    std::vector<VkWriteDescriptorSet> writes(bindings_.size());
    for (size_t i = 0; i < bindings_.size(); i++) {
        const VkImageBinding& binding = bindings_[i];
        // The general layout suits both sampling and storage access, and is the one that
        // RecordUploads and the multisample fill leave the images in.
        infos[i] = {samplers_[i], views_[i], VK_IMAGE_LAYOUT_GENERAL};
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = sets[binding.Set];
        writes[i].dstBinding = binding.Binding;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = binding.Use == VkImageUse::Sampled ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER
                                                                      : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        writes[i].pImageInfo = &infos[i];
    }
    if (!writes.empty()) {
        vkUpdateDescriptorSets(context_.Device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
    }
}

void VkImageResources::RecordUploads(VkCommandBuffer commands) const {
    for (size_t i = 0; i < images_.size(); i++) {
        const VkImageData& data = data_[i];
        // Already filled and in the general layout since the constructor; a transition from
        // undefined would discard the samples.
        if (data.Shape == ImageShape::D2Multisample) continue;
        VkImage image = images_[i].Handle;
        // Old contents may be dropped because the copy covers all levels and layers.
        Transition(commands, image, AllOf(data), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                   VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        std::vector<VkBufferImageCopy> copies = LevelCopies(data);
        vkCmdCopyBufferToImage(commands, images_[i].Staging.Buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               static_cast<uint32_t>(copies.size()), copies.data());
        // Makes the copied texels visible to compute shaders, for both reads and writes, before
        // the dispatch can touch them.
        Transition(commands, image, AllOf(data), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                   VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                   VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    }
}

// Must be recorded after the work that writes the images and in a state where they are in the
// general layout. The copies overwrite the uploaded texels in the staging buffers.
void VkImageResources::RecordDownloads(VkCommandBuffer commands) const {
    for (size_t i = 0; i < images_.size(); i++) {
        const VkImageData& data = data_[i];
        if (data.Shape == ImageShape::D2Multisample) continue;
        VkImage image = images_[i].Handle;
        // The layout stays the same, since a copy may read from the general one; the barrier only
        // makes the copy wait for shader writes.
        Transition(commands, image, AllOf(data), VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                   VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                   VK_PIPELINE_STAGE_TRANSFER_BIT);
        std::vector<VkBufferImageCopy> copies = LevelCopies(data);
        vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_GENERAL, images_[i].Staging.Buffer,
                               static_cast<uint32_t>(copies.size()), copies.data());
    }
    // One barrier covers the copies of all images. Waiting for a fence alone does not make
    // transfer writes visible to the host, so this is needed before ReadBack.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
                         nullptr, 0, nullptr);
}

// Valid only once the commands from RecordDownloads have finished. Before that, the staging
// buffers still hold the uploaded texels or a partial copy.
void VkImageResources::ReadBack() {
    for (size_t i = 0; i < images_.size(); i++) {
        VkImageData& data = data_[i];
        // There is no staging buffer to read, so Data keeps the samples the caller supplied.
        if (data.Shape == ImageShape::D2Multisample) continue;
        // Uses the current size of Data, so the caller must not resize it between construction and
        // this call.
        std::memcpy(data.Data.data(), images_[i].Staging.Mapped, data.Data.size());
    }
}

} // namespace Kestrov::Testing
