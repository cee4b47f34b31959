#pragma once
// Runs a corpus case's GLSL source on the same driver as the translated module. The reference
// results came from this source, compiled by glslangValidator and run on lavapipe; but lavapipe
// compiles shaders for the CPU it runs on, and on some CPUs it computes some values differently
// (a double trunc on AVX2 without AVX-512, for one). Running the GLSL here tells such a host's
// deviation from a fault of the translation: where the GLSL already differs from the reference,
// the translated module cannot be judged.
#include "common/CorpusRun.h"
#include "common/VkCompute.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace Kestrov::Testing {

// GLSL gives textures and storage images bindings of their own numbering, but one descriptor set
// binding holds one kind of descriptor: the compiled module has storage image N at this plus N.
inline constexpr uint32_t StorageImageBindingShift = 64;

// Compiles a GLSL compute shader for Vulkan 1.1 as `glslangValidator -V` does (common/Glslang.h;
// the subgroup cases need SPIR-V 1.3), storage images moved by StorageImageBindingShift. Throws
// std::runtime_error when the source is missing or does not compile, with the compiler's messages.
std::vector<uint8_t> CompileGlsl(const std::filesystem::path& source);
// The same for source text.
std::vector<uint8_t> CompileGlslSource(std::string_view source);

// Where a module compiled from a case's GLSL gets the run's buffers, as the reference run had
// them: each declared buffer at descriptor set 0 and its GLSL binding, "ssbo" as a storage and
// "ubo" as a uniform buffer. Throws std::runtime_error when the module declares a buffer that the
// run lacks or has as the other kind, or leaves out an output that the run compares: such a run
// would differ from the reference for reasons of its own, and its differences would excuse the
// translated module's.
struct GlslBinding {
    uint32_t Binding = 0;
    VkBufferKind Kind = VkBufferKind::Storage;
    size_t RunBufferIndex = 0;
};
std::vector<GlslBinding> GlslBindings(std::span<const uint8_t> module, const RunDescription& run);

// The same for textures and storage images: texture N takes the run's "tex" image N, storage image
// N (at StorageImageBindingShift + N) the run's "img" image N, each with the view that the module
// declares. Throws std::runtime_error when the run has no such image, or when the module leaves
// out an image output that the run compares.
std::vector<VkImageBinding> GlslImageBindings(std::span<const uint8_t> module, const RunDescription& run);

// Runs such a module with the run's inputs at those bindings and dispatches the run's work groups.
// Returns every run buffer's contents after the dispatch, by run buffer index (a buffer that the
// module does not declare keeps its input), then every image's. Throws std::runtime_error as GlslBindings does, or
// when a Vulkan call fails.
std::vector<std::vector<uint8_t>> RunGlsl(VkComputeRunner& runner, std::span<const uint8_t> module,
                                          const RunDescription& run);

} // namespace Kestrov::Testing
