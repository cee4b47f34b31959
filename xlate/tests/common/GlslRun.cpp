/*
 * Turns GLSL compute text into SPIR-V and executes the module on a given Vulkan runner with a
 * run's inputs. The two compile entry points differ in where the text comes from and share a
 * helper that throws on failure. The bindings are planned before the dispatch: one pass matches
 * the module's declared buffers to the run's, another its images, and both then check the other
 * direction, that each compared output is declared. RunGlsl copies the inputs, dispatches, and
 * puts the results back into the run's own order.
 */
#include "common/GlslRun.h"

#include "common/Glslang.h"
#include "common/ResultFile.h"
#include "common/SpirvVal.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace Kestrov::Testing {

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> CompileCompute(std::string_view source, const std::string& name) {
    // Buffers and textures keep their GLSL numbers and only storage images move, so storage image
    // 2 is compiled to binding 66. GlslImageBindings subtracts the same constant again.
    GlslangOutput compiled = CompileGlslText(source, "comp", BindingShifts{0, 0, StorageImageBindingShift});
    if (!compiled.Success) throw std::runtime_error(fmt::format("glslang cannot compile {}: {}", name, compiled.Messages));
    // A member of a local is not moved by a plain return, so without std::move the whole module
    // would be copied.
    return std::move(compiled.Spirv);
}

} // namespace

std::vector<uint8_t> CompileGlsl(const fs::path& source) {
    std::error_code error;
    // With the error_code overload, a path whose status cannot be read also ends in this message
    // and not in a filesystem_error.
    if (!fs::is_regular_file(source, error)) throw std::runtime_error("no GLSL source at " + source.string());
    std::ifstream in(source, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    return CompileCompute(text, source.string());
}

std::vector<uint8_t> CompileGlslSource(std::string_view source) {
    return CompileCompute(source, "the source");
}

std::vector<VkImageBinding> GlslImageBindings(std::span<const uint8_t> module, const RunDescription& run) {
    std::vector<VkImageBinding> bindings;
    for (const DeclaredImage& declared : DeclaredImages(module)) {
        bool storage = !declared.Sampled;
        // Signed arithmetic lets a storage image declared below the shift come out negative and be
        // refused: binding 66 gives image 2, binding 3 gives -61.
        int binding = int(declared.Binding) - (storage ? int(StorageImageBindingShift) : 0);
        const char* kind = storage ? "img" : "tex";
        auto image = std::find_if(run.Images.begin(), run.Images.end(),
                                  [&](const RunImage& i) { return i.Kind == kind && i.Binding == binding; });
        if (declared.Set != 0 || binding < 0 || image == run.Images.end()) {
            throw std::runtime_error(fmt::format("the GLSL declares {} at set {} binding {}, for which the run has no "
                                                 "image",
                                                 declared.Name, declared.Set, declared.Binding));
        }
        std::optional<ImageShape> shape = ShapeOf(declared);
        if (!shape) throw std::runtime_error("the GLSL declares " + declared.Name + " of a shape no test image has");
        VkImageBinding b;
        b.Set = 0;
        // The descriptor keeps the number that the module declares, shift included; the unshifted
        // number serves only for the lookup in the run.
        b.Binding = declared.Binding;
        b.Use = storage ? VkImageUse::Storage : VkImageUse::Sampled;
        // An index into run.Images. It stays valid in RunGlsl because that copies every image of
        // the run in the same order, declared or not.
        b.Image = static_cast<size_t>(image - run.Images.begin());
        b.ViewShape = *shape;
        std::optional<TexelFormat> format = ViewFormatOf(declared, image->Image.Format);
        if (!format) {
            throw std::runtime_error("the GLSL declares " + declared.Name + ", which no view of the " +
                                     ToString(image->Image.Format) + " image fits");
        }
        b.ViewFormat = *format;
        b.Sampler = image->Sampler;
        bindings.push_back(b);
    }
    // The other direction: a compared output that no binding refers to would come back unchanged
    // from its input. Outputs with an empty Compare are passed over.
    for (size_t i = 0; i < run.Images.size(); i++) {
        const RunImage& image = run.Images[i];
        if (!image.Output || image.Compare.empty()) continue;
        if (std::none_of(bindings.begin(), bindings.end(), [&](const VkImageBinding& b) { return b.Image == i; })) {
            throw std::runtime_error("the GLSL declares no image for the output " + image.Image.Name);
        }
    }
    return bindings;
}

std::vector<GlslBinding> GlslBindings(std::span<const uint8_t> module, const RunDescription& run) {
    std::vector<GlslBinding> bindings;
    for (const DeclaredBuffer& declared : DeclaredBuffers(module)) {
        // The lookup goes by binding number alone and the kind is checked afterwards, so a buffer
        // of the wrong kind gets a message of its own.
        auto source = std::find_if(run.Buffers.begin(), run.Buffers.end(),
                                   [&](const RunBuffer& b) { return b.Binding == int(declared.Binding); });
        if (declared.Set != 0 || source == run.Buffers.end()) {
            throw std::runtime_error(fmt::format("the GLSL declares {} at set {} binding {}, for which the run has no "
                                                 "buffer",
                                                 declared.Name, declared.Set, declared.Binding));
        }
        bool uniform = declared.Kind == DeclaredBufferKind::Uniform;
        if (source->Kind != (uniform ? "ubo" : "ssbo")) {
            throw std::runtime_error(fmt::format("the GLSL declares {} at binding {} as a {} buffer, the run has "
                                                 "\"{}\" there",
                                                 declared.Name, declared.Binding, uniform ? "uniform" : "storage",
                                                 source->Kind));
        }
        GlslBinding binding;
        binding.Binding = declared.Binding;
        binding.Kind = uniform ? VkBufferKind::Uniform : VkBufferKind::Storage;
        binding.RunBufferIndex = static_cast<size_t>(source - run.Buffers.begin());
        bindings.push_back(binding);
    }
    for (size_t i = 0; i < run.Buffers.size(); i++) {
        const RunBuffer& buffer = run.Buffers[i];
        if (!buffer.Output || buffer.Compare.empty()) continue;
        if (std::none_of(bindings.begin(), bindings.end(), [&](const GlslBinding& b) { return b.RunBufferIndex == i; })) {
            throw std::runtime_error(fmt::format("the GLSL declares no buffer at binding {}, where the run has the "
                                                 "output {}",
                                                 buffer.Binding, buffer.Name));
        }
    }
    return bindings;
}

std::vector<std::vector<uint8_t>> RunGlsl(VkComputeRunner& runner, std::span<const uint8_t> module,
                                          const RunDescription& run) {
    // Both plans come first, so a module that does not fit the run throws before anything is
    // copied or dispatched.
    std::vector<GlslBinding> plan = GlslBindings(module, run);
    std::vector<VkImageBinding> imageBindings = GlslImageBindings(module, run);
    std::vector<VkImageData> images;
    for (const RunImage& image : run.Images) images.push_back(image.Image);
    std::vector<VkBufferBinding> bindings;
    for (const GlslBinding& b : plan) {
        VkBufferBinding binding;
        binding.Set = 0;
        binding.Binding = b.Binding;
        binding.Kind = b.Kind;
        // A copy, since the run is const and the runner leaves the buffer's contents after the
        // dispatch in this binding.
        binding.Data = run.Buffers[b.RunBufferIndex].Data;
        bindings.push_back(std::move(binding));
    }
    runner.Run(module, bindings, images, imageBindings, run.Dispatch[0], run.Dispatch[1], run.Dispatch[2]);

    std::vector<std::vector<uint8_t>> contents;
    for (const RunBuffer& buffer : run.Buffers) contents.push_back(buffer.Data);
    // plan and bindings are parallel, so entry i of one describes entry i of the other;
    // RunBufferIndex leads back to the run's order.
    for (size_t i = 0; i < plan.size(); i++) contents[plan[i].RunBufferIndex] = std::move(bindings[i].Data);
    // Images follow the buffers: with three buffers, image 1 is at index 4.
    for (VkImageData& image : images) contents.push_back(std::move(image.Data));
    return contents;
}

} // namespace Kestrov::Testing
