#version 460 core
#extension GL_ARB_gpu_shader_int64 : enable
#extension GL_ARB_shader_ballot : enable
#extension GL_KHR_shader_subgroup_shuffle : enable
#extension GL_ARB_shader_group_vote : enable
#extension GL_EXT_shader_image_load_formatted : enable
#extension GL_EXT_texture_shadow_lod : enable
#extension GL_ARB_shader_draw_parameters : enable
#extension GL_ARB_shader_viewport_layer_array : enable
#extension GL_NV_viewport_array2 : enable
#pragma optionNV(fastmath off)

const int undef = 0;

layout (location = 0) in vec4 in_attr0;

layout (location = 0, component = 1, xfb_buffer = 0, xfb_offset = 16, xfb_stride = 24) out float out_attr0_y;
layout (location = 1, xfb_buffer = 1, xfb_offset = 0, xfb_stride = 8) out vec2 out_attr1;

layout (xfb_buffer = 0, xfb_offset = 0, xfb_stride = 24) out gl_PerVertex
{
    vec4 gl_Position;
};

void main()
{
    gl_Position.x = in_attr0.x;
    out_attr0_y = 0.5;
    out_attr1.x = 0.25;
    out_attr1.y = 0.125;
}
