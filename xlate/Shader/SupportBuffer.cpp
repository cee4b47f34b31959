/*
 * Describes the support and vertex-info buffers as structure types, field by field, for use in
 * generated shaders. The field order here follows the offset constants in the header, which
 * describe the same memory, so a change to one side has to be made on the other too.
 */
#include "Shader/SupportBuffer.h"

namespace Kestrov::Graphics::Shader {

using Translation::AggregateType;
using StructuredIr::StructureField;

// Pins the layout at compile time: render_scale starts at 192 and takes 73 slots of 16 bytes, so
// tfe_offset lands at 192 + 1168 = 1360, and three more slots end at 1408.
static_assert(SupportBuffer::RequiredSize == 1408);
static_assert(SupportBuffer::TfeOffsetOffset == 1360);
// Two single slots and two arrays of 32 slots: 32 + 512 + 512 = 1056.
static_assert(VertexInfoBuffer::RequiredSize == 1056);

// The array lengths come from the same constants as the offsets, so resizing an array changes both
// together.
StructuredIr::StructureType SupportBuffer::GetStructureType() {
    return StructuredIr::StructureType({
        StructureField(AggregateType::U32, "alpha_test", 1),
        StructureField(AggregateType::Array | AggregateType::U32, "is_bgra", FragmentIsBgraCount),
        StructureField(AggregateType::Vector4 | AggregateType::FP32, "viewport_inverse", 1),
        StructureField(AggregateType::Vector4 | AggregateType::FP32, "viewport_size", 1),
        StructureField(AggregateType::S32, "frag_scale_count", 1),
        StructureField(AggregateType::Array | AggregateType::FP32, "render_scale", RenderScaleMaxCount),
        StructureField(AggregateType::Vector4 | AggregateType::S32, "tfe_offset", 1),
        StructureField(AggregateType::S32, "tfe_vertex_count", 1),
        StructureField(AggregateType::FP32, "point_size", 1),
    });
}

StructuredIr::StructureType VertexInfoBuffer::GetStructureType() {
    return StructuredIr::StructureType({
        StructureField(AggregateType::Vector4 | AggregateType::U32, "vertex_counts", 1),
        StructureField(AggregateType::Vector4 | AggregateType::U32, "geometry_counts", 1),
        StructureField(AggregateType::Array | AggregateType::Vector4 | AggregateType::U32, "vertex_strides", 32),
        StructureField(AggregateType::Array | AggregateType::Vector4 | AggregateType::U32, "vertex_offsets", 32),
    });
}

} // namespace Kestrov::Graphics::Shader
