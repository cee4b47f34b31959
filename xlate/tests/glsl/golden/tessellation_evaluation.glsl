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

layout (triangles, fractional_even_spacing, ccw) in;

layout (location = 1) in vec4 in_attr1[];

layout (location = 0) patch in vec4 patch_attr_0;


void main()
{
    precise float temp_0;
    temp_0 = fma(gl_TessCoord.x, gl_in[0].gl_Position.x, patch_attr_0.z);
    gl_Position.x = temp_0 + in_attr1[2].x;
    gl_Position.w = 1.0;
}
