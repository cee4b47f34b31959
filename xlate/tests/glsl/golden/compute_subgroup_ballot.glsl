#version 460 core
#extension GL_ARB_gpu_shader_int64 : enable
#extension GL_ARB_shader_ballot : enable
#extension GL_KHR_shader_subgroup_shuffle : enable
#extension GL_ARB_shader_group_vote : enable
#extension GL_EXT_shader_image_load_formatted : enable
#extension GL_EXT_texture_shadow_lod : enable
#extension GL_ARB_compute_shader : enable
#extension GL_NV_viewport_array2 : enable
#pragma optionNV(fastmath off)

const int undef = 0;

layout (set = 0, binding = 1, std430) buffer _sb0
{
    uint data[];
} sb0;

layout (local_size_x = 32, local_size_y = 1, local_size_z = 1) in;

float Helper_SwizzleAdd(float x, float y, int mask)
{
    vec4 xLut = vec4(1.0, -1.0, 1.0, 0.0);
    vec4 yLut = vec4(1.0, 1.0, -1.0, 1.0);
    int lutIdx = (mask >> (int(gl_SubGroupInvocationARB & 3u) * 2)) & 3;
    return x * xLut[lutIdx] + y * yLut[lutIdx];
}


void main()
{
    uint temp_0;
    precise float temp_1;
    uint temp_2;
    bool temp_3;
    double temp_4;
    temp_0 = gl_SubGroupInvocationARB;
    temp_1 = float(sb0.data[int(temp_0)]);
    temp_2 = unpackUint2x32(ballotARB(temp_1 > 0.5)).x;
    temp_2 = uint(int(temp_2) & int(unpackUint2x32(gl_SubGroupLtMaskARB).x));
    temp_1 = subgroupShuffle(temp_1, uint(int(temp_0) ^ 1));
    temp_1 = Helper_SwizzleAdd(temp_1, temp_1, 27);
    temp_3 = allInvocationsARB(int(temp_2) != 0);
    temp_4 = packDouble2x32(uvec2(temp_2, temp_0));
    sb0.data[int(temp_0)] = unpackDouble2x32(temp_4).y;
    sb0.data[int(temp_0) + 32] = uint(temp_3 ? int(packHalf2x16(vec2(temp_1, -2.0))) : 0);
}
