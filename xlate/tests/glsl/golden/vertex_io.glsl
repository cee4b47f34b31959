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

layout (set = 0, binding = 1, std140) uniform _cb1
{
    vec4 data[4];
} cb1;

layout (location = 0) in vec4 in_attr0;
layout (location = 1) in ivec4 in_attr1;

layout (location = 0) invariant out vec4 out_attr0;
layout (location = 1) out vec4 out_attr1;


void main()
{
    float temp_0;
    int temp_1;
    temp_0 = in_attr0.x;
    temp_1 = in_attr1.z + gl_BaseInstanceARB;
    gl_Position.x = temp_0 * cb1.data[0].x;
    gl_Position.y = 0.0 - temp_0;
    gl_Position.w = 1.0;
    out_attr0.x = float(temp_1);
    out_attr1.w = float(gl_VertexIndex);
    gl_PointSize = 2.0;
    gl_ClipDistance[0] = temp_0;
}
