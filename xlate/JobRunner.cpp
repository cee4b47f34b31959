#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <ostream>
#include <stdexcept>

#include "Accessor.h"
#include "Common/Failures.h"
#include "FileIo.h"
#include "ResultWriter.h"
#include "Xlate.h"

namespace Xlate {

using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;
using Translation::TranslationFlags;

namespace {

// Far above any shader's size; it keeps a device file such as /dev/zero from reading forever.
constexpr std::size_t MaxCodeBytes = 64u << 20;

bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// The key names the output files, so it must be a plain file name: no directory parts, no drive,
// no control characters, not "." or "..". The empty key is allowed (".spv", ".res.json").
void CheckKey(const std::string& key) {
    bool bad = key == "." || key == "..";
    for (std::size_t i = 0; i < key.size() && !bad; i++) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        bad = c == '/' || c == '\\' || c == ':' || IsControl(c);
        // U+0080 to U+009F are control characters too; in UTF-8 they are C2 80 to C2 9F.
        if (!bad && c == 0xC2 && i + 1 < key.size()) {
            unsigned char next = static_cast<unsigned char>(key[i + 1]);
            bad = next >= 0x80 && next <= 0x9F;
        }
    }
    if (bad) {
        throw ArgumentException("The job's \"key\" is not a plain file name: it must not be \".\" or \"..\" "
                                "or hold \"/\", \"\\\", \":\" or a control character.");
    }
}

std::string FirstLine(const std::string& message) {
    std::size_t end = message.find('\n');
    return end == std::string::npos ? message : message.substr(0, end);
}

struct Described {
    std::string Kind;
    std::string Message;
    const CapturedStack* Stack = nullptr;
};

Described Describe() {
    try {
        throw;
    } catch (const XlateException& e) {
        return Described{e.Kind(), e.what(), &e.Stack()};
    } catch (const std::bad_alloc&) {
        return Described{"OutOfMemoryException", OutOfMemoryException().what()};
    } catch (const std::length_error&) {
        return Described{"OutOfMemoryException", OutOfMemoryException().what()};
    } catch (const std::out_of_range& e) {
        return Described{"ArgumentOutOfRangeException", e.what()};
    } catch (const std::invalid_argument& e) {
        return Described{"ArgumentException", e.what()};
    } catch (const Json::exception& e) {
        return Described{"JsonException", e.what()};
    } catch (const std::filesystem::filesystem_error& e) {
        return Described{"IOException", e.what()};
    } catch (const std::exception& e) {
        return Described{"InvalidOperationException", e.what()};
    } catch (...) {
        return Described{"Exception", "An unknown failure occurred."};
    }
}

} // namespace

std::string CurrentErrorText(std::string* stack) {
    Described failure = Describe();
    if (stack != nullptr) {
        *stack = failure.Kind + ": " + failure.Message;
        if (failure.Stack != nullptr && failure.Stack->Count > 0) {
            *stack += '\n';
            *stack += FormatStack(*failure.Stack);
        }
    }
    return failure.Kind + ": " + FirstLine(failure.Message);
}

std::optional<std::string> Translate(const Json& job, const std::string& outputDirectory, const Services& services) {
    std::string spvPath;
    std::string resultPath;
    try {
        std::optional<std::string> key = OptString(job, "key");
        std::optional<std::string> code = OptString(job, "code");
        if (key) CheckKey(*key);
        if (!code) throw ArgumentNullException("Value cannot be null. (Parameter 'path')");
        std::vector<uint8_t> bytes = ReadAllBytes(*code, MaxCodeBytes);
        Accessor accessor(std::move(bytes), job);

        TranslationFlags flags = TranslationFlags::None;
        const Json* debug = Member(job, "debug");
        if (debug == nullptr || AsBool(*debug)) flags |= TranslationFlags::DebugMode;
        std::optional<std::string> stage = OptString(job, "stage");
        if (stage == "cs") flags |= TranslationFlags::Compute;
        Translation::TranslationOptions options{Translation::TargetLanguage::Spirv, Translation::HostApi::Vulkan, flags};
        // QUILLFEN_XLATE_VERIFY (set, and not "0") checks the IR after every pass of the job.
        const char* verify = std::getenv("QUILLFEN_XLATE_VERIFY");
        if (verify != nullptr && *verify != '\0' && std::string_view(verify) != "0") options.VerifyIr = true;

        ShaderProgram program = services.Translate(accessor, options);
        if (!program.BinaryCode) throw InvalidOperationException("The translation produced no SPIR-V module.");

        ResultDocument document;
        document.Key = key;
        document.Stage = stage;
        document.Notes = accessor.Notes;
        document.ConstantBuffers = program.Info.ConstantBuffers;
        document.StorageBuffers = program.Info.StorageBuffers;
        document.Textures = program.Info.Textures;
        document.Images = program.Info.Images;
        document.UsesFragCoord = program.Info.UsesFragCoord;
        document.FragmentOutputMap = program.Info.FragmentOutputMap;
        document.TexQueried.assign(accessor.TexQueried.begin(), accessor.TexQueried.end());
        document.ImgQueried.assign(accessor.ImgQueried.begin(), accessor.ImgQueried.end());
        std::string text = WriteResultDocument(document, LineEnd);

        // Both files are complete under temporary names before either takes its place, and the
        // old result file goes first, so no reader pairs a new module with an old description.
        std::string name = key.value_or("");
        spvPath = JoinPath(outputDirectory, name + ".spv");
        resultPath = JoinPath(outputDirectory, name + ".res.json");
        const std::vector<uint8_t>& module = *program.BinaryCode;
        WriteTemporary(spvPath, std::string_view(reinterpret_cast<const char*>(module.data()), module.size()));
        WriteTemporary(resultPath, text);
        RemoveIfPresent(resultPath);
        MoveIntoPlace(spvPath);
        MoveIntoPlace(resultPath);
        return std::nullopt;
    } catch (...) {
        std::string stack;
        std::string errorText = CurrentErrorText(services.PrintStack ? &stack : nullptr);
        if (!spvPath.empty()) {
            std::error_code ignored;
            std::filesystem::remove(spvPath + ".tmp", ignored);
            std::filesystem::remove(resultPath + ".tmp", ignored);
        }
        if (services.PrintStack && services.Err != nullptr) {
            stack += LineEnd;
            services.Err->write(stack.data(), static_cast<std::streamsize>(stack.size()));
            services.Err->flush();
        }
        return errorText;
    }
}

} // namespace Xlate
