#version 460 core
#extension GL_ARB_gpu_shader_int64 : enable
#extension GL_ARB_shader_ballot : enable
#extension GL_KHR_shader_subgroup_shuffle : enable
#extension GL_ARB_shader_group_vote : enable
#extension GL_EXT_shader_image_load_formatted : enable
#extension GL_EXT_texture_shadow_lod : enable
#extension GL_ARB_fragment_shader_interlock : enable
#extension GL_NV_viewport_array2 : enable
#pragma optionNV(fastmath off)

const int undef = 0;

layout (binding = 1, set = 0) uniform sampler2D tex;
layout (binding = 2, set = 0) uniform sampler2DArrayShadow shadow_array;
layout (binding = 3, set = 0) uniform samplerCubeArrayShadow cube_shadow_array;
layout (binding = 4, set = 0) uniform texture2D textures[2];
layout (binding = 5, set = 0) uniform sampler sampler_;
layout (location = 0) in vec4 in_attr0;
layout (location = 1) flat in vec4 in_attr1;

layout (location = 0) out vec4 out_attr0;

layout (early_fragment_tests) in;

layout (origin_upper_left) in vec4 gl_FragCoord;


void main()
{
    precise float temp_0;
    precise float temp_1;
    int temp_2;
    precise vec4 temp_3;
    precise float temp_4;
    int temp_5;
    temp_0 = in_attr0.x;
    temp_1 = in_attr1.y;
    temp_2 = int(gl_FragCoord.x);
    temp_3 = texture(tex, vec2(temp_0, temp_1), 0.25).xyzw;
    if (temp_3.w < 0.5)
    {
        discard;
    }
    temp_4 = texture(shadow_array, vec4(temp_0, temp_1, float(temp_2), 0.5));
    temp_4 = temp_4 + texture(cube_shadow_array, vec4(temp_0, temp_1, temp_0, float(temp_2)), temp_4);
    temp_3 = textureGatherOffset(tex, vec2(temp_0, temp_1), ivec2(1, -1), 2).xyzw;
    temp_3 = textureGrad(sampler2D(textures[1], sampler_), vec2(temp_0, temp_1), vec2(temp_0, temp_1), vec2(temp_1, temp_0)).xyzw;
    temp_3 = texelFetch(tex, ivec2(temp_2, temp_2), 0).xyzw;
    temp_5 = textureSize(tex, 0).r;
    temp_0 = textureQueryLod(tex, vec2(temp_0, temp_1)).g;
    beginInvocationInterlockARB();
    out_attr0.x = temp_3.x;
    out_attr0.y = temp_0;
    out_attr0.z = float(temp_5);
    out_attr0.w = 1.0;
    endInvocationInterlockARB();
    gl_FragDepth = temp_4;
}
