#pragma once
// What the render tests know about graphics shaders that cannot be compared yet:
//
// - Unsupported: the translation stops at an instruction that the back end does not generate yet
//   (a not-implemented failure; the entry gives the error text), or the shader needs what the
//   harness cannot give (the entry's error text is empty). The test is skipped with the reason and
//   the error text; any other translation failure fails it, and so does a listed shader that
//   translates where the entry expects an error, so that the table shrinks as the pieces land.
// - Deviations: shaders whose GLSL renders otherwise than its compiled code computes, for a reason
//   outside the translator: the driver renders two spellings of one computation differently, or
//   the compiled code itself computes something a little different from the GLSL. Each entry
//   carries a second spelling; Deviations.ShownByTheGlslSpelledTwoWays renders both spellings and
//   checks that they differ. Where the compiled code computes what the second spelling says, the
//   corpus test compares the translation with that spelling instead (and prints the reason);
//   otherwise it is skipped with the reason.
// - GLSL host limits: shaders whose text from the GLSL back end (with debug statements on, or off)
//   glslangValidator does not compile, or the driver does not render as the compiled code computes,
//   for a reason of the compiler or the driver rather than of the text. The case is skipped with the reason and the compiler's messages or
//   the differences, and fails once it compiles and renders, so that the entry goes.
#include <string>
#include <vector>

namespace RenderTests {

struct KnownUnsupported {
    const char* Name;
    const char* Error; // the job's error text today, or empty when the shader translates
    const char* Why;
};

inline const std::vector<KnownUnsupported>& Unsupported() {
    static const std::vector<KnownUnsupported> table = {};
    return table;
}

struct KnownDeviation {
    const char* Name;
    const char* Why;
    const char* OtherSpelling;
    // The translation is compared with the other spelling, which says what the compiled code does.
    bool CompareWithOtherSpelling = false;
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
        {"tex_3d_cube",
         "the compiled code divides the cube-map direction by its largest component before it samples (the face and "
         "the coordinates on it stay the same, and so does the level of detail by the Vulkan rules), but lavapipe "
         "takes another implicit level of detail for the divided direction; the translation renders like the GLSL "
         "spelled with that division",
         R"(#version 450
layout(location = 0) in vec3 vNormal;
layout(location = 1) in vec3 vViewDir;
layout(location = 2) in vec3 vVolumeUV;
layout(binding = 0) uniform sampler3D gradingLut;
layout(binding = 1) uniform samplerCube envMap;
layout(binding = 2) uniform sampler3D noise;
layout(location = 0) out vec4 outColor;
void main()
{
    vec3 r = reflect(normalize(vViewDir), normalize(vNormal));
    r /= max(max(abs(r.x), abs(r.y)), abs(r.z));
    vec3 env = texture(envMap, r).rgb + textureLod(envMap, r, 3.0).rgb * 0.5 + texture(envMap, -r, 1.5).rgb * 0.25;
    float n = texture(noise, vVolumeUV).r;
    vec3 graded = texture(gradingLut, clamp(env * n, 0.0, 1.0) * (15.0 / 16.0) + 1.0 / 32.0).rgb;
    outColor = vec4(graded, textureLod(noise, vVolumeUV * 2.0, 1.0).g);
}
)",
         true},
        {"tex_array",
         "the compiled code divides the cube-map array's direction by its largest component before it samples, as "
         "for tex_3d_cube; the translation renders like the GLSL spelled with that division",
         R"(#version 450
layout(location = 0) in vec2 vUV;
layout(location = 1) flat in int vLayer;
layout(location = 2) in vec3 vDir;
layout(binding = 0) uniform sampler2DArray materials;
layout(binding = 1) uniform samplerCubeArray probes;
layout(binding = 2) uniform sampler1DArray ramps;
layout(location = 0) out vec4 outColor;
void main()
{
    vec4 m = texture(materials, vec3(vUV, float(vLayer)));
    vec4 m2 = textureLod(materials, vec3(vUV * 0.5, float(vLayer + 1)), 2.0);
    vec3 d = normalize(vDir);
    d /= max(max(abs(d.x), abs(d.y)), abs(d.z));
    vec4 p = texture(probes, vec4(d, float(vLayer & 3)));
    vec4 r = texture(ramps, vec2(m.r, float(vLayer >> 2)));
    outColor = m * 0.5 + m2 * 0.25 + p * 0.125 + r * 0.125;
}
)",
         true},
        {"tex_fetch_size",
         "the compiled code's level-of-detail query (TMML) gives the levels in 1/256 steps, as 8.8 fixed-point "
         "integers that it converts back; the translation renders like the GLSL spelled with those steps",
         R"(#version 450
#extension GL_ARB_texture_query_levels : enable
layout(location = 0) in vec2 vUV;
layout(location = 1) flat in int vLevel;
layout(binding = 0) uniform sampler2D tex;
layout(binding = 1) uniform sampler2DArray arr;
layout(binding = 2) uniform samplerCube cube;
layout(location = 0) out vec4 outColor;
void main()
{
    ivec2 size0 = textureSize(tex, 0);
    ivec2 sizeN = textureSize(tex, vLevel);
    ivec3 asize = textureSize(arr, 0);
    ivec2 csize = textureSize(cube, 1);
    int levels = textureQueryLevels(tex);
    vec2 lod = trunc(textureQueryLod(tex, vUV) * 256.0) / 256.0;
    vec4 t = texelFetch(tex, ivec2(vUV * vec2(sizeN)), vLevel);
    vec4 ta = texelFetch(arr, ivec3(ivec2(vUV * vec2(asize.xy)), asize.z - 1), 0);
    outColor = t + ta * 0.5 + vec4(vec2(size0 + sizeN + csize) / 4096.0, float(levels) / 16.0, lod.x + lod.y * 0.01);
}
)",
         true},
    };
    return table;
}

struct KnownGlslHostLimit {
    const char* Name;
    bool DebugOff; // the limit holds for the text with debug statements off
    const char* Why;
};

inline const std::vector<KnownGlslHostLimit>& GlslHostLimits() {
    static const std::vector<KnownGlslHostLimit> table = {
        {"tex_fetch_size", true,
         "with debug statements off the generator writes the last sum, fma(...) + fma(...), straight into the "
         "output, which it declares without precise as it declares every interface variable; GLSL then lets the "
         "compiler evaluate fma() as a multiply and an add, and lavapipe does: the w component differs from the "
         "compiled code's FFMA in its last bit"},
    };
    return table;
}

inline const KnownGlslHostLimit* FindGlslHostLimit(const std::string& name, bool debugOff) {
    for (const KnownGlslHostLimit& entry : GlslHostLimits()) {
        if (name == entry.Name && debugOff == entry.DebugOff) return &entry;
    }
    return nullptr;
}

inline const KnownUnsupported* FindUnsupported(const std::string& name) {
    for (const KnownUnsupported& entry : Unsupported()) {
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
