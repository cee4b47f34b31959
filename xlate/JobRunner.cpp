#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <ios>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <typeinfo>
#include <variant>

#include <fmt/format.h>

#include "Accessor.h"
#include "Common/Failures.h"
#include "FileIo.h"
#include "ResultWriter.h"
#include "Utf8.h"
#include "Xlate.h"

namespace Xlate {

using namespace Kestrov;
using namespace Kestrov::Graphics::Shader;
using Translation::TranslationFlags;

namespace {

// The key names the output files, so it must be a plain file name: valid UTF-8, no directory
// parts, no drive, no control characters (C0, DEL, C1), not "." or "..". Letters of any script are
// fine. The empty key is allowed (".spv", ".res.json").
void CheckKey(const std::string& key) {
    bool bad = key == "." || key == "..";
    for (std::size_t at = 0; at < key.size() && !bad;) {
        uint32_t codePoint = 0;
        bad = !NextCodePoint(key, at, codePoint) || codePoint == '/' || codePoint == '\\' || codePoint == ':' ||
              IsControl(codePoint);
    }
    if (bad) {
        throw ArgumentException("The job's \"key\" is not a plain file name: it must be valid UTF-8, must not be "
                                "\".\" or \"..\" and must not hold \"/\", \"\\\", \":\" or a control character.");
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

Described Ours(const XlateException& failure) {
    return Described{failure.Kind(), failure.what()};
}

// Our failures as they are. A library failure (a checked access such as .at(), an allocation, the
// JSON library, the file system, a bad optional or variant access...) becomes the kind that matches
// it, with our text: its own what() names library internals and is never shown.
Described Describe() {
    try {
        throw;
    } catch (const XlateException& e) {
        return Described{e.Kind(), e.what(), &e.Stack()};
    } catch (const std::bad_alloc&) {
        return Ours(OutOfMemoryException());
    } catch (const std::length_error&) {
        return Ours(OutOfMemoryException());
    } catch (const std::out_of_range&) {
        return Ours(ArgumentOutOfRangeException());
    } catch (const std::invalid_argument&) {
        return Ours(ArgumentException());
    } catch (const std::overflow_error&) {
        return Ours(OverflowException());
    } catch (const std::underflow_error&) {
        return Ours(OverflowException());
    } catch (const std::range_error&) {
        return Ours(OverflowException());
    } catch (const Json::exception&) {
        return Ours(JsonException());
    } catch (const std::filesystem::filesystem_error& e) {
        if (e.path1().empty()) return Ours(IOException());
        try {
            ThrowFileError(e.code(), e.path1().string(), true);
        } catch (const XlateException& mapped) {
            return Described{mapped.Kind(), mapped.what()};
        }
    } catch (const std::ios_base::failure&) {
        return Ours(IOException());
    } catch (const std::bad_optional_access&) {
        return Ours(InvalidOperationException("Nullable object must have a value."));
    } catch (const std::bad_variant_access&) {
        return Ours(InvalidCastException());
    } catch (const std::bad_cast&) {
        return Ours(InvalidCastException());
    } catch (const std::bad_function_call&) {
        return Ours(NullReferenceException());
    } catch (const fmt::format_error&) {
        return Ours(FormatException());
    } catch (const std::exception&) {
        return Ours(InvalidOperationException());
    } catch (...) {
    }
    return Ours(InvalidOperationException());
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
        // The library's own words, for whoever reads the trace.
        try {
            throw;
        } catch (const XlateException&) {
        } catch (const std::exception& e) {
            *stack += "\n(from the library: ";
            *stack += e.what();
            *stack += ")";
        } catch (...) {
        }
    }
    return failure.Kind + ": " + FirstLine(failure.Message);
}

namespace {

// The error text of the failure being handled (inside a catch block), after its stack trace when
// the services ask for one.
std::string ReportCurrent(const Services& services) {
    std::string stack;
    std::string errorText = CurrentErrorText(services.PrintStack ? &stack : nullptr);
    if (services.PrintStack && services.Err != nullptr) {
        stack += LineEnd;
        services.Err->write(stack.data(), static_cast<std::streamsize>(stack.size()));
        services.Err->flush();
    }
    return errorText;
}

} // namespace

std::string FailureText(const std::exception_ptr& failure, const Services& services) {
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        return ReportCurrent(services);
    }
}

std::optional<std::string> Translate(const Json& job, const std::string& outputDirectory, const Services& services) {
    // A lone job's files wait for no other program's writes.
    ResultPairs pair(ResultPairs::FlushScope::OwnFiles, services.Flush);
    std::optional<std::string> error = Translate(job, outputDirectory, services, pair, 0);
    if (error) return error;
    std::vector<ResultPairs::Failure> failures = pair.Commit();
    if (!failures.empty()) return FailureText(failures.front().Error, services);
    return std::nullopt;
}

std::optional<std::string> Translate(const Json& job, const std::string& outputDirectory, const Services& services,
                                     ResultPairs& group, std::size_t tag) {
    try {
        std::optional<std::string> key = OptString(job, "key");
        std::optional<std::string> code = OptString(job, "code");
        if (key) CheckKey(*key);
        if (!code) throw ArgumentNullException("Value cannot be null. (Parameter 'path')");
        std::vector<uint8_t> bytes = ReadAllBytes(*code, MaxInputBytes, true);
        Accessor accessor(std::move(bytes), job);

        TranslationFlags flags = TranslationFlags::None;
        const Json* debug = Member(job, "debug");
        if (debug == nullptr || AsBool(*debug)) flags |= TranslationFlags::DebugMode;
        std::optional<std::string> stage = OptString(job, "stage");
        if (stage == "cs") flags |= TranslationFlags::Compute;
        Translation::TranslationOptions options{Translation::TargetLanguage::Spirv, Translation::HostApi::Vulkan, flags};
        // QUILLFEN_XLATE_VERIFY checks the IR after every pass of the job (set, and not "0"), or
        // after the passes it names ("after:<pass>,..."); QUILLFEN_XLATE_DUMP prints the IR after
        // the passes it names to the error stream. Both are read once per job.
        Translation::PassHooks hooks;
        const char* verify = std::getenv("QUILLFEN_XLATE_VERIFY");
        if (verify != nullptr && std::string_view(verify).starts_with("after:")) {
            hooks.VerifyAfter = Translation::PassHooks::ParseSelection("QUILLFEN_XLATE_VERIFY", verify);
        } else if (verify != nullptr && *verify != '\0' && std::string_view(verify) != "0") {
            options.VerifyIr = true;
        }
        const char* dump = std::getenv("QUILLFEN_XLATE_DUMP");
        if (dump != nullptr && *dump != '\0' && services.Err != nullptr) {
            hooks.DumpAfter = Translation::PassHooks::ParseSelection("QUILLFEN_XLATE_DUMP", dump);
            hooks.DumpTo = services.Err;
        }
        if (hooks.VerifiesOrDumps()) options.Hooks = &hooks;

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

        // Both files are complete under temporary names before either takes its place (the group
        // puts the pair in place as one step for every writer of the folder). A killed run's
        // temporaries are removed here.
        std::string name = key.value_or("");
        if (services.Temporaries != nullptr) {
            services.Temporaries->Remove(outputDirectory, {name + ".spv", name + ".res.json"});
        } else {
            RemoveStaleTemporaries(outputDirectory, {name + ".spv", name + ".res.json"});
        }
        const std::vector<uint8_t>& module = *program.BinaryCode;
        group.Add(tag, outputDirectory, name + ".spv",
                  std::string_view(reinterpret_cast<const char*>(module.data()), module.size()), name + ".res.json",
                  text);
        return std::nullopt;
    } catch (...) {
        return ReportCurrent(services);
    }
}

} // namespace Xlate
