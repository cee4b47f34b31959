#pragma once
// The translator's two back ends as the execution tests reach them: SPIR-V through the program in
// batch mode, as the host gets it, and GLSL through the pipeline's own entry in process (the job
// runner never writes GLSL), its text compiled by glslang for Vulkan. Either way a test
// gets a SPIR-V module and the result file that the job runner writes beside it, and binds both
// the same way.
#include "common/CorpusRun.h"
#include "common/GraphicsStages.h"
#include "common/ResultFile.h"

#include "Json.h"
#include "Shader/ShaderProgram.h"
#include "Shader/Translation/TargetLanguage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Kestrov::Testing {

enum class BackEnd {
    Spirv,
    Glsl,
};

// "spirv" or "glsl", for test names.
const char* BackEndName(BackEnd backEnd);

struct InProcessTranslation {
    std::optional<Graphics::Shader::ShaderProgram> Program;
    std::string Error; // kind and first line, as the job runner words it
};

// Runs the pipeline in process on the code with the options that the job runner takes from the
// job (debug statements, compute), but for the language.
InProcessTranslation TranslateInProcess(std::vector<uint8_t> code, const Xlate::Json& job,
                                        Graphics::Shader::Translation::TargetLanguage language);

// The result file that the job runner would write for a translation, read back as the tests read
// the program's: its buffer entries and its texture and image entries with their bindings and
// handles.
ResultFile ResultOfProgram(const std::string& key, const std::string& stage,
                           const Graphics::Shader::ShaderProgramInfo& info);

struct BackEndOutcome {
    // The module and the result file, or the translator's error text.
    TranslateOutcome Outcome;
    // The GLSL back end's text, and glslang's messages when it does not compile (then
    // Outcome has no module and its error says so).
    std::string Glsl;
    std::string CompileError;
};

// Translates the code of a graphics job with the back end: the SPIR-V back end through the
// program, the GLSL back end in process with its text compiled for Vulkan 1.1, as its header
// ("#version 460 core" with descriptor sets) asks.
BackEndOutcome TranslateGraphicsJob(BackEnd backEnd, const std::string& program, const nlohmann::json& job,
                                    std::span<const uint8_t> code, GraphicsStage stage);

} // namespace Kestrov::Testing
