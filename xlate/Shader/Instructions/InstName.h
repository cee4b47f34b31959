#pragma once
// Names of the Maxwell instructions as the opcode table identifies them.
#include <cstdint>
#include <string>

namespace Kestrov::Graphics::Shader::Decoders {

enum class InstName : std::uint8_t {
#define INST_NAME(name, value) name = value,
#include "Shader/Instructions/InstName.def"
#undef INST_NAME
};

// The member name ("Fadd", "Shf_2", "Invalid"); a value without a name prints as its number.
std::string ToString(InstName name);

} // namespace Kestrov::Graphics::Shader::Decoders
