#pragma once
#include "Shader/StructuredIr/StructureType.h"

namespace Kestrov::Graphics::Shader {

// The layout of the buffer through which the host hands a translated shader the values that the
// GPU keeps in fixed-function state. Every field and array element takes its own 16-byte slot.
struct SupportBuffer {
    static constexpr int FieldSize = 16;
    static constexpr int RenderScaleMaxCount = 73;
    static constexpr int FragmentIsBgraCount = 8;

    static constexpr int FragmentAlphaTestOffset = 0;
    static constexpr int FragmentIsBgraOffset = 16;
    static constexpr int ViewportInverseOffset = FragmentIsBgraOffset + FragmentIsBgraCount * FieldSize;
    static constexpr int ViewportSizeOffset = ViewportInverseOffset + FieldSize;
    static constexpr int FragmentRenderScaleCountOffset = ViewportSizeOffset + FieldSize;
    static constexpr int GraphicsRenderScaleOffset = FragmentRenderScaleCountOffset + FieldSize;
    static constexpr int ComputeRenderScaleOffset = GraphicsRenderScaleOffset + FieldSize;
    static constexpr int TfeOffsetOffset = GraphicsRenderScaleOffset + RenderScaleMaxCount * FieldSize;
    static constexpr int TfeVertexCountOffset = TfeOffsetOffset + FieldSize;
    static constexpr int PointSizeOffset = TfeVertexCountOffset + FieldSize;
    static constexpr int RequiredSize = PointSizeOffset + FieldSize;

    static StructuredIr::StructureType GetStructureType();
};

// The layout of the buffer that tells a vertex or geometry shader run as compute its counts,
// strides and offsets.
struct VertexInfoBuffer {
    static constexpr int FieldSize = 16;
    static constexpr int VertexCountsOffset = 0;
    static constexpr int GeometryCountsOffset = 16;
    static constexpr int VertexStridesOffset = 32;
    static constexpr int VertexOffsetsOffset = VertexStridesOffset + 32 * FieldSize;
    static constexpr int RequiredSize = VertexOffsetsOffset + 32 * FieldSize;

    static StructuredIr::StructureType GetStructureType();
};

} // namespace Kestrov::Graphics::Shader
