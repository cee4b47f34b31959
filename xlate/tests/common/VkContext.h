#pragma once
// The instance, device, queue and command pool that a Vulkan runner of the tests (VkCompute.h,
// VkGraphics.h) keeps for the whole process, made once by each runner on first use.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kestrov::Testing {

// The Khronos validation layer, on in every context: it checks what spirv-val cannot (a capability
// or feature that the device lacks, a view whose format does not fit what the module declares, a
// descriptor of the wrong kind), so that a run which only happens to work on lavapipe fails.
inline constexpr const char* ValidationLayer = "VK_LAYER_KHRONOS_validation";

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
    // and the like, whose features must be enabled even when a test does not use them), with the
    // device extensions that modules may need where the device has them. Turns the validation
    // layer on (a missing layer fails every run, see Validated). Returns why not when the machine
    // has no such device.
    std::optional<std::string> Make(const VkDeviceNeeds& needs);

    // Runs work (one dispatch or draw: everything it makes, records, submits and destroys) and
    // throws std::runtime_error with every error that the validation layer reported meanwhile
    // (and any left from making the context), or with why the layer is not on; an exception of
    // the work comes out with those errors added to its text. Warnings pass.
    template <typename Work>
    void Validated(Work&& work) {
        if (!validationMissing_.empty()) throw std::runtime_error(validationMissing_);
        try {
            work();
        } catch (const std::exception& failure) {
            std::string errors = TakeValidationErrors();
            if (errors.empty()) throw;
            throw std::runtime_error(std::string(failure.what()) + "\n" + errors);
        }
        std::string errors = TakeValidationErrors();
        if (!errors.empty()) throw std::runtime_error(errors);
    }

    // The errors reported since the last call, as lines under a heading; empty when there were none.
    std::string TakeValidationErrors();

private:
    static VKAPI_ATTR VkBool32 VKAPI_CALL OnMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT types,
                                                    const VkDebugUtilsMessengerCallbackDataEXT* message,
                                                    void* context);

    std::string validationMissing_; // why the layer is not on; empty when it is
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    std::mutex errorsLock_;
    std::vector<std::string> errors_;
    size_t errorCount_ = 0; // errors_ keeps the first few
};

// Throws std::runtime_error naming the call when a Vulkan call fails.
void CheckVk(VkResult result, const char* what);

constexpr VkMemoryPropertyFlags HostMemory = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// The first of allowedTypes that has the wanted properties; throws std::runtime_error if none has.
uint32_t MemoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t allowedTypes, VkMemoryPropertyFlags wanted);

// An exclusive buffer, made with HarnessAllocator().
VkBuffer NewBuffer(VkDevice device, VkDeviceSize size, VkBufferUsageFlags usage);

// New memory of a type with the wanted properties, made with HarnessAllocator() and bound to the
// buffer or image; the caller frees it.
VkDeviceMemory BindNewMemory(VkDevice device, const VkPhysicalDeviceMemoryProperties& memory, VkBuffer buffer,
                             VkMemoryPropertyFlags wanted);
VkDeviceMemory BindNewMemory(VkDevice device, const VkPhysicalDeviceMemoryProperties& memory, VkImage image,
                             VkMemoryPropertyFlags wanted);

// A primary command buffer of pool, begun for one submission; the buffer and the fence of its
// submission (made with HarnessAllocator()) go with the object.
class OneTimeCommands {
public:
    OneTimeCommands(VkDevice device, VkCommandPool pool);
    ~OneTimeCommands();
    OneTimeCommands(const OneTimeCommands&) = delete;
    OneTimeCommands& operator=(const OneTimeCommands&) = delete;

    VkCommandBuffer Buffer() const { return buffer_; }
    // Ends the recording, submits it to queue and waits until it has run.
    void SubmitAndWait(VkQueue queue);

private:
    VkDevice device_;
    VkCommandPool pool_;
    VkCommandBuffer buffer_ = VK_NULL_HANDLE;
    VkFence fence_ = VK_NULL_HANDLE;
};

// The test program's one runner of a kind, made on first use from a device with the needs; null,
// with the reason in whyNot, where none could be made (asked once, answered alike every time).
//
// The runner goes at exit before the libraries that making it loaded (the validation layer, the
// driver) run their static destructors: those were registered after the runner's own static, so a
// runner destroyed with the statics would destroy its device and instance through a layer whose
// state is already gone, which then leaves the driver's objects behind.
template <typename Runner, typename State, typename Make>
Runner* SharedRunner(const VkDeviceNeeds& needs, std::string& whyNot, Make make) {
    static std::unique_ptr<Runner> runner;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        auto state = std::make_unique<State>();
        if (std::optional<std::string> why = state->Make(needs)) {
            failure = *why;
        } else {
            runner.reset(make(std::move(state)));
        }
        std::atexit([] { runner.reset(); });
    }
    whyNot = failure;
    return runner.get();
}

} // namespace Kestrov::Testing
