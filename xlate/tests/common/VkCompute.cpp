#include "common/VkCompute.h"

#include "common/LeakCheck.h"
#include "common/VkImageResources.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace Kestrov::Testing {

namespace {

void Check(VkResult result, const char* what) {
    if (result != VK_SUCCESS) {
        throw std::runtime_error(std::string(what) + " failed with VkResult " + std::to_string(result));
    }
}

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

} // namespace

struct VkComputeRunner::State {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory{};
    std::string deviceName;

    ~State() {
        if (device != VK_NULL_HANDLE) {
            vkDeviceWaitIdle(device);
            if (commandPool != VK_NULL_HANDLE) vkDestroyCommandPool(device, commandPool, HarnessAllocator());
            vkDestroyDevice(device, nullptr);
        }
        if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
    }

    uint32_t HostVisibleMemoryType(uint32_t allowedTypes) const {
        const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        for (uint32_t i = 0; i < memory.memoryTypeCount; i++) {
            if ((allowedTypes & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
        }
        throw std::runtime_error("no host-visible coherent memory type");
    }
};

namespace {

// Everything one Run makes, destroyed in reverse order however Run ends. The harness makes its
// objects (and the command pool) with HarnessAllocator(), so that one it forgets shows as a leak of
// this program (LeakCheck.h); the instance and the device keep the driver's own allocations.
struct RunObjects {
    VkDevice device;
    VkShaderModule shader = VK_NULL_HANDLE;
    std::vector<VkDescriptorSetLayout> setLayouts;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    std::vector<VkBuffer> buffers;
    std::vector<VkBufferView> views;
    std::vector<VkDeviceMemory> memories;
    VkFence fence = VK_NULL_HANDLE;

    explicit RunObjects(VkDevice device) : device(device) {}
    ~RunObjects() {
        if (fence != VK_NULL_HANDLE) vkDestroyFence(device, fence, HarnessAllocator());
        for (VkBufferView view : views) vkDestroyBufferView(device, view, HarnessAllocator());
        for (VkBuffer buffer : buffers) vkDestroyBuffer(device, buffer, HarnessAllocator());
        for (VkDeviceMemory memory : memories) vkFreeMemory(device, memory, HarnessAllocator());
        if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, descriptorPool, HarnessAllocator());
        if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, HarnessAllocator());
        if (pipelineLayout != VK_NULL_HANDLE) vkDestroyPipelineLayout(device, pipelineLayout, HarnessAllocator());
        for (VkDescriptorSetLayout layout : setLayouts) vkDestroyDescriptorSetLayout(device, layout, HarnessAllocator());
        if (shader != VK_NULL_HANDLE) vkDestroyShaderModule(device, shader, HarnessAllocator());
    }
};

VkDescriptorType DescriptorType(VkBufferKind kind) {
    switch (kind) {
    case VkBufferKind::Uniform: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case VkBufferKind::UniformTexel: return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case VkBufferKind::Storage: break;
    }
    return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
}

VkBufferUsageFlags BufferUsage(VkBufferKind kind) {
    switch (kind) {
    case VkBufferKind::Uniform: return VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    case VkBufferKind::UniformTexel: return VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
    case VkBufferKind::Storage: break;
    }
    return VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
}

} // namespace

VkComputeRunner::VkComputeRunner(std::unique_ptr<State> state) : state_(std::move(state)) {}

VkComputeRunner::~VkComputeRunner() = default;

const std::string& VkComputeRunner::DeviceName() const {
    return state_->deviceName;
}

VkComputeRunner* VkComputeRunner::Shared(std::string& whyNot) {
    static std::unique_ptr<VkComputeRunner> runner;
    static std::string failure;
    static bool tried = false;
    if (tried) {
        whyNot = failure;
        return runner.get();
    }
    tried = true;
    PreferLavapipe();

    auto state = std::make_unique<State>();
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "quillfen-xlate-tests";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instanceInfo{};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &app;
    VkResult result = vkCreateInstance(&instanceInfo, nullptr, &state->instance);
    if (result != VK_SUCCESS) {
        failure = "vkCreateInstance failed with VkResult " + std::to_string(result);
        whyNot = failure;
        return nullptr;
    }

    uint32_t count = 0;
    vkEnumeratePhysicalDevices(state->instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    if (count != 0) vkEnumeratePhysicalDevices(state->instance, &count, devices.data());
    devices.resize(count);
    // The CPU driver first: it is what CI has, and results must not depend on the machine's GPU.
    for (int pass = 0; pass < 2 && state->physical == VK_NULL_HANDLE; pass++) {
        for (VkPhysicalDevice device : devices) {
            VkPhysicalDeviceProperties properties;
            vkGetPhysicalDeviceProperties(device, &properties);
            if (properties.apiVersion < VK_API_VERSION_1_1) continue;
            if (pass == 0 && properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) continue;
            uint32_t familyCount = 0;
            vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, nullptr);
            std::vector<VkQueueFamilyProperties> families(familyCount);
            vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, families.data());
            for (uint32_t i = 0; i < familyCount; i++) {
                if ((families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0) {
                    state->physical = device;
                    state->queueFamily = i;
                    state->deviceName = properties.deviceName;
                    break;
                }
            }
            if (state->physical != VK_NULL_HANDLE) break;
        }
    }
    if (state->physical == VK_NULL_HANDLE) {
        failure = "no Vulkan 1.1 device with a compute queue";
        whyNot = failure;
        return nullptr;
    }
    vkGetPhysicalDeviceMemoryProperties(state->physical, &state->memory);

    float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queueInfo.queueFamilyIndex = state->queueFamily;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    // Every feature the device has: translated modules declare capabilities (Float64, image
    // gathers and the like) whose features must be enabled even when a test does not use them.
    VkPhysicalDeviceFeatures features{};
    vkGetPhysicalDeviceFeatures(state->physical, &features);
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.pEnabledFeatures = &features;
    result = vkCreateDevice(state->physical, &deviceInfo, nullptr, &state->device);
    if (result != VK_SUCCESS) {
        failure = "vkCreateDevice failed with VkResult " + std::to_string(result);
        whyNot = failure;
        return nullptr;
    }
    vkGetDeviceQueue(state->device, state->queueFamily, 0, &state->queue);

    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = state->queueFamily;
    result = vkCreateCommandPool(state->device, &poolInfo, HarnessAllocator(), &state->commandPool);
    if (result != VK_SUCCESS) {
        failure = "vkCreateCommandPool failed with VkResult " + std::to_string(result);
        whyNot = failure;
        return nullptr;
    }

    runner.reset(new VkComputeRunner(std::move(state)));
    return runner.get();
}

void VkComputeRunner::Run(std::span<const uint8_t> spirv, std::span<VkBufferBinding> buffers, uint32_t groupsX,
                          uint32_t groupsY, uint32_t groupsZ) {
    Run(spirv, buffers, {}, {}, groupsX, groupsY, groupsZ);
}

void VkComputeRunner::Run(std::span<const uint8_t> spirv, std::span<VkBufferBinding> buffers,
                          std::span<VkImageData> images, std::span<const VkImageBinding> imageBindings,
                          uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ) {
    State& s = *state_;
    RunObjects objects(s.device);
    VkImageResources imageResources(VkImageContext{s.device, s.queue, s.commandPool, &s.memory}, images,
                                    imageBindings);

    if (spirv.empty() || spirv.size() % 4 != 0) throw std::runtime_error("module length is not a multiple of 4");
    std::vector<uint32_t> words(spirv.size() / 4);
    std::memcpy(words.data(), spirv.data(), spirv.size());
    VkShaderModuleCreateInfo shaderInfo{};
    shaderInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    shaderInfo.codeSize = spirv.size();
    shaderInfo.pCode = words.data();
    Check(vkCreateShaderModule(s.device, &shaderInfo, HarnessAllocator(), &objects.shader), "vkCreateShaderModule");

    // One layout per set number from 0 to the highest used; sets in between stay empty.
    uint32_t setCount = 0;
    for (const VkBufferBinding& buffer : buffers) setCount = std::max(setCount, buffer.Set + 1);
    setCount = std::max(setCount, imageResources.SetCount());
    std::map<uint32_t, std::vector<VkDescriptorSetLayoutBinding>> bindingsBySet;
    std::map<VkDescriptorType, uint32_t> typeCounts;
    for (const VkBufferBinding& buffer : buffers) {
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = buffer.Binding;
        binding.descriptorType = DescriptorType(buffer.Kind);
        binding.descriptorCount = 1;
        binding.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        bindingsBySet[buffer.Set].push_back(binding);
        typeCounts[binding.descriptorType]++;
    }
    imageResources.AddLayoutBindings(bindingsBySet);
    // One binding holds one descriptor: a second would make the layout invalid, and the driver
    // would not say so.
    for (const auto& [set, bindings] : bindingsBySet) {
        for (size_t i = 0; i < bindings.size(); i++) {
            for (size_t k = 0; k < i; k++) {
                if (bindings[k].binding == bindings[i].binding) {
                    throw std::runtime_error("binding " + std::to_string(bindings[i].binding) + " of set " +
                                             std::to_string(set) + " is bound twice");
                }
            }
        }
    }
    for (uint32_t set = 0; set < setCount; set++) {
        const std::vector<VkDescriptorSetLayoutBinding>& bindings = bindingsBySet[set];
        VkDescriptorSetLayoutCreateInfo layoutInfo{};
        layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        layoutInfo.bindingCount = static_cast<uint32_t>(bindings.size());
        layoutInfo.pBindings = bindings.data();
        VkDescriptorSetLayout layout;
        Check(vkCreateDescriptorSetLayout(s.device, &layoutInfo, HarnessAllocator(), &layout), "vkCreateDescriptorSetLayout");
        objects.setLayouts.push_back(layout);
    }

    VkPipelineLayoutCreateInfo pipelineLayoutInfo{};
    pipelineLayoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pipelineLayoutInfo.setLayoutCount = setCount;
    pipelineLayoutInfo.pSetLayouts = objects.setLayouts.data();
    Check(vkCreatePipelineLayout(s.device, &pipelineLayoutInfo, HarnessAllocator(), &objects.pipelineLayout),
          "vkCreatePipelineLayout");

    VkComputePipelineCreateInfo pipelineInfo{};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = objects.shader;
    pipelineInfo.stage.pName = "main";
    pipelineInfo.layout = objects.pipelineLayout;
    Check(vkCreateComputePipelines(s.device, VK_NULL_HANDLE, 1, &pipelineInfo, HarnessAllocator(), &objects.pipeline),
          "vkCreateComputePipelines");

    std::vector<VkDescriptorSet> sets(setCount, VK_NULL_HANDLE);
    if (setCount != 0) {
        std::vector<VkDescriptorPoolSize> sizes;
        for (const auto& [type, count] : typeCounts) sizes.push_back({type, count});
        imageResources.AddPoolSizes(sizes);
        VkDescriptorPoolCreateInfo descriptorPoolInfo{};
        descriptorPoolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        descriptorPoolInfo.maxSets = setCount;
        descriptorPoolInfo.poolSizeCount = static_cast<uint32_t>(sizes.size());
        descriptorPoolInfo.pPoolSizes = sizes.data();
        Check(vkCreateDescriptorPool(s.device, &descriptorPoolInfo, HarnessAllocator(), &objects.descriptorPool),
              "vkCreateDescriptorPool");
        VkDescriptorSetAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        allocateInfo.descriptorPool = objects.descriptorPool;
        allocateInfo.descriptorSetCount = setCount;
        allocateInfo.pSetLayouts = objects.setLayouts.data();
        Check(vkAllocateDescriptorSets(s.device, &allocateInfo, sets.data()), "vkAllocateDescriptorSets");
    }

    // Host-visible, coherent buffers: filled before the dispatch and read after the fence, no copies.
    std::vector<void*> mapped;
    for (const VkBufferBinding& binding : buffers) {
        VkDeviceSize size = std::max<VkDeviceSize>(16, (binding.Data.size() + 15) / 16 * 16);
        VkBufferCreateInfo bufferInfo{};
        bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bufferInfo.size = size;
        bufferInfo.usage = BufferUsage(binding.Kind);
        bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        VkBuffer buffer;
        Check(vkCreateBuffer(s.device, &bufferInfo, HarnessAllocator(), &buffer), "vkCreateBuffer");
        objects.buffers.push_back(buffer);
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(s.device, buffer, &requirements);
        VkMemoryAllocateInfo memoryInfo{};
        memoryInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        memoryInfo.allocationSize = requirements.size;
        memoryInfo.memoryTypeIndex = s.HostVisibleMemoryType(requirements.memoryTypeBits);
        VkDeviceMemory memory;
        Check(vkAllocateMemory(s.device, &memoryInfo, HarnessAllocator(), &memory), "vkAllocateMemory");
        objects.memories.push_back(memory);
        Check(vkBindBufferMemory(s.device, buffer, memory, 0), "vkBindBufferMemory");
        void* data = nullptr;
        Check(vkMapMemory(s.device, memory, 0, VK_WHOLE_SIZE, 0, &data), "vkMapMemory");
        std::memset(data, 0, static_cast<size_t>(size));
        if (!binding.Data.empty()) std::memcpy(data, binding.Data.data(), binding.Data.size());
        mapped.push_back(data);
    }

    std::vector<VkDescriptorBufferInfo> bufferInfos(buffers.size());
    std::vector<VkBufferView> texelViews(buffers.size(), VK_NULL_HANDLE);
    std::vector<VkWriteDescriptorSet> writes(buffers.size());
    for (size_t i = 0; i < buffers.size(); i++) {
        if (buffers[i].Kind == VkBufferKind::UniformTexel) {
            VkBufferViewCreateInfo viewInfo{};
            viewInfo.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
            viewInfo.buffer = objects.buffers[i];
            viewInfo.format = buffers[i].TexelFormat == VkTexelFormat::R32Uint ? VK_FORMAT_R32_UINT : VK_FORMAT_R32_SFLOAT;
            viewInfo.offset = 0;
            viewInfo.range = VK_WHOLE_SIZE;
            Check(vkCreateBufferView(s.device, &viewInfo, HarnessAllocator(), &texelViews[i]), "vkCreateBufferView");
            objects.views.push_back(texelViews[i]);
        }
        bufferInfos[i].buffer = objects.buffers[i];
        bufferInfos[i].offset = 0;
        // The bound range is the data's size, not the rounded-up buffer's: a runtime array's
        // length() counts from it.
        bufferInfos[i].range = buffers[i].Data.empty() ? VK_WHOLE_SIZE : VkDeviceSize(buffers[i].Data.size());
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = sets[buffers[i].Set];
        writes[i].dstBinding = buffers[i].Binding;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = DescriptorType(buffers[i].Kind);
        if (buffers[i].Kind == VkBufferKind::UniformTexel) {
            writes[i].pTexelBufferView = &texelViews[i];
        } else {
            writes[i].pBufferInfo = &bufferInfos[i];
        }
    }
    if (!writes.empty()) vkUpdateDescriptorSets(s.device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
    imageResources.WriteDescriptors(sets);

    VkCommandBufferAllocateInfo commandInfo{};
    commandInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    commandInfo.commandPool = s.commandPool;
    commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    commandInfo.commandBufferCount = 1;
    VkCommandBuffer commands;
    Check(vkAllocateCommandBuffers(s.device, &commandInfo, &commands), "vkAllocateCommandBuffers");
    struct CommandBufferGuard {
        VkDevice device;
        VkCommandPool pool;
        VkCommandBuffer buffer;
        ~CommandBufferGuard() { vkFreeCommandBuffers(device, pool, 1, &buffer); }
    } commandGuard{s.device, s.commandPool, commands};

    VkCommandBufferBeginInfo beginInfo{};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    Check(vkBeginCommandBuffer(commands, &beginInfo), "vkBeginCommandBuffer");
    imageResources.RecordUploads(commands);
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, objects.pipeline);
    if (setCount != 0) {
        vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, objects.pipelineLayout, 0, setCount,
                                sets.data(), 0, nullptr);
    }
    vkCmdDispatch(commands, groupsX, groupsY, groupsZ);
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
                         nullptr, 0, nullptr);
    imageResources.RecordDownloads(commands);
    Check(vkEndCommandBuffer(commands), "vkEndCommandBuffer");

    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    Check(vkCreateFence(s.device, &fenceInfo, HarnessAllocator(), &objects.fence), "vkCreateFence");
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    Check(vkQueueSubmit(s.queue, 1, &submit, objects.fence), "vkQueueSubmit");
    Check(vkWaitForFences(s.device, 1, &objects.fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");

    for (size_t i = 0; i < buffers.size(); i++) {
        if (!buffers[i].Data.empty()) std::memcpy(buffers[i].Data.data(), mapped[i], buffers[i].Data.size());
        vkUnmapMemory(s.device, objects.memories[i]);
    }
    imageResources.ReadBack();
}

} // namespace Kestrov::Testing
