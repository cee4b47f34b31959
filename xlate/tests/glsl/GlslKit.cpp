/*
 * Finds translation jobs in the test data, runs them through the translator in this process and
 * compiles the resulting GLSL. A job is a folder with a job.json, which names the code file and
 * carries the options; it is read again on each call, so no state is kept between calls. The
 * Translate overloads differ in where the code and options come from and meet in
 * TranslateDocument, while TranslateAsCompute drives the decoder itself. The text of a successful
 * result can then be passed to CompileForVulkan with its stage.
 */
#include "GlslKit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Accessor.h"
#include "common/BackEnds.h"
#include "common/Glslang.h"
#include "Common/Failures.h"
#include "Json.h"
#include "Shader/Translation/Translator.h"
#include "Shader/Translation/TranslatorContext.h"
#include "Common/Arena.h"

namespace GlslTests {

namespace fs = std::filesystem;
using namespace Kestrov::Graphics::Shader;

namespace {

// Binary mode keeps the bytes unchanged, which matters because shader code is read through here
// too. A file that cannot be opened gives an empty string, not an error.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

fs::path CorpusJob::Directory() const { return fs::path(XLATE_TEST_DATA) / Folder / Name; }

std::vector<CorpusJob> AllCorpusJobs() {
    std::vector<CorpusJob> jobs;
    for (const char* folder : {"corpus", "e2e", "run"}) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::path(XLATE_TEST_DATA) / folder)) {
            // Entries without a job.json are skipped, so other files may lie beside the jobs.
            if (fs::exists(entry.path() / "job.json")) names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order; sorting makes the list the same on every run
        // and machine. The folders themselves keep the order written above.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) jobs.push_back(CorpusJob{folder, name});
    }
    return jobs;
}

std::vector<uint8_t> JobCode(const CorpusJob& job) {
    Xlate::Json document = Xlate::Json::parse(ReadText(job.Directory() / "job.json"));
    // The "code" entry is a path relative to the job's own folder.
    std::string codeText = ReadText(job.Directory() / document["code"].get<std::string>());
    return std::vector<uint8_t>(codeText.begin(), codeText.end());
}

std::string JobStage(const CorpusJob& job) {
    Xlate::Json document = Xlate::Json::parse(ReadText(job.Directory() / "job.json"));
    // A job without a stage gives an empty string.
    return document.value("stage", "");
}

namespace {

TranslationResult TranslateDocument(const std::vector<uint8_t>& code, Translation::TargetLanguage language,
                                    const Xlate::Json& document) {
    Kestrov::Testing::InProcessTranslation translation = Kestrov::Testing::TranslateInProcess(code, document, language);
    return TranslationResult{std::move(translation.Program), std::move(translation.Error)};
}

} // namespace

TranslationResult Translate(const CorpusJob& job, Translation::TargetLanguage language) {
    return Translate(job, JobCode(job), language);
}

// Takes the code from the caller but the options from the job, so a test can run changed code
// under the same settings.
TranslationResult Translate(const CorpusJob& job, const std::vector<uint8_t>& code,
                            Translation::TargetLanguage language) {
    return TranslateDocument(code, language, Xlate::Json::parse(ReadText(job.Directory() / "job.json")));
}

TranslationResult Translate(const CorpusJob& job, Translation::TargetLanguage language, bool debug) {
    Xlate::Json document = Xlate::Json::parse(ReadText(job.Directory() / "job.json"));
    // Overrides the setting in the parsed copy only; the job.json on disk stays as it is.
    document["debug"] = debug;
    return TranslateDocument(JobCode(job), language, document);
}

TranslationResult TranslateAsCompute(const CorpusJob& job, Translation::TargetLanguage language) {
    TranslationResult result;
    // Read outside the try block, so a broken job.json is thrown to the caller and does not become
    // a translation error in the result.
    Xlate::Json document = Xlate::Json::parse(ReadText(job.Directory() / "job.json"));
    try {
        Xlate::Accessor accessor(JobCode(job), document);
        Translation::TranslationOptions options{language, Translation::HostApi::Vulkan,
                                                Translation::TranslationFlags::None};
        // The arena is handed to the decoder and must stay alive while the context is used, so
        // decoding and translating share this scope.
        Kestrov::Arena arena;
        Translation::TranslatorContext* context = Translation::Translator::DecodeShader(0, accessor, options, arena);
        result.Program.emplace(context->Translate(true));
    } catch (const Kestrov::XlateException& e) {
        std::string message = e.what();
        // Keeps just the first line of the message, after the kind of the exception. Without a
        // line feed, find returns npos and substr keeps the whole message.
        result.Error = std::string(e.Kind()) + ": " + message.substr(0, message.find('\n'));
    }
    return result;
}

// These are the stage names glslang uses as file extensions. A stage not listed gives "unknown",
// which is no glslang stage.
std::string StageExtension(ShaderStage stage) {
    switch (stage) {
    case ShaderStage::Compute: return "comp";
    case ShaderStage::Vertex: return "vert";
    case ShaderStage::TessellationControl: return "tesc";
    case ShaderStage::TessellationEvaluation: return "tese";
    case ShaderStage::Geometry: return "geom";
    case ShaderStage::Fragment: return "frag";
    default: return "unknown";
    }
}

GlslangResult CompileForVulkan(const std::string& source, ShaderStage stage) {
    Kestrov::Testing::GlslangOutput compiled = Kestrov::Testing::CompileGlslText(source, StageExtension(stage));
    return GlslangResult{compiled.Success, std::move(compiled.Messages), std::move(compiled.Spirv)};
}

} // namespace GlslTests
