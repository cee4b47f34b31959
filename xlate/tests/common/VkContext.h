#pragma once
// The instance, device, queue and command pool that a Vulkan runner of the tests (VkCompute.h,
// VkGraphics.h) keeps for the whole process, made once by each runner on first use.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Kestrov::Testing {

// What a runner needs of its device.
struct VkDeviceNeeds {
    const char* Application = "quillfen-xlate-tests";
    VkQueueFlags Queue = VK_QUEUE_COMPUTE_BIT;
    // Geometry and tessellation shaders and pipeline statistics queries.
    bool GraphicsStages = false;
};

struct VkContext {
    VkInstance Instance = VK_NULL_HANDLE;
    VkPhysicalDevice Physical = VK_NULL_HANDLE;
    VkDevice Device = VK_NULL_HANDLE;
    VkQueue Queue = VK_NULL_HANDLE;
    uint32_t QueueFamily = 0;
    VkCommandPool CommandPool = VK_NULL_HANDLE; // made with HarnessAllocator()
    VkPhysicalDeviceMemoryProperties Memory{};
    std::string DeviceName;

    VkContext() = default;
    ~VkContext();
    VkContext(const VkContext&) = delete;
    VkContext& operator=(const VkContext&) = delete;

    // Makes everything: prefers a CPU device (results must not depend on the machine's GPU) and
    // points the loader at lavapipe when nothing else is set, and enables every feature the
    // device has (translated modules declare capabilities, Float64, image gathers, draw parameters
    // and the like, whose features must be enabled even when a test does not use them). Returns
    // why not when the machine has no such device.
    std::optional<std::string> Make(const VkDeviceNeeds& needs);

    // A memory type among the allowed ones with the wanted properties; throws std::runtime_error
    // when there is none.
    uint32_t MemoryType(uint32_t allowedTypes, VkMemoryPropertyFlags wanted) const;
};

// Throws std::runtime_error naming the call when a Vulkan call fails.
void CheckVk(VkResult result, const char* what);

} // namespace Kestrov::Testing
