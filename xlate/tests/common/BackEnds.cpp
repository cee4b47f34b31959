/*
 * Takes one job to a SPIR-V module plus result file by either of two routes. The SPIR-V route
 * hands code and job to the external program; the GLSL route runs the pipeline in process,
 * compiles the text it gives, and then builds the result file from the program info. Failures to
 * translate or to compile come back as error text in the outcome, so a caller looks at Success
 * before using the module.
 */
#include "common/BackEnds.h"

#include "common/SpirvVal.h"

#include "Accessor.h"
#include "Common/Failures.h"
#include "Pipeline.h"
#include "ResultWriter.h"

#include <stdexcept>

namespace Kestrov::Testing {

namespace Translation = Graphics::Shader::Translation;

const char* BackEndName(BackEnd backEnd) {
    return backEnd == BackEnd::Spirv ? "spirv" : "glsl";
}

InProcessTranslation TranslateInProcess(std::vector<uint8_t> code, const Xlate::Json& job,
                                        Translation::TargetLanguage language) {
    InProcessTranslation result;
    try {
        Xlate::Accessor accessor(std::move(code), job);
        Translation::TranslationFlags flags = Translation::TranslationFlags::None;
        // Debug mode is on unless the job has debug set to exactly false; a job without the key
        // gets it.
        if (!job.contains("debug") || job["debug"] != false) flags |= Translation::TranslationFlags::DebugMode;
        if (job.value("stage", "") == "cs") flags |= Translation::TranslationFlags::Compute;
        Translation::TranslationOptions options{language, Translation::HostApi::Vulkan, flags};
        result.Program.emplace(Xlate::RunPipeline(accessor, options));
    } catch (const XlateException& e) {
        std::string message = e.what();
        // Without a newline find gives npos, and substr then keeps the whole message.
        result.Error = std::string(e.Kind()) + ": " + message.substr(0, message.find('\n'));
    }
    return result;
}

ResultFile ResultOfProgram(const std::string& key, const std::string& stage,
                           const Graphics::Shader::ShaderProgramInfo& info) {
    Xlate::ResultDocument document;
    document.Key = key;
    document.Stage = stage;
    document.ConstantBuffers = info.ConstantBuffers;
    document.StorageBuffers = info.StorageBuffers;
    document.Textures = info.Textures;
    document.Images = info.Images;
    // Writing the document and parsing it again takes the GLSL route through the same file format
    // as the program's own results, so tests read both alike.
    return ParseResultFile(Xlate::WriteResultDocument(document, "\n"));
}

BackEndOutcome TranslateGraphicsJob(BackEnd backEnd, const std::string& program, const nlohmann::json& job,
                                    std::span<const uint8_t> code, GraphicsStage stage) {
    BackEndOutcome result;
    if (backEnd == BackEnd::Spirv) {
        result.Outcome = TranslateCode(program, job, code);
        return result;
    }
    InProcessTranslation glsl = TranslateInProcess(std::vector<uint8_t>(code.begin(), code.end()),
                                                   Xlate::Json::parse(job.dump()), Translation::TargetLanguage::Glsl);
    if (!glsl.Program) {
        result.Outcome.Error = glsl.Error;
        return result;
    }
    if (!glsl.Program->Code) throw std::runtime_error("the GLSL back end gave no text");
    result.Glsl = *glsl.Program->Code;
    Translated translated;
    try {
        translated.Module = CompileGlslStage(result.Glsl, stage);
    } catch (const std::runtime_error& error) {
        // The GLSL text stays in the outcome next to glslang's messages, so a test can show both.
        result.CompileError = error.what();
        result.Outcome.Error = "glslang does not compile the generated GLSL";
        return result;
    }
    translated.Result = ResultOfProgram(job.value("key", std::string()), job.value("stage", std::string()),
                                        glsl.Program->Info);
    result.Outcome.Success = std::move(translated);
    return result;
}

} // namespace Kestrov::Testing
