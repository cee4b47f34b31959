#pragma once
// Helpers of the job runner and program entry tests: scratch directories, file reading, fake
// pipelines.
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Shader/ShaderProgram.h"
#include "Xlate.h"

namespace AppTest {

// A fresh directory under the system's temporary directory, removed again at the end.
class ScratchDir {
public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("quillfen_app_") + (info ? info->test_suite_name() : "x") + "_" +
                           (info ? info->name() : "y") + "_" + std::to_string(getpid()) + "_" +
                           std::to_string(counter_++);
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string Path(const std::string& name = "") const { return name.empty() ? path_.string() : (path_ / name).string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The lock file that every writer of an output folder leaves there.
inline constexpr const char* LockFileName = ".quillfen_xlate.lock";

// The names of the files in a directory, sorted; an output folder's lock file is left out.
inline std::vector<std::string> Files(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (name != LockFileName) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a line that the program wrote (without its line end) reads as text to a strict client:
// well-formed UTF-8 (the byte ranges of the Unicode standard's table of well-formed sequences)
// without a control character (C0, DEL, C1).
inline bool IsOneLineOfText(std::string_view line) {
    for (std::size_t i = 0; i < line.size();) {
        auto byte = [&](std::size_t at) { return static_cast<unsigned char>(line[at]); };
        unsigned char lead = byte(i);
        if (lead < 0x20 || lead == 0x7F) return false;
        if (lead < 0x80) {
            i++;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // the second byte's range
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (i + length > line.size() || byte(i + 1) < low || byte(i + 1) > high) return false;
        for (std::size_t k = 2; k < length; k++) {
            if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return false;
        }
        if (lead == 0xC2 && byte(i + 1) <= 0x9F) return false; // U+0080..U+009F
        i += length;
    }
    return true;
}

inline Kestrov::Graphics::Shader::ShaderProgramInfo EmptyInfo() {
    return Kestrov::Graphics::Shader::ShaderProgramInfo({}, {}, {}, {}, Kestrov::Graphics::Shader::ShaderStage::Compute,
                                                        1, 0, 0, false, false, false, false, 0, 0);
}

// A pipeline that produces the given module bytes and no resources.
inline Xlate::Pipeline ProgramOf(std::vector<uint8_t> module) {
    return [module](Kestrov::Graphics::Shader::IGpuAccessor&, const Kestrov::Graphics::Shader::Translation::TranslationOptions&) {
        return Kestrov::Graphics::Shader::ShaderProgram(EmptyInfo(), Kestrov::Graphics::Shader::Translation::TargetLanguage::Spirv,
                                                        std::nullopt, module);
    };
}

inline Xlate::Services ServicesWith(Xlate::Pipeline pipeline, std::ostream* err = nullptr, bool printStack = false) {
    Xlate::Services services;
    services.Translate = std::move(pipeline);
    services.Err = err;
    services.PrintStack = printStack;
    return services;
}

} // namespace AppTest
