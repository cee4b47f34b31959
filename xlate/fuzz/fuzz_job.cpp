// libFuzzer target over the translator's input: one serve request line and the code of its job.
// The input is the request line, a NUL byte, then the code bytes. Output directories and code
// paths in the request are redirected into a scratch directory so that the fuzzer never writes
// or reads outside it; everything else (malformed JSON, wrong member types, huge numbers, deep
// nesting, random code) reaches the translator unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "Accessor.h"
#include "ModuleCheck.h"
#include "Common/Failures.h"
#include "Xlate.h"

namespace {

const std::filesystem::path& Scratch() {
    static const std::filesystem::path path = [] {
        auto dir = std::filesystem::temp_directory_path() / ("quillfen_fuzz_job_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        return dir;
    }();
    return path;
}

// Points "out" and the job's "code" (when they are text) into the scratch directory.
std::string Redirect(const std::string& line, const std::string& codePath) {
    Xlate::Json request;
    try {
        request = Xlate::ParseJson(line);
    } catch (...) {
        return line; // not JSON: the translator only answers it
    }
    if (!request.is_object()) return line;
    auto out = request.find("out");
    if (out != request.end() && out->is_string()) *out = (Scratch() / "out").string();
    auto job = request.find("job");
    if (job != request.end() && job->is_object()) {
        auto code = job->find("code");
        if (code != job->end() && code->is_string()) *code = codePath;
    }
    return request.dump();
}

// Asks the accessor every question over the job, with handles and offsets taken from the code,
// as the pipeline would; malformed members may fail, but nothing may crash.
void AskEverything(const Xlate::Json& job, const std::string& code) {
    std::vector<uint8_t> bytes(code.begin(), code.end());
    auto word = [&](std::size_t i) {
        uint32_t value = 0;
        for (std::size_t b = 0; b < 4; b++) value |= static_cast<uint32_t>(i * 4 + b < bytes.size() ? bytes[i * 4 + b] : 0) << (8 * b);
        return static_cast<int>(value);
    };
    auto ask = [](auto&& question) {
        try {
            question();
        } catch (const Kestrov::XlateException&) {
        }
    };
    try {
        Xlate::Accessor accessor(bytes, job);
        int handle = word(0);
        int slot = word(1);
        int other = word(2);
        ask([&] { accessor.GetCode(static_cast<uint32_t>(other) % (bytes.size() + 2), 80); });
        ask([&] { accessor.ConstantBuffer1Read(other); });
        ask([&] { accessor.QuerySamplerType(handle, slot); });
        ask([&] { accessor.QueryTextureIsStencil(handle, slot); });
        ask([&] { accessor.QueryTextureFormat(handle, slot); });
        ask([&] { accessor.QuerySamplerType(handle, 2); });
        ask([&] { accessor.QueryTextureFormat(handle, 2); });
        for (int i = 0; i < 3; i++) ask([&] { accessor.QueryComputeLocalSize(i); });
        ask([&] { accessor.QueryComputeSharedMemorySize(); });
        ask([&] { accessor.QueryGraphicsState(); });
        ask([&] { accessor.QueryHostSupportsShaderFloat64(); });
        ask([&] { accessor.QueryHostGatherBiasPrecision(); });
        ask([&] { accessor.QueryHostReducedPrecision(); });
        ask([&] { accessor.QueryHasUnalignedStorageBuffer(); });
        ask([&] { accessor.QueryHostStorageBufferOffsetAlignment(); });
        ask([&] { accessor.QueryHostSubgroupSize(); });
        ask([&] { accessor.QueryZeroLocals(); });
        ask([&] { accessor.AllocateTextureBinding(other); });
        ask([&] { accessor.AllocateConstantBufferBinding(); });
    } catch (const Kestrov::XlateException&) {
    }
}

// The real pipeline with the IR checked after every pass. A broken IR invariant only fails the
// job, but it is a fault of ours: stop on it.
Kestrov::Graphics::Shader::ShaderProgram CheckedPipeline(
    Kestrov::Graphics::Shader::IGpuAccessor& accessor,
    const Kestrov::Graphics::Shader::Translation::TranslationOptions& options) {
    Kestrov::Graphics::Shader::Translation::TranslationOptions checked = options;
    checked.VerifyIr = true;
    try {
        return Xlate::RunPipeline(accessor, checked);
    } catch (const Kestrov::InvalidOperationException& failure) {
        if (std::string_view(failure.what()).starts_with("IR check after")) {
            std::fputs(failure.what(), stderr);
            std::abort();
        }
        throw;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    // One request: a line end inside it would start a second request whose paths Redirect never
    // saw, and the translator would write outside the scratch directory.
    std::string line = input.substr(0, std::min(split, input.find_first_of("\r\n")));
    std::string code = split == std::string::npos ? std::string() : input.substr(split + 1);

    std::string codePath = (Scratch() / "code.bin").string();
    {
        std::ofstream file(codePath, std::ios::binary | std::ios::trunc);
        file << code;
    }
    std::error_code removed;
    std::filesystem::remove_all(Scratch() / "out", removed);
    std::istringstream in(Redirect(line, codePath) + "\n");
    std::ostringstream out;
    std::ostringstream err;
    Xlate::Services services;
    services.Err = &err;
    services.Translate = CheckedPipeline;
    Xlate::Main({"--serve"}, in, out, err, services);
    if (out.str().rfind("ok ", 0) == 0) FuzzCheck::AbortOnInvalidModules(Scratch() / "out");

    try {
        Xlate::Json request = Xlate::ParseJson(line);
        auto job = request.is_object() ? request.find("job") : request.end();
        if (request.is_object() && job != request.end() && job->is_object()) AskEverything(*job, code);
    } catch (const Kestrov::XlateException&) {
    }
    return 0;
}
