#pragma once
// Runs compute shaders on the CPU Vulkan driver (lavapipe) for the execution tests: one instance and
// device per process, a pipeline per module, host-visible buffers bound at given set and binding
// numbers, textures and storage images (VkImages.h), one dispatch, and the buffers and images read
// back.
#include "common/VkImages.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Kestrov::Testing {

enum class VkBufferKind {
    Storage,
    Uniform,
    // A buffer texture (samplerBuffer) whose texels are 32-bit words of TexelFormat.
    UniformTexel,
};

enum class VkTexelFormat {
    R32Float,
    R32Uint,
};

struct VkBufferBinding {
    uint32_t Set = 0;
    uint32_t Binding = 0;
    VkBufferKind Kind = VkBufferKind::Storage;
    // The contents before the dispatch; replaced by the contents after it. The shader sees
    // exactly these bytes (the descriptor's range is their size).
    std::vector<uint8_t> Data;
    // The texel format of a UniformTexel buffer.
    VkTexelFormat TexelFormat = VkTexelFormat::R32Float;
};

class VkComputeRunner {
public:
    // The process's runner, made on first use; none when the machine has no Vulkan device, with the
    // reason in whyNot. Prefers a CPU device; points the loader at lavapipe when nothing else is set.
    static VkComputeRunner* Shared(std::string& whyNot);

    ~VkComputeRunner();
    VkComputeRunner(const VkComputeRunner&) = delete;
    VkComputeRunner& operator=(const VkComputeRunner&) = delete;

    // Makes a compute pipeline from the module's entry point "main", binds the buffers, dispatches
    // the given number of work groups, waits, and copies every buffer's contents back into its Data.
    // Throws std::runtime_error when a Vulkan call fails.
    void Run(std::span<const uint8_t> spirv, std::span<VkBufferBinding> buffers, uint32_t groupsX,
             uint32_t groupsY = 1, uint32_t groupsZ = 1);
    // The same with textures and storage images: every image is made and filled with its Data,
    // bound where the image bindings say, and its contents copied back into its Data.
    void Run(std::span<const uint8_t> spirv, std::span<VkBufferBinding> buffers, std::span<VkImageData> images,
             std::span<const VkImageBinding> imageBindings, uint32_t groupsX, uint32_t groupsY = 1,
             uint32_t groupsZ = 1);

    const std::string& DeviceName() const;

    struct State;

private:
    explicit VkComputeRunner(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Byte views of plain arrays for buffer contents.
template <typename T>
std::vector<uint8_t> ToBytes(std::span<const T> values) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
    return {bytes, bytes + values.size_bytes()};
}

template <typename T>
std::vector<T> FromBytes(std::span<const uint8_t> bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    for (size_t i = 0; i < values.size(); i++) {
        std::memcpy(&values[i], bytes.data() + i * sizeof(T), sizeof(T));
    }
    return values;
}

} // namespace Kestrov::Testing

// Gets the shared runner into `runner`, or skips the current test when the machine has no device.
#define KESTROV_VK_RUNNER_OR_SKIP(runner)                                              \
    std::string runner##WhyNot;                                                        \
    ::Kestrov::Testing::VkComputeRunner* runner =                                      \
        ::Kestrov::Testing::VkComputeRunner::Shared(runner##WhyNot);                   \
    if (runner == nullptr) GTEST_SKIP() << "no Vulkan device: " << runner##WhyNot
