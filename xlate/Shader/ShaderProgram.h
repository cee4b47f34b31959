#pragma once
#include <cstdint>
#include <utility>
#include <optional>
#include <string>
#include <vector>
#include "Shader/ShaderProgramInfo.h"
#include "Shader/Translation/TargetLanguage.h"

namespace Kestrov::Graphics::Shader {

// The result of one translation: GLSL text or a SPIR-V module, and what the shader uses.
class ShaderProgram {
public:
    ShaderProgram(ShaderProgramInfo info, Translation::TargetLanguage language, std::optional<std::string> code,
                  std::optional<std::vector<uint8_t>> binaryCode)
        : Info(std::move(info)), Code(std::move(code)), BinaryCode(std::move(binaryCode)), Language(language) {}

    ShaderProgramInfo Info;
    std::optional<std::string> Code;               // GLSL source; none for SPIR-V
    std::optional<std::vector<uint8_t>> BinaryCode; // SPIR-V module; none for GLSL
    Translation::TargetLanguage Language;
};

} // namespace Kestrov::Graphics::Shader
