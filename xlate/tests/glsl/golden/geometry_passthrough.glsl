#version 460 core
#extension GL_ARB_gpu_shader_int64 : enable
#extension GL_ARB_shader_ballot : enable
#extension GL_KHR_shader_subgroup_shuffle : enable
#extension GL_ARB_shader_group_vote : enable
#extension GL_EXT_shader_image_load_formatted : enable
#extension GL_EXT_texture_shadow_lod : enable
#extension GL_ARB_shader_viewport_layer_array : enable
#extension GL_NV_geometry_shader_passthrough : enable
#extension GL_NV_viewport_array2 : enable
#pragma optionNV(fastmath off)

const int undef = 0;

layout (invocations = 1, triangles) in;
layout (passthrough) in gl_PerVertex
{
    vec4 gl_Position;
    float gl_PointSize;
    float gl_ClipDistance[];
};

layout (passthrough, location = 0) in vec4 in_attr0[];


void main()
{
    int temp_0;
    temp_0 = gl_PrimitiveIDIn;
    gl_Layer = temp_0 & 1;
    gl_ViewportMask[0] = 1;
}
