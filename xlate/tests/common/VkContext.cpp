/*
 * Sets up the Vulkan instance, device, queue and command pool that test runs use, and gathers the
 * validation layer's errors. Make goes through the setup in a fixed order and returns a reason
 * when it cannot finish; a half-built context is fine, as the destructor skips null handles.
 * OnMessage stores errors under a lock, and TakeValidationErrors hands them out and clears them,
 * the last time from the destructor. The helpers for memory, buffers and one-time command buffers
 * throw through CheckVk instead of returning a reason.
 */
#include "common/VkContext.h"

#include "common/LeakCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace Kestrov::Testing {

namespace {

// Where Debian's mesa-vulkan-drivers puts lavapipe's ICD description.
const char* const LavapipeIcds[] = {
    "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
    "/usr/share/vulkan/icd.d/lvp_icd.json",
};

// Has to run before the first Vulkan call, because the loader reads these variables when it looks
// for drivers. A choice already present in the environment wins; when neither path exists, the
// environment stays as it is and the loader searches by its own rules.
void PreferLavapipe() {
    if (std::getenv("VK_ICD_FILENAMES") != nullptr || std::getenv("VK_DRIVER_FILES") != nullptr) return;
    for (const char* icd : LavapipeIcds) {
        std::error_code error;
        // The overload with an error code reports a path that cannot be examined as absent instead
        // of throwing.
        if (std::filesystem::exists(icd, error)) {
            setenv("VK_ICD_FILENAMES", icd, 0);
            return;
        }
    }
}

// The layer reports a message only its first few times unless told otherwise: a process that runs
// many modules would pass the later runs that repeat an earlier error.
void ReportEveryMessage() {
    // The final 1 overwrites a limit that the environment already sets, unlike the driver choice
    // above, which gives way to the environment.
    setenv("VK_LAYER_DUPLICATE_MESSAGE_LIMIT", "1000000000", 1);
}

// The first call gets the count and the second fills the array. A list that grows between the two
// makes the second return VK_INCOMPLETE, which counts as not installed; one that shrinks is
// handled by the resize.
bool LayerInstalled(const char* name) {
    uint32_t count = 0;
    if (vkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkLayerProperties> layers(count);
    if (count != 0 && vkEnumerateInstanceLayerProperties(&count, layers.data()) != VK_SUCCESS) return false;
    layers.resize(count);
    for (const VkLayerProperties& layer : layers) {
        if (std::strcmp(layer.layerName, name) == 0) return true;
    }
    return false;
}

// Errors that the layer reports through a run fail it (VkContext::Validated); its errors past this
// many are counted, not kept.
constexpr size_t KeptErrors = 16;

// The three features are asked for together: a device that lacks one of them does not suit a run
// with graphics stages, while a compute run accepts any device here.
bool Suits(VkPhysicalDevice device, const VkDeviceNeeds& needs) {
    if (!needs.GraphicsStages) return true;
    VkPhysicalDeviceFeatures features;
    vkGetPhysicalDeviceFeatures(device, &features);
    return features.geometryShader && features.tessellationShader && features.pipelineStatisticsQuery;
}

} // namespace

// Any code but VK_SUCCESS throws, including the positive ones such as VK_TIMEOUT that Vulkan does
// not class as errors.
void CheckVk(VkResult result, const char* what) {
    if (result != VK_SUCCESS) {
        throw std::runtime_error(std::string(what) + " failed with VkResult " + std::to_string(result));
    }
}

// Takes things down in the reverse of Make's order: the pool before its device, and the device and
// messenger before the instance. Null checks cover a Make that stopped partway.
VkContext::~VkContext() {
    if (Device != VK_NULL_HANDLE) {
        // A pool may not be destroyed while one of its command buffers is still executing.
        vkDeviceWaitIdle(Device);
        if (CommandPool != VK_NULL_HANDLE) vkDestroyCommandPool(Device, CommandPool, HarnessAllocator());
        // The null allocator matches the one given at creation, just as the pool uses
        // HarnessAllocator at both ends; Vulkan requires the two to be compatible.
        vkDestroyDevice(Device, nullptr);
    }
    if (messenger_ != VK_NULL_HANDLE) {
        // The loader does not export extension functions for direct linking, so this one is looked
        // up by name.
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(Instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy != nullptr) destroy(Instance, messenger_, nullptr);
    }
    if (Instance != VK_NULL_HANDLE) vkDestroyInstance(Instance, nullptr);
    // The context goes when the process ends, after every test: what the layer reports while the
    // device and the instance go (an object that a run never destroyed, say) can fail only the
    // process.
    std::string errors = TakeValidationErrors();
    if (!errors.empty()) {
        std::fprintf(stderr, "after the last run: %s\n", errors.c_str());
        // _Exit does not flush stdio, so all open streams are flushed first. A plain exit could
        // not be used here, as calling it again while the process is already exiting is undefined.
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

// Called by the layer from inside the Vulkan call at fault, on whichever thread made it, hence the
// lock around the shared list. The context arrives through the user pointer that Make sets. The
// return value is VK_FALSE on both paths, since VK_TRUE would ask the layer to abort that call.
VKAPI_ATTR VkBool32 VKAPI_CALL VkContext::OnMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT,
                                                    const VkDebugUtilsMessengerCallbackDataEXT* message,
                                                    void* context) {
    if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) == 0) return VK_FALSE;
    auto* self = static_cast<VkContext*>(context);
    std::string text = message->pMessage != nullptr ? message->pMessage : "(no text)";
    // The text names the VUID in the layer's own words; one that does not is given it.
    if (message->pMessageIdName != nullptr && text.find(message->pMessageIdName) == std::string::npos) {
        text = std::string("[ ") + message->pMessageIdName + " ] " + text;
    }
    std::lock_guard<std::mutex> hold(self->errorsLock_);
    self->errorCount_++;
    // The count above grows even when the text is dropped, so the report can still give the true
    // total.
    if (self->errors_.size() < KeptErrors) self->errors_.push_back(std::move(text));
    return VK_FALSE;
}

// Empty when nothing was reported. Otherwise it clears the list and the count under the same lock,
// so an error shows up in one report only and does not carry over into the next.
std::string VkContext::TakeValidationErrors() {
    std::lock_guard<std::mutex> hold(errorsLock_);
    if (errorCount_ == 0) return {};
    std::string text = "the Vulkan validation layer reported " + std::to_string(errorCount_) + " error(s):";
    for (const std::string& error : errors_) text += "\n  " + error;
    // With 20 errors, 16 are listed and this line adds "and 4 more".
    if (errorCount_ > errors_.size()) text += "\n  and " + std::to_string(errorCount_ - errors_.size()) + " more";
    errors_.clear();
    errorCount_ = 0;
    return text;
}

// Returns nothing on success and a readable reason when no usable device can be set up. An absent
// validation layer is not such a reason: it goes into validationMissing_ and the setup carries on.
std::optional<std::string> VkContext::Make(const VkDeviceNeeds& needs) {
    PreferLavapipe();
    ReportEveryMessage();
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = needs.Application;
    // Version 1.1 is what makes vkGetPhysicalDeviceFeatures2, used below, available without an
    // extension.
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instanceInfo{};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &app;

    // Errors only: the layer's warnings (performance advice among them) pass. The messenger in the
    // chain hears the instance's own creation and destruction.
    VkDebugUtilsMessengerCreateInfoEXT messengerInfo{};
    messengerInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    messengerInfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messengerInfo.pfnUserCallback = &VkContext::OnMessage;
    // The messenger keeps this address for its whole life, so the context must stay at the same
    // place in memory until it is destroyed.
    messengerInfo.pUserData = this;
    // The layer's cache of validated modules is one file for every process of the user: parallel
    // test processes would write it at once.
    const VkValidationFeatureDisableEXT disabled[] = {VK_VALIDATION_FEATURE_DISABLE_SHADER_VALIDATION_CACHE_EXT};
    VkValidationFeaturesEXT validation{};
    validation.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
    // The chain runs from the instance info to the validation features to the messenger info. It
    // is attached only when the layer was found.
    validation.pNext = &messengerInfo;
    validation.disabledValidationFeatureCount = static_cast<uint32_t>(std::size(disabled));
    validation.pDisabledValidationFeatures = disabled;
    const char* const layers[] = {ValidationLayer};
    const char* const extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    bool validated = LayerInstalled(ValidationLayer);
    if (validated) {
        instanceInfo.pNext = &validation;
        instanceInfo.enabledLayerCount = 1;
        instanceInfo.ppEnabledLayerNames = layers;
        instanceInfo.enabledExtensionCount = 1;
        instanceInfo.ppEnabledExtensionNames = extensions;
    } else {
        // Every run fails then, rather than the tests passing unchecked.
        validationMissing_ = std::string("the Vulkan validation layer ") + ValidationLayer +
                             " is not installed (Debian's vulkan-validationlayers; scripts/setup.sh installs it): "
                             "every module that a test runs must pass it";
    }
    // The chained structures are locals, which is enough: Vulkan reads them during the call and
    // does not keep them.
    VkResult result = vkCreateInstance(&instanceInfo, nullptr, &Instance);
    if (result != VK_SUCCESS) return "vkCreateInstance failed with VkResult " + std::to_string(result);
    if (validated) {
        // The messenger in the chain covers only the creation and destruction of the instance;
        // this one, made from the same settings, listens in between.
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(Instance, "vkCreateDebugUtilsMessengerEXT"));
        if (create == nullptr) {
            validationMissing_ = "the Vulkan validation layer is on but vkCreateDebugUtilsMessengerEXT is missing";
        } else if (VkResult made = create(Instance, &messengerInfo, nullptr, &messenger_); made != VK_SUCCESS) {
            validationMissing_ = "vkCreateDebugUtilsMessengerEXT failed with VkResult " + std::to_string(made);
        }
    }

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
            // A device can support a lower version than the instance, so each one is checked by
            // itself.
            if (properties.apiVersion < VK_API_VERSION_1_1) continue;
            if (pass == 0 && properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) continue;
            if (!Suits(device, needs)) continue;
            uint32_t familyCount = 0;
            vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, nullptr);
            std::vector<VkQueueFamilyProperties> families(familyCount);
            vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, families.data());
            for (uint32_t i = 0; i < familyCount; i++) {
                // One family must offer all the wanted bits: a need for graphics and compute is
                // not met by two families with one each.
                if ((families[i].queueFlags & needs.Queue) == needs.Queue) {
                    Physical = device;
                    QueueFamily = i;
                    DeviceName = properties.deviceName;
                    break;
                }
            }
            // The break above leaves only the family loop; this one ends the search over devices.
            if (Physical != VK_NULL_HANDLE) break;
        }
    }
    if (Physical == VK_NULL_HANDLE) {
        return std::string("no Vulkan 1.1 device with a ") +
               (needs.Queue & VK_QUEUE_GRAPHICS_BIT ? "graphics" : "compute") + " queue" +
               (needs.GraphicsStages ? ", geometry and tessellation shaders and pipeline statistics" : "");
    }
    // Stored once, so that later allocations can choose a memory type without asking the device
    // again.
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
    // The device extensions that translated modules, and the GLSL back end's text as glslang compiles
    // it, may ask for, each with its features, where the device has them: a module that needs one
    // the device lacks fails the run.
    VkPhysicalDeviceShaderAtomicInt64Features atomicInt64{};
    atomicInt64.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_INT64_FEATURES;
    VkPhysicalDeviceDescriptorIndexingFeatures descriptorIndexing{};
    descriptorIndexing.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES;
    VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT interlock{};
    interlock.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT;
    struct ModuleExtension {
        const char* Name;
        // Vulkan's extensible structures all begin with sType and pNext, so this base type can
        // link any of them into a chain.
        VkBaseOutStructure* Features; // chained when the extension is on; none for extensions without
    };
    const ModuleExtension moduleExtensions[] = {
        {VK_EXT_SHADER_SUBGROUP_BALLOT_EXTENSION_NAME, nullptr},
        {VK_EXT_SHADER_SUBGROUP_VOTE_EXTENSION_NAME, nullptr},
        {VK_EXT_SHADER_VIEWPORT_INDEX_LAYER_EXTENSION_NAME, nullptr},
        {VK_KHR_SHADER_ATOMIC_INT64_EXTENSION_NAME, reinterpret_cast<VkBaseOutStructure*>(&atomicInt64)},
        {VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME, reinterpret_cast<VkBaseOutStructure*>(&descriptorIndexing)},
        {VK_EXT_FRAGMENT_SHADER_INTERLOCK_EXTENSION_NAME, reinterpret_cast<VkBaseOutStructure*>(&interlock)},
        {VK_NV_GEOMETRY_SHADER_PASSTHROUGH_EXTENSION_NAME, nullptr},
        {VK_NV_VIEWPORT_ARRAY_2_EXTENSION_NAME, nullptr},
    };
    uint32_t extensionCount = 0;
    vkEnumerateDeviceExtensionProperties(Physical, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> offered(extensionCount);
    if (extensionCount != 0) vkEnumerateDeviceExtensionProperties(Physical, nullptr, &extensionCount, offered.data());
    offered.resize(extensionCount);
    std::vector<const char*> enabled;
    for (const ModuleExtension& extension : moduleExtensions) {
        bool found = std::any_of(offered.begin(), offered.end(), [&](const VkExtensionProperties& properties) {
            return std::strcmp(properties.extensionName, extension.Name) == 0;
        });
        // An extension that the device lacks is neither enabled nor has its feature structure
        // chained, since the driver need not know that structure.
        if (!found) continue;
        enabled.push_back(extension.Name);
        if (extension.Features != nullptr) {
            // Inserts the structure right behind drawParameters. With all three present, the chain
            // ends up as drawParameters, interlock, descriptorIndexing, atomicInt64.
            extension.Features->pNext = static_cast<VkBaseOutStructure*>(drawParameters.pNext);
            drawParameters.pNext = extension.Features;
        }
    }
    // Needs the finished chain: it fills in what the device supports, and the same chain then goes
    // to vkCreateDevice, which turns on every feature reported there.
    vkGetPhysicalDeviceFeatures2(Physical, &features);
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    // With the features passed through pNext, pEnabledFeatures has to stay null, as the zeroed
    // structure leaves it.
    deviceInfo.pNext = &features;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
    deviceInfo.ppEnabledExtensionNames = enabled.data();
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

// Bit i of allowedTypes stands for memory type i. With allowedTypes 6, type 0 is skipped, and type
// 2 is returned if type 1 lacks a wanted property. The first match wins, and extra properties do
// no harm.
uint32_t MemoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t allowedTypes, VkMemoryPropertyFlags wanted) {
    for (uint32_t i = 0; i < memory.memoryTypeCount; i++) {
        if ((allowedTypes & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
    }
    throw std::runtime_error("no memory type with the wanted properties");
}

// The caller owns the buffer and must bind memory to it before use; size must not be zero.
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

// Leaves the buffer in the recording state, ready for commands.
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
    // A constructor that throws gets no destructor call, so the buffer is given back here before
    // CheckVk raises the error.
    if (begun != VK_SUCCESS) vkFreeCommandBuffers(device, pool, 1, &buffer_);
    CheckVk(begun, "vkBeginCommandBuffer");
}

OneTimeCommands::~OneTimeCommands() {
    vkFreeCommandBuffers(device_, pool_, 1, &buffer_);
    if (fence_ != VK_NULL_HANDLE) vkDestroyFence(device_, fence_, HarnessAllocator());
}

// Meant to be called once per object: it ends the recording, and a second call would replace the
// fence that the destructor has to destroy.
void OneTimeCommands::SubmitAndWait(VkQueue queue) {
    CheckVk(vkEndCommandBuffer(buffer_), "vkEndCommandBuffer");
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // The fence goes straight into the member, so the destructor releases it even when the submit
    // below throws.
    CheckVk(vkCreateFence(device_, &fenceInfo, HarnessAllocator(), &fence_), "vkCreateFence");
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &buffer_;
    CheckVk(vkQueueSubmit(queue, 1, &submit, fence_), "vkQueueSubmit");
    // The longest possible timeout, in effect no limit: a shader that never ends blocks the test
    // here.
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
    // The required size can be larger than the size the resource was created with, so the
    // allocation follows the requirements.
    info.allocationSize = requirements.size;
    info.memoryTypeIndex = MemoryType(memory, requirements.memoryTypeBits, wanted);
    VkDeviceMemory allocated = VK_NULL_HANDLE;
    CheckVk(vkAllocateMemory(device, &info, HarnessAllocator(), &allocated), "vkAllocateMemory");
    VkResult bound = bind(allocated);
    // Has to come before CheckVk, which throws on the same result and would lose the handle.
    if (bound != VK_SUCCESS) vkFreeMemory(device, allocated, HarnessAllocator());
    CheckVk(bound, what);
    return allocated;
}

} // namespace

// Each buffer gets an allocation of its own, bound at offset 0, so no alignment has to be worked
// out. The caller frees the memory after destroying the buffer.
VkDeviceMemory BindNewMemory(VkDevice device, const VkPhysicalDeviceMemoryProperties& memory, VkBuffer buffer,
                             VkMemoryPropertyFlags wanted) {
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, buffer, &requirements);
    return AllocateAndBind(
        device, memory, requirements, wanted,
        [&](VkDeviceMemory allocated) { return vkBindBufferMemory(device, buffer, allocated, 0); }, "vkBindBufferMemory");
}

// Works like the buffer overload, but images report their own size and permitted memory types,
// which need not match those of a buffer holding the same data.
VkDeviceMemory BindNewMemory(VkDevice device, const VkPhysicalDeviceMemoryProperties& memory, VkImage image,
                             VkMemoryPropertyFlags wanted) {
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, image, &requirements);
    return AllocateAndBind(
        device, memory, requirements, wanted,
        [&](VkDeviceMemory allocated) { return vkBindImageMemory(device, image, allocated, 0); }, "vkBindImageMemory");
}

} // namespace Kestrov::Testing
