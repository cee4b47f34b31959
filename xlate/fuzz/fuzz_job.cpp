// libFuzzer target over the translator's input: one serve request line and the code of its job.
// The input is the request line, a NUL byte, then the code bytes. Output directories and code
// paths in the request are redirected into a scratch directory so that the fuzzer never writes
// or reads outside it; everything else (malformed JSON, wrong member types, huge numbers, deep
// nesting, random code) reaches the translator unchanged.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    std::string line = input.substr(0, split);
    std::string code = split == std::string::npos ? std::string() : input.substr(split + 1);

    std::string codePath = (Scratch() / "code.bin").string();
    {
        std::ofstream file(codePath, std::ios::binary | std::ios::trunc);
        file << code;
    }
    std::istringstream in(Redirect(line, codePath) + "\n");
    std::ostringstream out;
    std::ostringstream err;
    Xlate::Services services;
    services.Err = &err;
    Xlate::Main({"--serve"}, in, out, err, services);
    return 0;
}
