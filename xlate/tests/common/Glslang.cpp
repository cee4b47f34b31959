/*
 * Compiles one GLSL text to SPIR-V in the order parse, link, map bindings, generate. The log of
 * each step is gathered in the output's messages, and a failed parse or link returns early with
 * Success still false, so callers must test that flag. Exceptions are kept for an unknown stage
 * name and for a library that does not initialise.
 */
#include "common/Glslang.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>
#include <stdexcept>

namespace Kestrov::Testing {

namespace {

EShLanguage StageOf(std::string_view stage) {
    if (stage == "vert") return EShLangVertex;
    if (stage == "tesc") return EShLangTessControl;
    if (stage == "tese") return EShLangTessEvaluation;
    if (stage == "geom") return EShLangGeometry;
    if (stage == "frag") return EShLangFragment;
    if (stage == "comp") return EShLangCompute;
    throw std::invalid_argument("glslang: no stage is named " + std::string(stage));
}

} // namespace

GlslangOutput CompileGlslText(std::string_view source, std::string_view stageName, const BindingShifts& shifts) {
    EShLanguage stage = StageOf(stageName);
    // The library's set-up is once per process; one compilation at a time keeps its shared tables
    // out of any question.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // The outcome is kept for the process: after one failed set-up, later calls throw as well.
    static const bool initialized = glslang::InitializeProcess();
    if (!initialized) throw std::runtime_error("glslang: the library did not initialise");

    GlslangOutput output;
    glslang::TShader shader(stage);
    // A string_view need not end in a null character, so the length goes along with the pointer.
    const char* text = source.data();
    const int length = static_cast<int>(source.size());
    shader.setStringsWithLengths(&text, &length, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
    shader.setShiftBinding(glslang::EResSsbo, shifts.Storage);
    shader.setShiftBinding(glslang::EResTexture, shifts.Texture);
    shader.setShiftBinding(glslang::EResImage, shifts.Image);
    const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
    // 100 is the version assumed for a text without a #version line.
    bool parsed = shader.parse(GetDefaultResources(), 100, false, messages);
    output.Messages = shader.getInfoLog();
    if (!parsed) return output;

    // Declared after the shader and so destroyed before it; glslang needs a shader to outlive the
    // program it was added to.
    glslang::TProgram program;
    program.addShader(&shader);
    // The shifts take effect when the program's inputs and outputs are mapped.
    bool linked = program.link(messages) && program.mapIO();
    output.Messages += program.getInfoLog();
    if (!linked) return output;

    std::vector<unsigned int> words;
    spv::SpvBuildLogger logger;
    glslang::SpvOptions options;
    glslang::GlslangToSpv(*program.getIntermediate(stage), words, &logger, &options);
    output.Messages += logger.getAllMessages();
    const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
    // The words are copied byte for byte in the host's order, four bytes to a word.
    output.Spirv.assign(bytes, bytes + words.size() * sizeof(unsigned int));
    output.Success = !output.Spirv.empty();
    return output;
}

} // namespace Kestrov::Testing
