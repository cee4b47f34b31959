#pragma once
// What the render tests know about graphics shaders that cannot be compared yet:
//
// - Unsupported: the translation stops at an instruction that the back end does not generate yet
//   (a not-implemented failure), or the shader needs a resource that the harness does not bind yet
//   (textures and storage images). The test is skipped with the reason and the error text; any
//   other translation failure fails it, and so does a listed shader that translates and needs
//   nothing the harness lacks, so that the table shrinks as the pieces land.
// - Deviations: shaders that cannot be judged on this driver because it renders their GLSL wrongly.
//   Each entry carries a second spelling of the same GLSL; DriverDeviations renders both and
//   checks that they differ, which shows the driver at fault. The corpus test is skipped with the
//   reason.
#include <string>
#include <vector>

namespace RenderTests {

struct KnownUnsupported {
    const char* Name;
    const char* Error; // the job's error text today, or empty when the shader translates
    const char* Why;
};

inline constexpr KnownUnsupported Unsupported[] = {
    {"fs_discard_alpha", "NotImplementedException: TextureSample", "samples a texture"},
    {"fs_early_tests", "NotImplementedException: ImageStore", "writes a storage image"},
    {"fs_lighting", "NotImplementedException: TextureSample", "samples textures"},
    {"fs_parallax", "NotImplementedException: The method or operation is not implemented.", "samples textures"},
    {"fs_pbr", "NotImplementedException: TextureSample", "samples textures"},
    {"fs_point_coord", "NotImplementedException: TextureSample", "samples a texture"},
    {"tes_quads_displace", "NotImplementedException: TextureSample", "samples a texture"},
    {"tex_2d_bias", "NotImplementedException: TextureSample", "samples a texture"},
    {"tex_3d_cube", "NotImplementedException: TextureSample", "samples textures"},
    {"tex_array", "NotImplementedException: TextureSample", "samples a texture array"},
    {"tex_fetch_size", "NotImplementedException: TextureQuerySize", "fetches from a texture"},
    {"tex_integer", "NotImplementedException: TextureSample", "samples integer textures"},
    {"tex_lod_grad", "NotImplementedException: The method or operation is not implemented.", "samples textures"},
    {"tex_offset", "NotImplementedException: TextureSample", "samples a texture"},
};

struct KnownDeviation {
    const char* Name;
    const char* Why;
    const char* OtherSpelling; // the same shader in GLSL that the driver renders as it should
};

inline const std::vector<KnownDeviation>& Deviations() {
    static const std::vector<KnownDeviation> table = {
        {"tcs_distance_lod",
         "lavapipe reads a per-patch output that the other invocations of the patch wrote before barrier() as 0, "
         "so every patch gets levels of 0 and nothing is drawn, from the GLSL as from the translation; spelled "
         "with the levels computed by invocation 0 alone, the GLSL draws its patches",
         R"(#version 450
layout(vertices = 4) out;
layout(location = 0) in vec3 cPos[];
layout(std140, binding = 0) uniform Lod { vec4 eye; vec4 forward; float scale; float maxLevel; } lod;
layout(location = 0) out vec3 ePos[];
layout(location = 1) patch out vec4 eEdgeLevels;
layout(location = 2) patch out float eCulled;
float EdgeLevel(int i)
{
    vec3 a = cPos[i];
    vec3 b = cPos[(i + 1) & 3];
    float d = distance((a + b) * 0.5, lod.eye.xyz);
    return clamp(lod.scale / d, 1.0, lod.maxLevel);
}
void main()
{
    ePos[gl_InvocationID] = cPos[gl_InvocationID];
    if (gl_InvocationID == 0) {
        vec4 levels = vec4(EdgeLevel(0), EdgeLevel(1), EdgeLevel(2), EdgeLevel(3));
        eEdgeLevels = levels;
        bool behind = true;
        for (int k = 0; k < 4; ++k)
            behind = behind && dot(cPos[k] - lod.eye.xyz, lod.forward.xyz) < 0.0;
        float cull = behind ? 0.0 : 1.0;
        eCulled = 1.0 - cull;
        gl_TessLevelOuter[0] = levels[3] * cull;
        gl_TessLevelOuter[1] = levels[0] * cull;
        gl_TessLevelOuter[2] = levels[1] * cull;
        gl_TessLevelOuter[3] = levels[2] * cull;
        gl_TessLevelInner[0] = max(levels[0], levels[2]) * cull;
        gl_TessLevelInner[1] = max(levels[1], levels[3]) * cull;
    }
}
)"},
    };
    return table;
}

inline const KnownUnsupported* FindUnsupported(const std::string& name) {
    for (const KnownUnsupported& entry : Unsupported) {
        if (name == entry.Name) return &entry;
    }
    return nullptr;
}

inline const KnownDeviation* FindDeviation(const std::string& name) {
    for (const KnownDeviation& entry : Deviations()) {
        if (name == entry.Name) return &entry;
    }
    return nullptr;
}

} // namespace RenderTests
