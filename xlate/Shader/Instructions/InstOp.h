#pragma once
// One decoded instruction as the decoder keeps it and the emit loop hands it to its emitter.
#include <cstdint>

#include "Shader/Instructions/InstEmitter.h"
#include "Shader/Instructions/InstName.h"
#include "Shader/Instructions/InstProps.h"

namespace Kestrov::Graphics::Shader::Decoders {

struct InstOp {
    std::uint64_t Address = 0;  // byte address relative to the first word given to the decoder
    std::uint64_t Encoding = 0; // the instruction word
    Instructions::InstEmitter Emitter = nullptr; // null when the table slot is empty
    InstProps Props = InstProps::None;
    InstName Name = InstName::Invalid;

    // Target of a branch-like instruction: the next instruction's address plus the signed 24-bit
    // displacement at bits 20..43. Wraps modulo 2^64; the decoder checks the range of targets.
    std::uint64_t GetAbsoluteAddress() const {
        std::uint64_t field = (Encoding >> 20) & 0xFFFFFFu;
        std::uint64_t displacement = (field ^ 0x800000u) - 0x800000u; // sign-extended, as unsigned
        return Address + 8 + displacement;
    }
};

} // namespace Kestrov::Graphics::Shader::Decoders
