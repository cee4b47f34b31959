#pragma once
// Draws with graphics pipelines on the CPU Vulkan driver (lavapipe) for the render tests: one
// instance and device per process, a pipeline per draw made from the given stages, an offscreen
// render pass with colour targets of four 32-bit components and an optional depth target, vertex
// input from one interleaved buffer, host-visible buffers bound at given set and binding numbers
// for every graphics stage, one draw, and the targets, the buffers and the pipeline statistics
// read back. Textures and storage images (VkImages.h) are made, filled, bound for every graphics
// stage and read back as the compute runner does.
#include "common/VkCompute.h"
#include "common/VkImages.h"

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Kestrov::Testing {

struct GraphicsShader {
    VkShaderStageFlagBits Stage = VK_SHADER_STAGE_VERTEX_BIT;
    std::vector<uint8_t> Spirv;
};

struct VertexAttribute {
    uint32_t Location = 0;
    VkFormat Format = VK_FORMAT_R32G32B32A32_SFLOAT;
    uint32_t Offset = 0; // byte offset within a vertex
};

// A colour target: R32G32B32A32 float, signed or unsigned, cleared to the given bits.
struct ColorTarget {
    VkFormat Format = VK_FORMAT_R32G32B32A32_SFLOAT;
    std::array<uint32_t, 4> Clear{};
};

// A D32 float depth target.
struct DepthTarget {
    float Clear = 1.0f;
    VkCompareOp Compare = VK_COMPARE_OP_ALWAYS;
    bool Write = true;
};

struct DrawDescription {
    std::vector<GraphicsShader> Shaders;
    VkPrimitiveTopology Topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    uint32_t PatchControlPoints = 0; // for tessellation
    std::vector<uint8_t> Vertices;   // one interleaved buffer, or none
    uint32_t VertexStride = 0;
    std::vector<VertexAttribute> Attributes;
    uint32_t VertexCount = 0;
    uint32_t InstanceCount = 1;
    uint32_t FirstVertex = 0;
    uint32_t FirstInstance = 0;
    uint32_t Width = 32;
    uint32_t Height = 32;
    std::vector<ColorTarget> Colors;
    std::optional<DepthTarget> Depth;
    // Bound for every graphics stage; their contents are replaced by those after the draw.
    std::vector<VkBufferBinding> Buffers;
    // Textures and storage images, likewise; each image's Data holds its contents after the draw.
    std::vector<VkImageData> Images;
    std::vector<VkImageBinding> ImageBindings;
};

// What the pipeline statistics query counted during the draw.
struct PipelineCounts {
    uint64_t InputPrimitives = 0;
    uint64_t GeometryPrimitives = 0;
    uint64_t ClippingInvocations = 0; // primitives that reach the clipper
    uint64_t ClippingPrimitives = 0;  // primitives that leave it
    uint64_t TessControlPatches = 0;
    uint64_t TessEvaluationInvocations = 0;
};

struct DrawResult {
    // Each colour target's texels, 16 bytes each, row by row from the top.
    std::vector<std::vector<uint8_t>> Colors;
    std::vector<float> Depth; // when the draw has a depth target
    PipelineCounts Counts;
};

class VkGraphicsRunner {
public:
    // The process's runner, made on first use; none when the machine has no Vulkan device with
    // geometry and tessellation shaders, with the reason in whyNot. Prefers a CPU device and points
    // the loader at lavapipe when nothing else is set.
    static VkGraphicsRunner* Shared(std::string& whyNot);

    ~VkGraphicsRunner();
    VkGraphicsRunner(const VkGraphicsRunner&) = delete;
    VkGraphicsRunner& operator=(const VkGraphicsRunner&) = delete;

    // Makes the pipeline (entry points "main"), clears the targets, draws once, waits and reads
    // everything back. Throws std::runtime_error when a Vulkan call fails.
    DrawResult Draw(DrawDescription& draw);

    const std::string& DeviceName() const;

    struct State;

private:
    explicit VkGraphicsRunner(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace Kestrov::Testing

// Gets the shared graphics runner into `runner`, or skips the current test when the machine has none.
#define KESTROV_VK_GRAPHICS_OR_SKIP(runner)                                            \
    std::string runner##WhyNot;                                                        \
    ::Kestrov::Testing::VkGraphicsRunner* runner =                                     \
        ::Kestrov::Testing::VkGraphicsRunner::Shared(runner##WhyNot);                  \
    if (runner == nullptr) GTEST_SKIP() << "no Vulkan graphics device: " << runner##WhyNot
