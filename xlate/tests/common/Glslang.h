#pragma once
// GLSL to SPIR-V with the glslang library, in this process, as `glslangValidator -V --target-env
// vulkan1.1` compiles a file: SPIR-V 1.3 for Vulkan 1.1, Vulkan's rules, the default limits,
// bindings moved by the shifts, no optimiser. glslang sets up its built-in declarations once per
// process: a test that compiles several shaders pays for that once, where a glslangValidator
// process for each shader paid for it every time (most of a render test's time).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrov::Testing {

// How far each kind of descriptor binding is moved (as --shift-ssbo-binding,
// --shift-texture-binding and --shift-image-binding move them).
struct BindingShifts {
    uint32_t Storage = 0;
    uint32_t Texture = 0;
    uint32_t Image = 0;
};

struct GlslangOutput {
    bool Success = false;
    // The compiler's messages: "ERROR: 0:<line>: ..." lines, as glslangValidator prints them with
    // the file's name in place of the 0.
    std::string Messages;
    std::vector<uint8_t> Spirv;
};

// stage: the file extension that names the stage to glslangValidator ("vert", "tesc", "tese",
// "geom", "frag" or "comp"); another throws std::invalid_argument.
GlslangOutput CompileGlslText(std::string_view source, std::string_view stage, const BindingShifts& shifts = {});

} // namespace Kestrov::Testing
