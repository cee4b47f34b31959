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

layout (set = 0, binding = 1, std140) uniform _cb1
{
    precise vec4 data[4];
} cb1;

layout (set = 0, binding = 2, std430) buffer _sb0
{
    uint data[];
} sb0;

uint local_words[16];
shared uint shared_words[64];
layout (local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

int Helper_MultiplyHighS32(int x, int y)
{
    int msb;
    int lsb;
    imulExtended(x, y, msb, lsb);
    return msb;
}

uint Helper_MultiplyHighU32(uint x, uint y)
{
    uint msb;
    uint lsb;
    umulExtended(x, y, msb, lsb);
    return msb;
}

int fun1(int a0, out int a1);

int fun1(int a0, out int a1)
{
    a1 = a0 * 3;
    return a0 + 1;
}

void main()
{
    uint temp_0;
    int temp_1;
    uint temp_2;
    precise float temp_3;
    int temp_4;
    uint temp_5;
    temp_0 = gl_GlobalInvocationID.x;
    temp_1 = 0;
    temp_2 = sb0.data[int(temp_0)];
    temp_3 = cb1.data[0].z;
    shared_words[int(gl_LocalInvocationID.x)] = temp_2;
    barrier();
    local_words[int(temp_0) & 15] = temp_2;
    do
    {
        if (((temp_1 & 1) != 0))
        {
            temp_2 = uint(int(temp_2) + int(Helper_MultiplyHighU32(temp_2, temp_0)));
        }
        else
        {
            temp_2 = uint(int(temp_2) ^ Helper_MultiplyHighS32(temp_1, -7));
        }
        temp_1 = temp_1 + 1;
    }
    while (temp_1 < 4);
    temp_5 = atomicAdd(shared_words[0], temp_2);
    temp_5 = atomicMax(sb0.data[1], temp_1);
    temp_2 = uint(fun1(temp_1, temp_4));
    sb0.data[int(temp_0)] = floatBitsToUint(temp_3 * float(temp_2) + float(temp_4 + int(temp_5)));
    return;
}
