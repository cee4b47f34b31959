#pragma once
// The Vulkan side of a run's images (VkComputeRunner's): images, views and samplers made from
// the run's descriptions, their descriptor bindings, the commands that fill them before the
// dispatch and copy them out after it. Multisampled images are filled by a compute dispatch of
// their own, since a copy cannot write samples.
#include "common/VkImages.h"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace Kestrov::Testing {

struct VkImageContext {
    VkDevice Device = VK_NULL_HANDLE;
    VkQueue Queue = VK_NULL_HANDLE;
    VkCommandPool CommandPool = VK_NULL_HANDLE;
    const VkPhysicalDeviceMemoryProperties* Memory = nullptr;
};

class VkImageResources {
public:
    // Makes every image, view and sampler and fills the multisampled images. Throws
    // std::runtime_error when a Vulkan call fails or a binding does not fit its image.
    VkImageResources(const VkImageContext& context, std::span<VkImageData> images,
                     std::span<const VkImageBinding> bindings);
    ~VkImageResources();
    VkImageResources(const VkImageResources&) = delete;
    VkImageResources& operator=(const VkImageResources&) = delete;

    uint32_t SetCount() const;
    void AddLayoutBindings(std::map<uint32_t, std::vector<VkDescriptorSetLayoutBinding>>& bindingsBySet) const;
    void AddPoolSizes(std::vector<VkDescriptorPoolSize>& sizes) const;
    void WriteDescriptors(std::span<const VkDescriptorSet> sets) const;
    // Before the dispatch: the texels into every image that a copy can fill, and every image into
    // the general layout.
    void RecordUploads(VkCommandBuffer commands) const;
    // After the dispatch: every image that a copy can read into host memory.
    void RecordDownloads(VkCommandBuffer commands) const;
    // After the fence: the images' contents back into their Data.
    void ReadBack();

private:
    struct Image;
    void Release();
    VkImageContext context_;
    std::span<VkImageData> data_;
    std::vector<VkImageBinding> bindings_;
    std::vector<Image> images_;
    std::vector<VkImageView> views_;
    std::vector<VkSampler> samplers_;
};

} // namespace Kestrov::Testing
