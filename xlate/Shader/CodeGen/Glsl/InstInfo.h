#pragma once
// One row of the GLSL instruction table: how an IR instruction is written.
#include <cstdint>
#include <string>
#include <string_view>

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

// The low 8 bits are the number of sources the row writes; the bits above say how it is written.
enum class InstType : int32_t {
    ArityMask = 0xFF,
    Commutative = 256,
    Op = 512,
    Call = 1024,
    Atomic = 2048,
    Special = 4096,

    OpNullary = Op | 0,
    OpUnary = Op | 1,
    OpBinary = Op | 2,
    OpTernary = Op | 3,
    OpBinaryCom = OpBinary | Commutative,

    CallNullary = Call | 0,
    CallUnary = Call | 1,
    CallBinary = Call | 2,
    CallTernary = Call | 3,
    CallQuaternary = Call | 4,

    AtomicBinary = Call | Atomic | 3,
    AtomicTernary = Call | Atomic | 4,
};

constexpr InstType operator&(InstType a, InstType b) {
    return static_cast<InstType>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
}
constexpr bool HasBits(InstType value, InstType bits) { return (value & bits) == bits; }
constexpr int ArityOf(InstType type) { return static_cast<int32_t>(type & InstType::ArityMask); }

// The member name of a kind for messages; a value without one prints as its number.
std::string InstTypeName(InstType type);

struct InstInfo {
    // The operator or function name; empty for special rows and for instructions without a row.
    std::string_view Symbol;
    InstType Kind = static_cast<InstType>(0);
    // Precedence of operators: 1 binds tightest, 12 loosest; 0 for every other row.
    int32_t Level = 0;
};

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
