#include "common/VkContext.h"

#include "common/LeakCheck.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace Kestrov::Testing {

namespace {

// Where Debian's mesa-vulkan-drivers puts lavapipe's ICD description.
const char* const LavapipeIcds[] = {
    "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
    "/usr/share/vulkan/icd.d/lvp_icd.json",
};

void PreferLavapipe() {
    if (std::getenv("VK_ICD_FILENAMES") != nullptr || std::getenv("VK_DRIVER_FILES") != nullptr) return;
    for (const char* icd : LavapipeIcds) {
        std::error_code error;
        if (std::filesystem::exists(icd, error)) {
            setenv("VK_ICD_FILENAMES", icd, 0);
            return;
        }
    }
}

bool Suits(VkPhysicalDevice device, const VkDeviceNeeds& needs) {
    if (!needs.GraphicsStages) return true;
    VkPhysicalDeviceFeatures features;
    vkGetPhysicalDeviceFeatures(device, &features);
    return features.geometryShader && features.tessellationShader && features.pipelineStatisticsQuery;
}

} // namespace

void CheckVk(VkResult result, const char* what) {
    if (result != VK_SUCCESS) {
        throw std::runtime_error(std::string(what) + " failed with VkResult " + std::to_string(result));
    }
}

VkContext::~VkContext() {
    if (Device != VK_NULL_HANDLE) {
        vkDeviceWaitIdle(Device);
        if (CommandPool != VK_NULL_HANDLE) vkDestroyCommandPool(Device, CommandPool, HarnessAllocator());
        vkDestroyDevice(Device, nullptr);
    }
    if (Instance != VK_NULL_HANDLE) vkDestroyInstance(Instance, nullptr);
}

std::optional<std::string> VkContext::Make(const VkDeviceNeeds& needs) {
    PreferLavapipe();
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = needs.Application;
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instanceInfo{};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &app;
    VkResult result = vkCreateInstance(&instanceInfo, nullptr, &Instance);
    if (result != VK_SUCCESS) return "vkCreateInstance failed with VkResult " + std::to_string(result);

    uint32_t count = 0;
    vkEnumeratePhysicalDevices(Instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    if (count != 0) vkEnumeratePhysicalDevices(Instance, &count, devices.data());
    devices.resize(count);
    // The CPU driver first: it is what CI has.
    for (int pass = 0; pass < 2 && Physical == VK_NULL_HANDLE; pass++) {
        for (VkPhysicalDevice device : devices) {
            VkPhysicalDeviceProperties properties;
            vkGetPhysicalDeviceProperties(device, &properties);
            if (properties.apiVersion < VK_API_VERSION_1_1) continue;
            if (pass == 0 && properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) continue;
            if (!Suits(device, needs)) continue;
            uint32_t familyCount = 0;
            vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, nullptr);
            std::vector<VkQueueFamilyProperties> families(familyCount);
            vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, families.data());
            for (uint32_t i = 0; i < familyCount; i++) {
                if ((families[i].queueFlags & needs.Queue) == needs.Queue) {
                    Physical = device;
                    QueueFamily = i;
                    DeviceName = properties.deviceName;
                    break;
                }
            }
            if (Physical != VK_NULL_HANDLE) break;
        }
    }
    if (Physical == VK_NULL_HANDLE) {
        return std::string("no Vulkan 1.1 device with a ") +
               (needs.Queue & VK_QUEUE_GRAPHICS_BIT ? "graphics" : "compute") + " queue" +
               (needs.GraphicsStages ? ", geometry and tessellation shaders and pipeline statistics" : "");
    }
    vkGetPhysicalDeviceMemoryProperties(Physical, &Memory);

    float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queueInfo.queueFamilyIndex = QueueFamily;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkPhysicalDeviceShaderDrawParametersFeatures drawParameters{};
    drawParameters.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DRAW_PARAMETERS_FEATURES;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &drawParameters;
    vkGetPhysicalDeviceFeatures2(Physical, &features);
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.pNext = &features;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    result = vkCreateDevice(Physical, &deviceInfo, nullptr, &Device);
    if (result != VK_SUCCESS) return "vkCreateDevice failed with VkResult " + std::to_string(result);
    vkGetDeviceQueue(Device, QueueFamily, 0, &Queue);

    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = QueueFamily;
    result = vkCreateCommandPool(Device, &poolInfo, HarnessAllocator(), &CommandPool);
    if (result != VK_SUCCESS) return "vkCreateCommandPool failed with VkResult " + std::to_string(result);
    return std::nullopt;
}

uint32_t MemoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t allowedTypes, VkMemoryPropertyFlags wanted) {
    for (uint32_t i = 0; i < memory.memoryTypeCount; i++) {
        if ((allowedTypes & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
    }
    throw std::runtime_error("no memory type with the wanted properties");
}

VkBuffer NewBuffer(VkDevice device, VkDeviceSize size, VkBufferUsageFlags usage) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    CheckVk(vkCreateBuffer(device, &info, HarnessAllocator(), &buffer), "vkCreateBuffer");
    return buffer;
}

OneTimeCommands::OneTimeCommands(VkDevice device, VkCommandPool pool) : device_(device), pool_(pool) {
    VkCommandBufferAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    info.commandPool = pool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    CheckVk(vkAllocateCommandBuffers(device, &info, &buffer_), "vkAllocateCommandBuffers");
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkResult begun = vkBeginCommandBuffer(buffer_, &begin);
    if (begun != VK_SUCCESS) vkFreeCommandBuffers(device, pool, 1, &buffer_);
    CheckVk(begun, "vkBeginCommandBuffer");
}

OneTimeCommands::~OneTimeCommands() {
    vkFreeCommandBuffers(device_, pool_, 1, &buffer_);
    if (fence_ != VK_NULL_HANDLE) vkDestroyFence(device_, fence_, HarnessAllocator());
}

void OneTimeCommands::SubmitAndWait(VkQueue queue) {
    CheckVk(vkEndCommandBuffer(buffer_), "vkEndCommandBuffer");
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    CheckVk(vkCreateFence(device_, &fenceInfo, HarnessAllocator(), &fence_), "vkCreateFence");
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &buffer_;
    CheckVk(vkQueueSubmit(queue, 1, &submit, fence_), "vkQueueSubmit");
    CheckVk(vkWaitForFences(device_, 1, &fence_, VK_TRUE, UINT64_MAX), "vkWaitForFences");
}

namespace {

// Memory that meets the requirements, bound by bind (a vkBind*Memory call that returns its
// result); freed again when the bind fails, so that the caller owns it only once it is bound.
template <typename Bind>
VkDeviceMemory AllocateAndBind(VkDevice device, const VkPhysicalDeviceMemoryProperties& memory,
                               const VkMemoryRequirements& requirements, VkMemoryPropertyFlags wanted, Bind bind,
                               const char* what) {
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    info.allocationSize = requirements.size;
    info.memoryTypeIndex = MemoryType(memory, requirements.memoryTypeBits, wanted);
    VkDeviceMemory allocated = VK_NULL_HANDLE;
    CheckVk(vkAllocateMemory(device, &info, HarnessAllocator(), &allocated), "vkAllocateMemory");
    VkResult bound = bind(allocated);
    if (bound != VK_SUCCESS) vkFreeMemory(device, allocated, HarnessAllocator());
    CheckVk(bound, what);
    return allocated;
}

} // namespace

VkDeviceMemory BindNewMemory(VkDevice device, const VkPhysicalDeviceMemoryProperties& memory, VkBuffer buffer,
                             VkMemoryPropertyFlags wanted) {
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, buffer, &requirements);
    return AllocateAndBind(
        device, memory, requirements, wanted,
        [&](VkDeviceMemory allocated) { return vkBindBufferMemory(device, buffer, allocated, 0); }, "vkBindBufferMemory");
}

VkDeviceMemory BindNewMemory(VkDevice device, const VkPhysicalDeviceMemoryProperties& memory, VkImage image,
                             VkMemoryPropertyFlags wanted) {
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, image, &requirements);
    return AllocateAndBind(
        device, memory, requirements, wanted,
        [&](VkDeviceMemory allocated) { return vkBindImageMemory(device, image, allocated, 0); }, "vkBindImageMemory");
}

} // namespace Kestrov::Testing
