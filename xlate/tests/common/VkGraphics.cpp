/*
 * Runs one non-indexed draw off screen and hands back the colour and depth targets, the pipeline
 * statistics and the new contents of the bound buffers. Draw passes the work to DrawOnce under the
 * validation check of the context, which outlives the call and is shared by all draws. DrawOnce
 * builds everything afresh for its one draw: shader modules, layouts, render pass, pipeline,
 * buffers and targets. It then records uploads, the draw and the copies out into a single command
 * buffer, and reads mapped memory only after waiting for it. DrawObjects owns what was made, so an
 * exception at any step still releases it.
 */
#include "common/VkGraphics.h"

#include "common/LeakCheck.h"
#include "common/VkContext.h"
#include "common/VkImageResources.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

namespace Kestrov::Testing {

// The process's device, with nothing of the graphics runner's own.
struct VkGraphicsRunner::State : VkContext {};

namespace {

// The harness's objects are made through our allocation callbacks, so that one it forgets shows
// as a leak of this program (LeakCheck.h); the instance and the device keep the driver's own.
const VkAllocationCallbacks* Allocator() {
    return HarnessAllocator();
}

// Bindings are visible to each graphics stage, so a test need not say which of its shaders uses a
// buffer or image.
constexpr VkShaderStageFlags AllGraphicsStages = VK_SHADER_STAGE_ALL_GRAPHICS;
// Room per pixel in a colour readback buffer, the same for every format. Copies are packed by the
// format's real texel size, so a smaller format fills only the front of its buffer.
constexpr VkDeviceSize TargetTexelBytes = 16;

// The statistics the query collects, in the order the results come back (bit order).
constexpr VkQueryPipelineStatisticFlags Statistics =
    VK_QUERY_PIPELINE_STATISTIC_INPUT_ASSEMBLY_PRIMITIVES_BIT |
    VK_QUERY_PIPELINE_STATISTIC_GEOMETRY_SHADER_PRIMITIVES_BIT | VK_QUERY_PIPELINE_STATISTIC_CLIPPING_INVOCATIONS_BIT |
    VK_QUERY_PIPELINE_STATISTIC_CLIPPING_PRIMITIVES_BIT |
    VK_QUERY_PIPELINE_STATISTIC_TESSELLATION_CONTROL_SHADER_PATCHES_BIT |
    VK_QUERY_PIPELINE_STATISTIC_TESSELLATION_EVALUATION_SHADER_INVOCATIONS_BIT;

// Everything one Draw makes, destroyed in reverse order however Draw ends.
struct DrawObjects {
    // Borrowed from the context and not destroyed here.
    VkDevice device;
    std::vector<VkShaderModule> shaders;
    std::vector<VkDescriptorSetLayout> setLayouts;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    // Only Image() adds to this list, and DrawOnce calls it for targets alone, so the list is the
    // colour targets in order followed by the depth target, if there is one.
    std::vector<VkImage> images;
    std::vector<VkImageView> views;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    std::vector<VkBuffer> buffers;
    std::vector<VkDeviceMemory> memories;
    VkQueryPool queryPool = VK_NULL_HANDLE;

    explicit DrawObjects(VkDevice device) : device(device) {}
    // Runs with any prefix of the members made, hence the null checks. Views go before their
    // images, and buffers and images before the memory bound to them. Freeing memory also ends its
    // mapping, and destroying the descriptor pool frees its sets. The GPU must be done with all of
    // it, which SubmitAndWait sees to on the normal path. The callbacks have to be the ones used
    // at creation.
    ~DrawObjects() {
        const VkAllocationCallbacks* a = Allocator();
        if (queryPool != VK_NULL_HANDLE) vkDestroyQueryPool(device, queryPool, a);
        if (framebuffer != VK_NULL_HANDLE) vkDestroyFramebuffer(device, framebuffer, a);
        for (VkImageView view : views) vkDestroyImageView(device, view, a);
        for (VkImage image : images) vkDestroyImage(device, image, a);
        for (VkBuffer buffer : buffers) vkDestroyBuffer(device, buffer, a);
        for (VkDeviceMemory memory : memories) vkFreeMemory(device, memory, a);
        if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, descriptorPool, a);
        if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, a);
        if (renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(device, renderPass, a);
        if (pipelineLayout != VK_NULL_HANDLE) vkDestroyPipelineLayout(device, pipelineLayout, a);
        for (VkDescriptorSetLayout layout : setLayouts) vkDestroyDescriptorSetLayout(device, layout, a);
        for (VkShaderModule shader : shaders) vkDestroyShaderModule(device, shader, a);
    }

    // A host-visible, coherent buffer, mapped; its memory is zeroed and then given the data.
    std::pair<VkBuffer, void*> HostBuffer(const VkGraphicsRunner::State& s, VkDeviceSize size, VkBufferUsageFlags usage,
                                          std::span<const uint8_t> data) {
        // Rounds up to a multiple of 16 and never below 16, because Vulkan refuses a buffer of
        // size zero: 0 becomes 16, 16 stays 16 and 20 becomes 32. The bytes past the data read as
        // zero in the shader.
        size = std::max<VkDeviceSize>(16, (size + 15) / 16 * 16);
        VkBuffer buffer = NewBuffer(device, size, usage);
        // Stored at once, before the memory is allocated, so that a throw from the next call does
        // not lose the buffer.
        buffers.push_back(buffer);
        VkDeviceMemory memory = BindNewMemory(device, s.Memory, buffer, HostMemory);
        memories.push_back(memory);
        void* mapped = nullptr;
        CheckVk(vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped), "vkMapMemory");
        std::memset(mapped, 0, static_cast<size_t>(size));
        if (!data.empty()) std::memcpy(mapped, data.data(), data.size());
        // The pointer stays valid until the destructor frees the memory. As the memory is
        // coherent, reading through it needs no invalidate call, though the GPU's writes must
        // still be made available to the host by a barrier.
        return {buffer, mapped};
    }

    // Makes a single-level, single-layer 2D image with its own memory and returns a view of all of
    // it. Each handle is stored as soon as it exists, so a later failure releases the earlier
    // ones. The image itself is reached through images, not through the result.
    VkImageView Image(const VkGraphicsRunner::State& s, VkFormat format, uint32_t width, uint32_t height,
                      VkImageUsageFlags usage, VkImageAspectFlags aspect) {
        VkImageCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = format;
        info.extent = {width, height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = usage;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        VkImage image;
        CheckVk(vkCreateImage(device, &info, Allocator(), &image), "vkCreateImage");
        images.push_back(image);
        // Zero asks for no particular memory property, so the first type that the image allows is
        // taken. The host never maps this memory; the texels come out through a copy to a buffer.
        memories.push_back(BindNewMemory(device, s.Memory, image, 0));
        VkImageViewCreateInfo viewInfo{};
        viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        viewInfo.image = image;
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = format;
        viewInfo.subresourceRange = {aspect, 0, 1, 0, 1};
        VkImageView view;
        CheckVk(vkCreateImageView(device, &viewInfo, Allocator(), &view), "vkCreateImageView");
        views.push_back(view);
        return view;
    }
};

// Used for both the set layout and the descriptor write, which must name the same type for a
// binding.
VkDescriptorType DescriptorType(VkBufferKind kind) {
    return kind == VkBufferKind::Uniform ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
}

bool HasStage(const DrawDescription& draw, VkShaderStageFlagBits stage) {
    return std::any_of(draw.Shaders.begin(), draw.Shaders.end(),
                       [&](const GraphicsShader& shader) { return shader.Stage == stage; });
}

} // namespace

VkGraphicsRunner::VkGraphicsRunner(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined where State is a complete type, as unique_ptr needs that to delete it.
VkGraphicsRunner::~VkGraphicsRunner() = default;

const std::string& VkGraphicsRunner::DeviceName() const {
    return state_->DeviceName;
}

// Every call gives the same runner, or null with the same reason. The last of the needs, the
// graphics stages, matters even to a plain vertex and fragment draw, since DrawOnce makes a
// pipeline statistics query each time.
VkGraphicsRunner* VkGraphicsRunner::Shared(std::string& whyNot) {
    return SharedRunner<VkGraphicsRunner, State>(
        {"quillfen-xlate-render-tests", VK_QUEUE_GRAPHICS_BIT, true}, whyNot,
        [](std::unique_ptr<State> state) { return new VkGraphicsRunner(std::move(state)); });
}

namespace {

// Draws once and also changes draw: the Data of each buffer is overwritten with what the shaders
// left there. Drawing again with the same description therefore starts from the results of the
// first draw.
DrawResult DrawOnce(VkGraphicsRunner::State& s, DrawDescription& draw) {
    DrawObjects objects(s.Device);
    const VkAllocationCallbacks* a = Allocator();
    // Images, framebuffers and viewports of zero width or height are not valid in Vulkan, so this
    // is refused before anything is made.
    if (draw.Width == 0 || draw.Height == 0) throw std::runtime_error("a draw needs a target of at least one pixel");

    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<std::vector<uint32_t>> words;
    for (const GraphicsShader& shader : draw.Shaders) {
        if (shader.Spirv.empty() || shader.Spirv.size() % 4 != 0) {
            throw std::runtime_error("module length is not a multiple of 4");
        }
        // Vulkan takes the code as aligned 32-bit words, which a byte vector does not promise, so
        // the bytes are copied into words first. The count of words and codeSize differ in unit: a
        // module of 20 bytes gives 5 words but a codeSize of 20. The copy may go at the end of the
        // loop body, because the driver keeps nothing of it after the call.
        std::vector<uint32_t> code(shader.Spirv.size() / 4);
        std::memcpy(code.data(), shader.Spirv.data(), shader.Spirv.size());
        VkShaderModuleCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        info.codeSize = shader.Spirv.size();
        info.pCode = code.data();
        VkShaderModule module;
        CheckVk(vkCreateShaderModule(s.Device, &info, a, &module), "vkCreateShaderModule");
        objects.shaders.push_back(module);
        VkPipelineShaderStageCreateInfo stage{};
        stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stage.stage = shader.Stage;
        stage.module = module;
        // Every module must name its entry point main, whatever its stage.
        stage.pName = "main";
        stages.push_back(stage);
    }

    // Declared after objects, so it is destroyed before them on every way out.
    VkImageResources imageResources(VkImageContext{s.Device, s.Queue, s.CommandPool, &s.Memory}, draw.Images,
                                    draw.ImageBindings);

    // One layout per set number from 0 to the highest used; sets in between stay empty.
    uint32_t setCount = imageResources.SetCount();
    // Set numbers count from 0, so the number of sets is the highest one plus one. With buffers in
    // sets 0 and 2 and no images the count is 3, and set 1 gets a layout without bindings.
    for (const VkBufferBinding& buffer : draw.Buffers) setCount = std::max(setCount, buffer.Set + 1);
    std::map<uint32_t, std::vector<VkDescriptorSetLayoutBinding>> bindingsBySet;
    uint32_t storageCount = 0;
    uint32_t uniformCount = 0;
    for (const VkBufferBinding& buffer : draw.Buffers) {
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = buffer.Binding;
        binding.descriptorType = DescriptorType(buffer.Kind);
        binding.descriptorCount = 1;
        binding.stageFlags = AllGraphicsStages;
        bindingsBySet[buffer.Set].push_back(binding);
        (buffer.Kind == VkBufferKind::Uniform ? uniformCount : storageCount)++;
    }
    imageResources.AddLayoutBindings(bindingsBySet);
    for (auto& [set, bindings] : bindingsBySet) {
        for (size_t i = 0; i < bindings.size(); i++) {
            // Gives the bindings that the image resources added the same visibility as those of
            // the buffers.
            bindings[i].stageFlags = AllGraphicsStages;
            // One binding holds one descriptor: a second would make the layout invalid, and the
            // driver would not say so.
            for (size_t k = 0; k < i; k++) {
                // Buffers and images share one numbering within a set, so a buffer and an image
                // both at binding 1 of set 0 end here too, as "binding 1 of set 0 is bound twice".
                if (bindings[k].binding == bindings[i].binding) {
                    throw std::runtime_error("binding " + std::to_string(bindings[i].binding) + " of set " +
                                             std::to_string(set) + " is bound twice");
                }
            }
        }
    }
    for (uint32_t set = 0; set < setCount; set++) {
        // Indexing the map adds an empty list for a set number that nothing uses, which yields the
        // empty layout that the gap needs. A layout's position in setLayouts has to equal its set
        // number.
        const std::vector<VkDescriptorSetLayoutBinding>& bindings = bindingsBySet[set];
        VkDescriptorSetLayoutCreateInfo layoutInfo{};
        layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        layoutInfo.bindingCount = static_cast<uint32_t>(bindings.size());
        layoutInfo.pBindings = bindings.data();
        VkDescriptorSetLayout layout;
        CheckVk(vkCreateDescriptorSetLayout(s.Device, &layoutInfo, a, &layout), "vkCreateDescriptorSetLayout");
        objects.setLayouts.push_back(layout);
    }
    VkPipelineLayoutCreateInfo pipelineLayoutInfo{};
    pipelineLayoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pipelineLayoutInfo.setLayoutCount = setCount;
    pipelineLayoutInfo.pSetLayouts = objects.setLayouts.data();
    CheckVk(vkCreatePipelineLayout(s.Device, &pipelineLayoutInfo, a, &objects.pipelineLayout), "vkCreatePipelineLayout");

    // The render pass: colour targets, then the depth target; cleared at the start, kept at the end
    // and left ready for the copies.
    std::vector<VkAttachmentDescription> attachments;
    // The index of each reference is the attachment's position, taken before it is appended.
    // Colour target i is thus attachment i, and a fragment output at location i writes to it.
    std::vector<VkAttachmentReference> colorRefs;
    for (const ColorTarget& target : draw.Colors) {
        VkAttachmentDescription attachment{};
        attachment.format = target.Format;
        attachment.samples = VK_SAMPLE_COUNT_1_BIT;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Whatever the image held is dropped, which is fine because the pass clears it.
        attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        // The end of the pass moves the image to this layout, the one that the copy commands
        // further down name, so no layout barrier is recorded for the targets.
        attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        colorRefs.push_back({static_cast<uint32_t>(attachments.size()), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        attachments.push_back(attachment);
    }
    VkAttachmentReference depthRef{};
    if (draw.Depth) {
        VkAttachmentDescription attachment{};
        attachment.format = VK_FORMAT_D32_SFLOAT;
        attachment.samples = VK_SAMPLE_COUNT_1_BIT;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        // Depth comes after all the colours. With two colour targets it is attachment 2, and the
        // views, clear values and readback buffers keep to the same order.
        depthRef = {static_cast<uint32_t>(attachments.size()), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        attachments.push_back(attachment);
    }
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<uint32_t>(colorRefs.size());
    subpass.pColorAttachments = colorRefs.data();
    subpass.pDepthStencilAttachment = draw.Depth ? &depthRef : nullptr;
    // The shaders' buffer writes and the targets are read by transfers and the host afterwards.
    VkSubpassDependency dependency{};
    // Covers what happens after the subpass only. The wait for the uploads before it is a barrier
    // recorded ahead of the pass.
    dependency.srcSubpass = 0;
    dependency.dstSubpass = VK_SUBPASS_EXTERNAL;
    dependency.srcStageMask = VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT;
    dependency.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                               VK_ACCESS_SHADER_WRITE_BIT;
    dependency.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_HOST_READ_BIT;
    VkRenderPassCreateInfo renderPassInfo{};
    renderPassInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    renderPassInfo.attachmentCount = static_cast<uint32_t>(attachments.size());
    renderPassInfo.pAttachments = attachments.data();
    renderPassInfo.subpassCount = 1;
    renderPassInfo.pSubpasses = &subpass;
    renderPassInfo.dependencyCount = 1;
    renderPassInfo.pDependencies = &dependency;
    CheckVk(vkCreateRenderPass(s.Device, &renderPassInfo, a, &objects.renderPass), "vkCreateRenderPass");

    // Fixed state: no culling, no blending, one sample, the viewport over the whole target.
    VkVertexInputBindingDescription vertexBinding{0, draw.VertexStride, VK_VERTEX_INPUT_RATE_VERTEX};
    std::vector<VkVertexInputAttributeDescription> attributes;
    for (const VertexAttribute& attribute : draw.Attributes) {
        // All attributes read from vertex binding 0, the only one there is, and its stride is that
        // of the whole interleaved vertex.
        attributes.push_back({attribute.Location, 0, attribute.Format, attribute.Offset});
    }
    bool hasVertices = !draw.Vertices.empty();
    VkPipelineVertexInputStateCreateInfo vertexInput{};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    // Without vertex data no binding is declared, and the vertex shader has to make its output
    // from the vertex index or from bound resources.
    vertexInput.vertexBindingDescriptionCount = hasVertices ? 1 : 0;
    vertexInput.pVertexBindingDescriptions = &vertexBinding;
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vertexInput.pVertexAttributeDescriptions = attributes.data();
    // An attribute would refer to a binding that was not declared, so the pipeline would be
    // invalid.
    if (!hasVertices && !attributes.empty()) throw std::runtime_error("vertex attributes without vertices");
    VkPipelineInputAssemblyStateCreateInfo inputAssembly{};
    inputAssembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    inputAssembly.topology = draw.Topology;
    VkPipelineTessellationStateCreateInfo tessellation{};
    tessellation.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO;
    tessellation.patchControlPoints = draw.PatchControlPoints;
    // Spans the target exactly, with depth from 0 to 1. The height is positive, so y = -1 in clip
    // space is the top row, as is usual in Vulkan.
    VkViewport viewport{0, 0, float(draw.Width), float(draw.Height), 0, 1};
    VkRect2D scissor{{0, 0}, {draw.Width, draw.Height}};
    VkPipelineViewportStateCreateInfo viewportState{};
    viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;
    VkPipelineRasterizationStateCreateInfo rasterization{};
    rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rasterization.polygonMode = VK_POLYGON_MODE_FILL;
    rasterization.cullMode = VK_CULL_MODE_NONE;
    rasterization.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rasterization.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineDepthStencilStateCreateInfo depthStencil{};
    depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // With no depth target the zeroed structure leaves both the test and the writes off.
    if (draw.Depth) {
        depthStencil.depthTestEnable = VK_TRUE;
        depthStencil.depthWriteEnable = draw.Depth->Write ? VK_TRUE : VK_FALSE;
        depthStencil.depthCompareOp = draw.Depth->Compare;
    }
    std::vector<VkPipelineColorBlendAttachmentState> blends(draw.Colors.size());
    for (VkPipelineColorBlendAttachmentState& blend : blends) {
        // Needed although blending is off: the zeroed mask would keep every channel from being
        // written, and the target would show just its clear colour. There must be one such state
        // per colour attachment of the subpass.
        blend.colorWriteMask =
            VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    }
    VkPipelineColorBlendStateCreateInfo colorBlend{};
    colorBlend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    colorBlend.attachmentCount = static_cast<uint32_t>(blends.size());
    colorBlend.pAttachments = blends.data();

    VkGraphicsPipelineCreateInfo pipelineInfo{};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    pipelineInfo.stageCount = static_cast<uint32_t>(stages.size());
    pipelineInfo.pStages = stages.data();
    pipelineInfo.pVertexInputState = &vertexInput;
    pipelineInfo.pInputAssemblyState = &inputAssembly;
    bool tessellated = HasStage(draw, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT);
    // Passed only when a control shader is present, so PatchControlPoints has no effect on other
    // draws and may hold anything there.
    pipelineInfo.pTessellationState = tessellated ? &tessellation : nullptr;
    pipelineInfo.pViewportState = &viewportState;
    pipelineInfo.pRasterizationState = &rasterization;
    pipelineInfo.pMultisampleState = &multisample;
    pipelineInfo.pDepthStencilState = &depthStencil;
    pipelineInfo.pColorBlendState = &colorBlend;
    pipelineInfo.layout = objects.pipelineLayout;
    pipelineInfo.renderPass = objects.renderPass;
    // The state structures above are locals that pipelineInfo points to, so they must all stay
    // alive up to this call.
    CheckVk(vkCreateGraphicsPipelines(s.Device, VK_NULL_HANDLE, 1, &pipelineInfo, a, &objects.pipeline),
          "vkCreateGraphicsPipelines");

    // Descriptor sets and their buffers.
    std::vector<VkDescriptorSet> sets(setCount, VK_NULL_HANDLE);
    // A pool for no sets at all would be invalid, so a draw without resources skips the pool and
    // leaves sets empty.
    if (setCount != 0) {
        std::vector<VkDescriptorPoolSize> sizes;
        // A pool size entry must ask for at least one descriptor, so a kind that is not used gets
        // no entry.
        if (storageCount != 0) sizes.push_back({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, storageCount});
        if (uniformCount != 0) sizes.push_back({VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, uniformCount});
        imageResources.AddPoolSizes(sizes);
        VkDescriptorPoolCreateInfo descriptorPoolInfo{};
        descriptorPoolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        descriptorPoolInfo.maxSets = setCount;
        descriptorPoolInfo.poolSizeCount = static_cast<uint32_t>(sizes.size());
        descriptorPoolInfo.pPoolSizes = sizes.data();
        CheckVk(vkCreateDescriptorPool(s.Device, &descriptorPoolInfo, a, &objects.descriptorPool),
              "vkCreateDescriptorPool");
        VkDescriptorSetAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        allocateInfo.descriptorPool = objects.descriptorPool;
        allocateInfo.descriptorSetCount = setCount;
        allocateInfo.pSetLayouts = objects.setLayouts.data();
        CheckVk(vkAllocateDescriptorSets(s.Device, &allocateInfo, sets.data()), "vkAllocateDescriptorSets");
    }
    std::vector<std::pair<VkBuffer, void*>> bound;
    for (const VkBufferBinding& binding : draw.Buffers) {
        VkBufferUsageFlags usage = binding.Kind == VkBufferKind::Uniform ? VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT
                                                                         : VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        // Kept in the order of draw.Buffers, so that index i means the same buffer in the
        // descriptor writes and when the contents are copied back.
        bound.push_back(objects.HostBuffer(s, binding.Data.size(), usage, binding.Data));
    }
    // Both vectors get their full size up front: each write points into bufferInfos, and growing
    // that vector would leave the pointers dangling.
    std::vector<VkDescriptorBufferInfo> bufferInfos(draw.Buffers.size());
    std::vector<VkWriteDescriptorSet> writes(draw.Buffers.size());
    for (size_t i = 0; i < draw.Buffers.size(); i++) {
        bufferInfos[i] = {bound[i].first, 0, VK_WHOLE_SIZE};
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = sets[draw.Buffers[i].Set];
        writes[i].dstBinding = draw.Buffers[i].Binding;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = DescriptorType(draw.Buffers[i].Kind);
        writes[i].pBufferInfo = &bufferInfos[i];
    }
    if (!writes.empty()) vkUpdateDescriptorSets(s.Device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
    if (setCount != 0) imageResources.WriteDescriptors(sets);

    VkBuffer vertexBuffer = VK_NULL_HANDLE;
    if (hasVertices) vertexBuffer = objects.HostBuffer(s, draw.Vertices.size(), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, draw.Vertices).first;

    // Targets, and a buffer for each to be copied into.
    std::vector<VkImageView> views;
    for (const ColorTarget& target : draw.Colors) {
        views.push_back(objects.Image(s, target.Format, draw.Width, draw.Height,
                                      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                      VK_IMAGE_ASPECT_COLOR_BIT));
    }
    if (draw.Depth) {
        views.push_back(objects.Image(s, VK_FORMAT_D32_SFLOAT, draw.Width, draw.Height,
                                      VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                      VK_IMAGE_ASPECT_DEPTH_BIT));
    }
    // Taken as images rather than views for the copy commands; readbacks is filled in the same
    // order, so one index serves both.
    std::vector<VkImage> targetImages = objects.images;
    const VkDeviceSize pixels = VkDeviceSize(draw.Width) * draw.Height;
    std::vector<std::pair<VkBuffer, void*>> readbacks;
    for (size_t i = 0; i < draw.Colors.size(); i++) {
        readbacks.push_back(objects.HostBuffer(s, pixels * TargetTexelBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, {}));
    }
    // A D32 texel is 4 bytes, so this buffer is exactly as large as the depth values, before
    // rounding.
    if (draw.Depth) readbacks.push_back(objects.HostBuffer(s, pixels * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, {}));

    VkFramebufferCreateInfo framebufferInfo{};
    framebufferInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebufferInfo.renderPass = objects.renderPass;
    // The views must match the render pass's attachments in number and order.
    framebufferInfo.attachmentCount = static_cast<uint32_t>(views.size());
    framebufferInfo.pAttachments = views.data();
    framebufferInfo.width = draw.Width;
    framebufferInfo.height = draw.Height;
    framebufferInfo.layers = 1;
    CheckVk(vkCreateFramebuffer(s.Device, &framebufferInfo, a, &objects.framebuffer), "vkCreateFramebuffer");

    VkQueryPoolCreateInfo queryInfo{};
    queryInfo.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    queryInfo.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS;
    queryInfo.queryCount = 1;
    queryInfo.pipelineStatistics = Statistics;
    CheckVk(vkCreateQueryPool(s.Device, &queryInfo, a, &objects.queryPool), "vkCreateQueryPool");

    // Declared last of the owners, so the command buffer and its fence go first, before the
    // objects that the commands refer to.
    OneTimeCommands recording(s.Device, s.CommandPool);
    VkCommandBuffer commands = recording.Buffer();
    // A query has to be reset before it begins, and the reset is not allowed inside a render pass.
    vkCmdResetQueryPool(commands, objects.queryPool, 0, 1);
    // The images' texels, then made visible to the graphics stages.
    imageResources.RecordUploads(commands);
    // Waits for both transfer and compute writes, and lets the draw read the texels as well as
    // write to them.
    VkMemoryBarrier uploaded{};
    uploaded.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    uploaded.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    uploaded.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, 0, 1, &uploaded, 0, nullptr, 0, nullptr);

    std::vector<VkClearValue> clears;
    for (const ColorTarget& target : draw.Colors) {
        VkClearValue clear{};
        // Copies the 16 bytes as they are, with no conversion. The target's format decides whether
        // they are read as floats, signed or unsigned integers, so Clear must already hold the
        // bits for that format.
        std::memcpy(clear.color.uint32, target.Clear.data(), sizeof clear.color.uint32);
        clears.push_back(clear);
    }
    if (draw.Depth) {
        VkClearValue clear{};
        clear.depthStencil = {draw.Depth->Clear, 0};
        clears.push_back(clear);
    }
    VkRenderPassBeginInfo passBegin{};
    passBegin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    passBegin.renderPass = objects.renderPass;
    passBegin.framebuffer = objects.framebuffer;
    // The scissor rectangle is the whole target, so the clear reaches every pixel.
    passBegin.renderArea = scissor;
    passBegin.clearValueCount = static_cast<uint32_t>(clears.size());
    passBegin.pClearValues = clears.data();
    vkCmdBeginRenderPass(commands, &passBegin, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, objects.pipeline);
    if (setCount != 0) {
        vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, objects.pipelineLayout, 0, setCount,
                                sets.data(), 0, nullptr);
    }
    if (hasVertices) {
        VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(commands, 0, 1, &vertexBuffer, &offset);
    }
    // Begun and ended within the same subpass, around the draw alone, so the counts contain
    // nothing of the uploads or the clears.
    vkCmdBeginQuery(commands, objects.queryPool, 0, 0);
    vkCmdDraw(commands, draw.VertexCount, draw.InstanceCount, draw.FirstVertex, draw.FirstInstance);
    vkCmdEndQuery(commands, objects.queryPool, 0);
    vkCmdEndRenderPass(commands);
    // What the graphics stages wrote to storage images, for the copies out.
    VkMemoryBarrier drawn{};
    drawn.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    drawn.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    drawn.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &drawn, 0,
                         nullptr, 0, nullptr);
    imageResources.RecordDownloads(commands);

    for (size_t i = 0; i < targetImages.size(); i++) {
        // The depth image is the last one. With two colours and depth there are three images, and
        // only i == 2 is copied with the depth aspect.
        bool depth = draw.Depth && i == targetImages.size() - 1;
        VkBufferImageCopy copy{};
        // The row length and image height of the copy stay 0, which means that rows follow each
        // other without padding.
        copy.imageSubresource = {VkImageAspectFlags(depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT), 0, 0, 1};
        copy.imageExtent = {draw.Width, draw.Height, 1};
        vkCmdCopyImageToBuffer(commands, targetImages[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readbacks[i].first, 1,
                               &copy);
    }
    // Waiting for the fence tells that the work has run, but does not by itself make its writes
    // visible to the host. This barrier does so for the copies and for the shaders' writes to the
    // mapped buffers.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT,
                         VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
    recording.SubmitAndWait(s.Queue);

    // This and all the reads below have to come after the wait, since the commands have written
    // nothing until then.
    imageResources.ReadBack();
    DrawResult result;
    for (size_t i = 0; i < draw.Colors.size(); i++) {
        const auto* bytes = static_cast<const uint8_t*>(readbacks[i].second);
        // Returns the whole buffer, not just the texels. For a 4 by 4 target of a 4-byte format
        // that is 256 bytes: 64 of texels, then 192 zeros from when the buffer was made.
        result.Colors.emplace_back(bytes, bytes + pixels * TargetTexelBytes);
    }
    if (draw.Depth) {
        result.Depth.resize(static_cast<size_t>(pixels));
        std::memcpy(result.Depth.data(), readbacks.back().second, result.Depth.size() * 4);
    }
    // Uniform buffers are copied back as well. Data keeps its size, so the bytes that rounding
    // added to the buffer are left out; an empty Data stays empty.
    for (size_t i = 0; i < draw.Buffers.size(); i++) {
        std::vector<uint8_t>& data = draw.Buffers[i].Data;
        if (!data.empty()) std::memcpy(data.data(), bound[i].second, data.size());
    }
    // The values are packed in order of their flag bits, from the lowest up, so there must be
    // exactly as many as Statistics has flags. A new flag shifts those above it: vertex shader
    // invocations would land in counts[1] and push the geometry primitives to counts[2].
    uint64_t counts[6] = {};
    CheckVk(vkGetQueryPoolResults(s.Device, objects.queryPool, 0, 1, sizeof counts, counts, sizeof counts,
                                VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
          "vkGetQueryPoolResults");
    result.Counts.InputPrimitives = counts[0];
    result.Counts.GeometryPrimitives = counts[1];
    result.Counts.ClippingInvocations = counts[2];
    result.Counts.ClippingPrimitives = counts[3];
    result.Counts.TessControlPatches = counts[4];
    result.Counts.TessEvaluationInvocations = counts[5];
    return result;
}

} // namespace

DrawResult VkGraphicsRunner::Draw(DrawDescription& draw) {
    DrawResult result;
    // DrawOnce has destroyed its objects by the time the errors are collected, so errors from
    // destroying them count too. If validation errors make this throw, the result is lost, but the
    // buffers in draw may already hold the new contents.
    state_->Validated([&] { result = DrawOnce(*state_, draw); });
    return result;
}

} // namespace Kestrov::Testing
