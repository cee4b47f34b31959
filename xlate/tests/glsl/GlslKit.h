#pragma once
// What the GLSL tests share: the corpus jobs translated in process with either back end, and
// glslang run on generated text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Shader/ShaderProgram.h"
#include "Shader/ShaderStage.h"
#include "Shader/Translation/TargetLanguage.h"

namespace GlslTests {

// One job of the test data: its folder (corpus, e2e or run) and name.
struct CorpusJob {
    std::string Folder;
    std::string Name;
    std::filesystem::path Directory() const;
    std::string Label() const { return Folder + "_" + Name; }
    friend void PrintTo(const CorpusJob& job, std::ostream* out) { *out << job.Folder << "/" << job.Name; }
};

// Every folder under data/corpus, data/e2e and data/run that holds a job.json, sorted.
std::vector<CorpusJob> AllCorpusJobs();

struct TranslationResult {
    std::optional<Kestrov::Graphics::Shader::ShaderProgram> Program;
    std::string Error; // kind and first line, as the job runner words it
};

// Runs the pipeline in process on the job for the target language, with the job runner's options.
TranslationResult Translate(const CorpusJob& job, Kestrov::Graphics::Shader::Translation::TargetLanguage language);
// The same with other code in place of the job's.
TranslationResult Translate(const CorpusJob& job, const std::vector<uint8_t>& code,
                            Kestrov::Graphics::Shader::Translation::TargetLanguage language);
// The job with debug statements on or off, whatever its "debug" says: without them the optimiser
// folds values used once into the expressions that read them.
TranslationResult Translate(const CorpusJob& job, Kestrov::Graphics::Shader::Translation::TargetLanguage language,
                            bool debug);
// The job's vertex or geometry shader translated to run as a compute shader, through the
// pipeline's own entry (the job runner never asks for it).
TranslationResult TranslateAsCompute(const CorpusJob& job, Kestrov::Graphics::Shader::Translation::TargetLanguage language);
// The job's code as the job names it.
std::vector<uint8_t> JobCode(const CorpusJob& job);
// The job's "stage" ("cs", "vs", ...).
std::string JobStage(const CorpusJob& job);

// The file extension that names a stage to glslang ("comp", "vert", ...).
std::string StageExtension(Kestrov::Graphics::Shader::ShaderStage stage);

struct GlslangResult {
    bool Success = false;
    std::string Output; // the compiler's messages
    std::vector<uint8_t> Spirv;
};

// Compiles the text as the host would: for Vulkan (the header says "#version 460 core" and gives
// descriptor sets) as `glslangValidator -V --target-env vulkan1.1` does (common/Glslang.h), which
// also gives the module.
GlslangResult CompileForVulkan(const std::string& source, Kestrov::Graphics::Shader::ShaderStage stage);

} // namespace GlslTests
