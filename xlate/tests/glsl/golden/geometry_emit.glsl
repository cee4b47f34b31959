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

layout (invocations = 2, lines) in;
layout (line_strip, max_vertices = 4) out;

layout (location = 0) in vec4 in_attr0[];

layout (location = 0) out vec4 out_attr0;


void main()
{
    int temp_0;
    temp_0 = 0;
    do
    {
        gl_Position.x = gl_in[temp_0].gl_Position.x;
        gl_Position.y = gl_in[temp_0].gl_Position.y;
        out_attr0.x = in_attr0[temp_0].z;
        EmitVertex();
        temp_0 = temp_0 + 1;
    }
    while (temp_0 < 2);
    EndPrimitive();
}
