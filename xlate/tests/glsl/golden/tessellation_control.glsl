#version 460 core
#extension GL_ARB_gpu_shader_int64 : enable
#extension GL_ARB_shader_ballot : enable
#extension GL_KHR_shader_subgroup_shuffle : enable
#extension GL_ARB_shader_group_vote : enable
#extension GL_EXT_shader_image_load_formatted : enable
#extension GL_EXT_texture_shadow_lod : enable
#extension GL_ARB_shader_viewport_layer_array : enable
#extension GL_NV_viewport_array2 : enable
#pragma optionNV(fastmath off)

const int undef = 0;

layout (vertices = 3) out;

layout (location = 0) in vec4 in_attr0[];

layout (location = 0) out vec4 out_attr0[];

layout (location = 1) patch out vec4 patch_attr_0;


void main()
{
    int temp_0;
    precise float temp_1;
    temp_0 = gl_InvocationID;
    temp_1 = in_attr0[temp_0].w;
    gl_out[gl_InvocationID].gl_Position.x = gl_in[temp_0].gl_Position.x;
    out_attr0[gl_InvocationID].y = temp_1;
    if (temp_0 == 0)
    {
        gl_TessLevelOuter[0] = temp_1;
        gl_TessLevelOuter[1] = temp_1;
        gl_TessLevelOuter[2] = temp_1;
        gl_TessLevelInner[0] = temp_1;
        patch_attr_0.x = temp_1;
    }
}
