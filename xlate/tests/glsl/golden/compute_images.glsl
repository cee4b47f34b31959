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

layout (binding = 1, set = 0, r32ui) uniform coherent uimage2D img_u;
layout (binding = 2, set = 0, r32i) uniform iimage2D img_s;
layout (binding = 3, set = 0, rgba8) uniform image2DArray img_f[2];
layout (local_size_x = 8, local_size_y = 8, local_size_z = 1) in;


void main()
{
    int temp_0;
    int temp_1;
    precise float temp_2;
    precise float temp_3;
    int temp_4;
    temp_0 = int(gl_GlobalInvocationID.x);
    temp_1 = int(gl_GlobalInvocationID.y);
    temp_2 = imageLoad(img_f[0], ivec3(temp_0, temp_1, 0)).x;
    temp_3 = imageLoad(img_f[0], ivec3(temp_0, temp_1, 0)).y;
    imageStore(img_f[1], ivec3(temp_0, temp_1, 1), vec4(temp_3, temp_2, 0.0, 1.0));
    temp_4 = int(int(imageAtomicAdd(img_u, ivec2(temp_0, temp_1), 1u)));
    temp_4 = imageAtomicMin(img_s, ivec2(temp_0, temp_1), temp_4);
    temp_4 = int(int(imageAtomicCompSwap(img_u, ivec2(temp_0, temp_1), 0u, uint(temp_4))));
    imageStore(img_s, ivec2(temp_1, temp_0), ivec4(temp_4, 0, 0, 0));
}
