/*
 * Runs one compute shader per call on a device that the whole process shares. Dispatch builds the
 * module, layouts, pipeline, descriptor sets and buffers anew, records uploads, the dispatch and
 * downloads into one command buffer, waits for it, and copies the results into the caller's data.
 * Both public Run overloads end in Dispatch, called through the context's Validated. What a run
 * creates belongs to RunObjects, VkImageResources or OneTimeCommands, so an exception at any step
 * still releases it.
 */
#include "common/VkCompute.h"

#include "common/LeakCheck.h"
#include "common/VkContext.h"
#include "common/VkImageResources.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

namespace Kestrov::Testing {

// The process's device, with nothing of the compute runner's own.
struct VkComputeRunner::State : VkContext {};

namespace {

// Everything one Run makes, destroyed in reverse order however Run ends. The harness makes its
// objects (and the command pool) with HarnessAllocator(), so that one it forgets shows as a leak of
// this program (LeakCheck.h); the instance and the device keep the driver's own allocations.
struct RunObjects {
    // Borrowed from the context, which must outlive this object.
    VkDevice device;
    VkShaderModule shader = VK_NULL_HANDLE;
    // The index is the set number, because Dispatch adds a layout for each number in turn.
    std::vector<VkDescriptorSetLayout> setLayouts;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    // Same order as the buffers given to Run, as is memories; Dispatch indexes both by the
    // binding's position. The views list holds texel buffers only, so its indexes do not line up.
    std::vector<VkBuffer> buffers;
    std::vector<VkBufferView> views;
    std::vector<VkDeviceMemory> memories;

    explicit RunObjects(VkDevice device) : device(device) {}
    ~RunObjects() {
        // A view goes before its buffer, and a buffer before the memory it is bound to.
        for (VkBufferView view : views) vkDestroyBufferView(device, view, HarnessAllocator());
        for (VkBuffer buffer : buffers) vkDestroyBuffer(device, buffer, HarnessAllocator());
        // Freeing memory also unmaps it, so a run that throws while its buffers are mapped needs
        // no separate unmapping.
        for (VkDeviceMemory memory : memories) vkFreeMemory(device, memory, HarnessAllocator());
        // Destroying the pool frees the descriptor sets taken from it, which is why no list of
        // sets is kept.
        if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, descriptorPool, HarnessAllocator());
        if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, HarnessAllocator());
        if (pipelineLayout != VK_NULL_HANDLE) vkDestroyPipelineLayout(device, pipelineLayout, HarnessAllocator());
        for (VkDescriptorSetLayout layout : setLayouts) vkDestroyDescriptorSetLayout(device, layout, HarnessAllocator());
        if (shader != VK_NULL_HANDLE) vkDestroyShaderModule(device, shader, HarnessAllocator());
    }
};

// Layout, pool size and descriptor write all take their type from here, so the three agree for a
// given kind.
VkDescriptorType DescriptorType(VkBufferKind kind) {
    switch (kind) {
    case VkBufferKind::Uniform: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case VkBufferKind::UniformTexel: return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case VkBufferKind::Storage: break;
    }
    return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
}

// Must stay in step with DescriptorType: Vulkan lets a descriptor refer only to a buffer that was
// created with the matching usage bit.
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

// Defaulted here and not in the header, because unique_ptr can delete State only where its
// definition is visible.
VkComputeRunner::~VkComputeRunner() = default;

const std::string& VkComputeRunner::DeviceName() const {
    return state_->DeviceName;
}

// Asks for a compute queue and none of the graphics stages. The lambda is written inside a member
// function, which gives it access to the private constructor.
VkComputeRunner* VkComputeRunner::Shared(std::string& whyNot) {
    return SharedRunner<VkComputeRunner, State>(
        {"quillfen-xlate-tests", VK_QUEUE_COMPUTE_BIT, false}, whyNot,
        [](std::unique_ptr<State> state) { return new VkComputeRunner(std::move(state)); });
}

void VkComputeRunner::Run(std::span<const uint8_t> spirv, std::span<VkBufferBinding> buffers, uint32_t groupsX,
                          uint32_t groupsY, uint32_t groupsZ) {
    Run(spirv, buffers, {}, {}, groupsX, groupsY, groupsZ);
}

namespace {

void Dispatch(VkContext& s, std::span<const uint8_t> spirv, std::span<VkBufferBinding> buffers,
              std::span<VkImageData> images, std::span<const VkImageBinding> imageBindings, uint32_t groupsX,
              uint32_t groupsY, uint32_t groupsZ) {
    // Declaration order matters here: the image resources, and further down the command buffer,
    // are declared after this object and so are destroyed before the pipeline, layouts and buffers
    // it holds.
    RunObjects objects(s.Device);
    VkImageResources imageResources(VkImageContext{s.Device, s.Queue, s.CommandPool, &s.Memory}, images,
                                    imageBindings);

    // An empty module is refused with the same message, before Vulkan sees a code size of zero.
    if (spirv.empty() || spirv.size() % 4 != 0) throw std::runtime_error("module length is not a multiple of 4");
    // Vulkan reads the code as 32-bit words, and a span of bytes promises no such alignment, hence
    // the copy.
    std::vector<uint32_t> words(spirv.size() / 4);
    std::memcpy(words.data(), spirv.data(), spirv.size());
    VkShaderModuleCreateInfo shaderInfo{};
    shaderInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    shaderInfo.codeSize = spirv.size();
    shaderInfo.pCode = words.data();
    CheckVk(vkCreateShaderModule(s.Device, &shaderInfo, HarnessAllocator(), &objects.shader), "vkCreateShaderModule");

    // One layout per set number from 0 to the highest used; sets in between stay empty.
    uint32_t setCount = 0;
    // Buffers in sets 0 and 2 give a count of 3, so set 1 gets a layout without bindings.
    for (const VkBufferBinding& buffer : buffers) setCount = std::max(setCount, buffer.Set + 1);
    setCount = std::max(setCount, imageResources.SetCount());
    std::map<uint32_t, std::vector<VkDescriptorSetLayoutBinding>> bindingsBySet;
    // Counts buffer descriptors only; the image resources add their own pool sizes later.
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
        // Compares each binding with those before it in the same set, so buffers and images are
        // checked against each other as well. The same number in two different sets is allowed.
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
        // The lookup inserts an empty list for a set number that nothing uses, which yields a
        // layout with zero bindings.
        const std::vector<VkDescriptorSetLayoutBinding>& bindings = bindingsBySet[set];
        VkDescriptorSetLayoutCreateInfo layoutInfo{};
        layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        layoutInfo.bindingCount = static_cast<uint32_t>(bindings.size());
        layoutInfo.pBindings = bindings.data();
        VkDescriptorSetLayout layout;
        CheckVk(vkCreateDescriptorSetLayout(s.Device, &layoutInfo, HarnessAllocator(), &layout), "vkCreateDescriptorSetLayout");
        // Stored at once, so that a failure for a later set still releases this layout.
        objects.setLayouts.push_back(layout);
    }

    VkPipelineLayoutCreateInfo pipelineLayoutInfo{};
    pipelineLayoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pipelineLayoutInfo.setLayoutCount = setCount;
    pipelineLayoutInfo.pSetLayouts = objects.setLayouts.data();
    CheckVk(vkCreatePipelineLayout(s.Device, &pipelineLayoutInfo, HarnessAllocator(), &objects.pipelineLayout),
          "vkCreatePipelineLayout");

    VkComputePipelineCreateInfo pipelineInfo{};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = objects.shader;
    pipelineInfo.stage.pName = "main";
    pipelineInfo.layout = objects.pipelineLayout;
    CheckVk(vkCreateComputePipelines(s.Device, VK_NULL_HANDLE, 1, &pipelineInfo, HarnessAllocator(), &objects.pipeline),
          "vkCreateComputePipelines");

    std::vector<VkDescriptorSet> sets(setCount, VK_NULL_HANDLE);
    // Vulkan forbids a pool for zero sets, so a shader without resources skips both the pool and
    // the allocation, and sets stays empty.
    if (setCount != 0) {
        std::vector<VkDescriptorPoolSize> sizes;
        for (const auto& [type, count] : typeCounts) sizes.push_back({type, count});
        imageResources.AddPoolSizes(sizes);
        VkDescriptorPoolCreateInfo descriptorPoolInfo{};
        descriptorPoolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        descriptorPoolInfo.maxSets = setCount;
        descriptorPoolInfo.poolSizeCount = static_cast<uint32_t>(sizes.size());
        descriptorPoolInfo.pPoolSizes = sizes.data();
        CheckVk(vkCreateDescriptorPool(s.Device, &descriptorPoolInfo, HarnessAllocator(), &objects.descriptorPool),
              "vkCreateDescriptorPool");
        VkDescriptorSetAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        allocateInfo.descriptorPool = objects.descriptorPool;
        // One set per layout in the same order, so sets can be indexed by set number.
        allocateInfo.descriptorSetCount = setCount;
        allocateInfo.pSetLayouts = objects.setLayouts.data();
        CheckVk(vkAllocateDescriptorSets(s.Device, &allocateInfo, sets.data()), "vkAllocateDescriptorSets");
    }

    // Host-visible, coherent buffers: filled before the dispatch and read after the fence, no copies.
    std::vector<void*> mapped;
    for (const VkBufferBinding& binding : buffers) {
        // Rounds up to a multiple of 16 and never below 16, since Vulkan has no zero-size buffers:
        // 20 bytes give 32, and an empty binding gives 16.
        VkDeviceSize size = std::max<VkDeviceSize>(16, (binding.Data.size() + 15) / 16 * 16);
        VkBuffer buffer = NewBuffer(s.Device, size, BufferUsage(binding.Kind));
        objects.buffers.push_back(buffer);
        VkDeviceMemory memory = BindNewMemory(s.Device, s.Memory, buffer, HostMemory);
        objects.memories.push_back(memory);
        void* data = nullptr;
        CheckVk(vkMapMemory(s.Device, memory, 0, VK_WHOLE_SIZE, 0, &data), "vkMapMemory");
        // New memory has undefined contents; clearing it gives the padding, and a buffer without
        // data, a known value.
        std::memset(data, 0, static_cast<size_t>(size));
        if (!binding.Data.empty()) std::memcpy(data, binding.Data.data(), binding.Data.size());
        mapped.push_back(data);
    }

    // Sized in full before the loop, because the descriptor writes keep pointers to elements of
    // bufferInfos and texelViews; growing either vector would leave those pointers dangling.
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
            CheckVk(vkCreateBufferView(s.Device, &viewInfo, HarnessAllocator(), &texelViews[i]), "vkCreateBufferView");
            objects.views.push_back(texelViews[i]);
        }
        bufferInfos[i].buffer = objects.buffers[i];
        bufferInfos[i].offset = 0;
        // The bound range is the data's size, not the rounded-up buffer's: a runtime array's
        // length() counts from it.
        bufferInfos[i].range = buffers[i].Data.empty() ? VK_WHOLE_SIZE : VkDeviceSize(buffers[i].Data.size());
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        // In range, because setCount is at least one more than the highest set number of the
        // buffers.
        writes[i].dstSet = sets[buffers[i].Set];
        writes[i].dstBinding = buffers[i].Binding;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = DescriptorType(buffers[i].Kind);
        // Vulkan reads only the pointer that belongs to the descriptor type, so the other one
        // stays null.
        if (buffers[i].Kind == VkBufferKind::UniformTexel) {
            writes[i].pTexelBufferView = &texelViews[i];
        } else {
            writes[i].pBufferInfo = &bufferInfos[i];
        }
    }
    if (!writes.empty()) vkUpdateDescriptorSets(s.Device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
    // All descriptors are written before the sets are bound below; updating a set after recording
    // its bind would invalidate the command buffer.
    imageResources.WriteDescriptors(sets);

    OneTimeCommands recording(s.Device, s.CommandPool);
    VkCommandBuffer commands = recording.Buffer();
    // Uploads are recorded ahead of the dispatch that reads the images, and downloads after it.
    imageResources.RecordUploads(commands);
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, objects.pipeline);
    if (setCount != 0) {
        vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, objects.pipelineLayout, 0, setCount,
                                sets.data(), 0, nullptr);
    }
    vkCmdDispatch(commands, groupsX, groupsY, groupsZ);
    // Waiting on the fence does not by itself make shader writes visible to the host. This barrier
    // does, and coherent memory then needs no invalidate call.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
                         nullptr, 0, nullptr);
    imageResources.RecordDownloads(commands);
    // Returns after the fence has signalled, so the mapped pointers may be read from here on.
    recording.SubmitAndWait(s.Queue);

    for (size_t i = 0; i < buffers.size(); i++) {
        // Copies only the caller's own byte count, so Data keeps its size and the padding is
        // dropped.
        if (!buffers[i].Data.empty()) std::memcpy(buffers[i].Data.data(), mapped[i], buffers[i].Data.size());
        vkUnmapMemory(s.Device, objects.memories[i]);
    }
    // Comes after the wait, since the downloads recorded above have to finish first.
    imageResources.ReadBack();
}

} // namespace

void VkComputeRunner::Run(std::span<const uint8_t> spirv, std::span<VkBufferBinding> buffers,
                          std::span<VkImageData> images, std::span<const VkImageBinding> imageBindings,
                          uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ) {
    // Dispatch destroys all of the run's objects before the lambda returns, so their destruction
    // also takes place inside Validated.
    state_->Validated([&] { Dispatch(*state_, spirv, buffers, images, imageBindings, groupsX, groupsY, groupsZ); });
}

} // namespace Kestrov::Testing
