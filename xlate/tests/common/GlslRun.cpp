#include "common/GlslRun.h"

#include "common/ResultFile.h"
#include "common/SpirvVal.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace Kestrov::Testing {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t OpVariable = 59;
constexpr uint32_t UniformConstant = 0;

std::string Quote(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

std::vector<uint8_t> CompileGlsl(const fs::path& source) {
    std::error_code error;
    if (!fs::is_regular_file(source, error)) throw std::runtime_error("no GLSL source at " + source.string());
    static std::atomic<int> counter{0};
    int number = counter++;
    fs::path stem = fs::temp_directory_path() / fmt::format("xlate_glsl_{}_{}", ::getpid(), number);
    fs::path module = stem.string() + ".spv";
    fs::path log = stem.string() + ".log";
    std::string command = "glslangValidator -V --target-env vulkan1.1 -S comp -o " + Quote(module) + " " +
                          Quote(source) + " > " + Quote(log) + " 2>&1";
    int status = std::system(command.c_str());
    std::string output = ReadText(log);
    fs::remove(log, error);
    int exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exitCode == 127 || exitCode == -1) {
        fs::remove(module, error);
        throw std::runtime_error("glslangValidator did not run (it comes with the Debian package glslang-tools, "
                                 "which scripts/setup.sh installs): " + output);
    }
    if (exitCode != 0) {
        fs::remove(module, error);
        throw std::runtime_error(fmt::format("glslangValidator cannot compile {} (exit code {}): {}", source.string(),
                                             exitCode, output));
    }
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(module, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove(module, error);
    if (bytes.empty()) throw std::runtime_error("glslangValidator wrote no module for " + source.string() + ": " + output);
    return bytes;
}

std::vector<GlslBinding> GlslBindings(std::span<const uint8_t> module, const RunDescription& run) {
    for (const std::vector<uint32_t>& instruction : SpirvInstructions(module)) {
        if ((instruction[0] & 0xFFFF) == OpVariable && instruction.size() >= 4 && instruction[3] == UniformConstant) {
            throw std::runtime_error("the GLSL declares images or samplers, which the run of the GLSL does not bind");
        }
    }
    std::vector<GlslBinding> bindings;
    for (const DeclaredBuffer& declared : DeclaredBuffers(module)) {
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
    std::vector<GlslBinding> plan = GlslBindings(module, run);
    std::vector<VkBufferBinding> bindings;
    for (const GlslBinding& b : plan) {
        VkBufferBinding binding;
        binding.Set = 0;
        binding.Binding = b.Binding;
        binding.Kind = b.Kind;
        binding.Data = run.Buffers[b.RunBufferIndex].Data;
        bindings.push_back(std::move(binding));
    }
    runner.Run(module, bindings, run.Dispatch[0], run.Dispatch[1], run.Dispatch[2]);

    std::vector<std::vector<uint8_t>> contents;
    for (const RunBuffer& buffer : run.Buffers) contents.push_back(buffer.Data);
    for (size_t i = 0; i < plan.size(); i++) contents[plan[i].RunBufferIndex] = std::move(bindings[i].Data);
    return contents;
}

} // namespace Kestrov::Testing
