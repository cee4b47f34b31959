#pragma once
// The SPIR-V enumerations (opcodes, capabilities, decorations, built-ins, storage classes, masks, ...)
// with the names and values of the published grammar, taken from the system's SPIR-V headers.
// Everything the module builder and the code generator write as an enumerated operand comes from here.
#include <spirv/unified1/GLSL.std.450.h>
#include <spirv/unified1/spirv.hpp11>

#include <cstdint>

namespace Spv {

namespace Specification = ::spv;

// The image-operand mask value that names no image operand: the sampling and fetch operations then
// write neither the mask word nor any image operand.
inline constexpr Specification::ImageOperandsMask NoImageOperands =
    static_cast<Specification::ImageOperandsMask>(0x7FFFFFFFu);

} // namespace Spv
