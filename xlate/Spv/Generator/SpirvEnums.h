#pragma once
// The SPIR-V enumerations (opcodes, capabilities, decorations, built-ins, storage classes, masks, ...)
// with the names and values of the published grammar, taken from the system's SPIR-V headers.
// Everything the module builder and the code generator write as an enumerated operand comes from here.
#include <spirv/unified1/GLSL.std.450.h>
#include <spirv/unified1/spirv.hpp11>

#include <cstdint>

namespace Spv {

namespace Spec = ::spv;

// The image-operand mask value that names no image operand: the sampling and fetch operations then
// write neither the mask word nor any image operand.
inline constexpr Spec::ImageOperandsMask NoImageOperands =
    static_cast<Spec::ImageOperandsMask>(0x7FFFFFFFu);

} // namespace Spv
