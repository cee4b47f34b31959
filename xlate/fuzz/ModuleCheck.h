#pragma once
// Shared by the fuzz targets that translate whole jobs: every module of a job that reports
// success must pass the validator (SPIRV-Tools, Vulkan 1.1, default options, as the test kit
// validates). An invalid module aborts the run with the validator's messages, so that fuzzing
// finds a new kind of invalid module before a user does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <spirv-tools/libspirv.hpp>

namespace FuzzCheck {

// The validator's time grows much faster than a module's size (a 430 KB module of nested loops
// takes it seconds), which would turn a rare huge module into a fuzzer time-out. Modules above
// this size are left unchecked; real shaders and the fuzzer's inputs stay far below it.
constexpr std::uintmax_t LargestCheckedModule = 128 * 1024;

inline void AbortOnInvalidModule(const std::filesystem::path& module) {
    std::error_code error;
    if (std::filesystem::file_size(module, error) > LargestCheckedModule && !error) return;
    std::ifstream file(module, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string messages;
    bool valid = bytes.size() % 4 == 0;
    if (valid) {
        std::vector<uint32_t> words(bytes.size() / 4);
        if (!words.empty()) std::memcpy(words.data(), bytes.data(), bytes.size());
        spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
        tools.SetMessageConsumer([&messages](spv_message_level_t, const char*, const spv_position_t& position,
                                             const char* message) {
            messages += "word " + std::to_string(position.index) + ": " + message + "\n";
        });
        valid = tools.Validate(words.data(), words.size());
    } else {
        messages = "module length " + std::to_string(bytes.size()) + " is not a multiple of 4\n";
    }
    if (valid) return;
    std::fprintf(stderr, "a translated job gave an invalid module (%s):\n%s", module.string().c_str(),
                 messages.c_str());
    std::abort();
}

// Checks every module under the directory (the job runner writes <key>.spv there, and a key may
// name sub-directories).
inline void AbortOnInvalidModules(const std::filesystem::path& directory) {
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".spv") AbortOnInvalidModule(entry.path());
    }
}

} // namespace FuzzCheck
