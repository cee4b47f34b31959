/*
 * Counts out the binding numbers set aside for emulation, and numbers the scalar components that
 * the compute emulation stores. The constructor fixes the bindings by raising one total per
 * resource kind. FillIoOffsetMap records a usage for a storage kind, and TryGetOffset answers only
 * for kinds recorded that way. Both go through Walk, so the reported size and the offsets follow
 * one layout.
 */
#include "Shader/Translation/ResourceReservations.h"

#include <iterator>

#include "Common/Failures.h"

namespace Kestrov::Graphics::Shader::Translation {

using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::StorageKind;

// With both options on, transform feedback takes storage bindings 0-3 and the outputs take 4, 5
// and 6, for a total of 7. The vertex info buffer gets constant binding 1. Textures use 0 and 1,
// then 2-33 for vertex buffers.
ResourceReservations::ResourceReservations(bool isTransformFeedbackEmulated, bool vertexAsCompute) {
    // Binding 0 of the constant buffers is the support buffer.
    ReservedConstantBuffers = 1;

    if (isTransformFeedbackEmulated) {
        // The base is read before the total grows, so it names the first of the four buffers.
        TfeBufferBaseBinding = ReservedStorageBuffers;
        ReservedStorageBuffers += TfeBuffersCount;
    }

    if (vertexAsCompute) {
        VertexInfoConstantBufferBinding = ReservedConstantBuffers++;
        VertexOutputStorageBufferBinding = ReservedStorageBuffers++;
        GeometryVertexOutputStorageBufferBinding = ReservedStorageBuffers++;
        GeometryIndexOutputStorageBufferBinding = ReservedStorageBuffers++;
        IndexBufferTextureBinding = ReservedTextures++;
        TopologyRemapBufferTextureBinding = ReservedTextures++;
        VertexBufferTextureBaseBinding = ReservedTextures;
        ReservedTextures += MaxVertexBufferTextures;
    }
}

// Calls visit(variable, location, component, slot) for each component in slot order; returns the
// number of slots.
template <typename Visit>
int ResourceReservations::Walk(const IoUsage& usage, Visit&& visit) {
    // The order of these steps is the memory layout, so moving one shifts the slots after it. With
    // clip distances 0 and 2 and user location 0 alone, Position takes 0-3, PointSize 4, the clip
    // distances 5 and 6, and the location 7-10, which makes 11 slots.
    int count = 0;
    auto add = [&](IoVariable variable, int location, int component) { visit(variable, location, component, count++); };
    for (int c = 0; c < 4; c++) add(IoVariable::Position, 0, c);
    add(IoVariable::PointSize, 0, 0);
    for (int i = 0; i < 8; i++) {
        if ((usage.ClipDistancesWritten & (1u << i)) != 0) add(IoVariable::ClipDistance, 0, i);
    }
    if (usage.UsesRtLayer()) add(IoVariable::Layer, 0, 0);
    if (usage.UsesViewportIndex()) add(IoVariable::ViewportIndex, 0, 0);
    if (usage.UsesViewportMask()) add(IoVariable::ViewportMask, 0, 0);
    auto userMap = static_cast<uint32_t>(usage.UserDefinedMap);
    for (int location = 0; location < 32; location++) {
        if ((userMap & (1u << location)) == 0) continue;
        for (int c = 0; c < 4; c++) add(IoVariable::UserDefined, location, c);
    }
    return count;
}

// Filling a kind again replaces its usage. A fifth distinct kind fails.
int ResourceReservations::FillIoOffsetMap(IGpuAccessor& gpuAccessor, StorageKind storageKind, const IoUsage& usage) {
    (void)gpuAccessor;
    Filled* entry = nullptr;
    for (int i = 0; i < filledCount_; i++) {
        if (filled_[i].Kind == storageKind) entry = &filled_[i];
    }
    if (entry == nullptr) {
        if (filledCount_ == static_cast<int>(std::size(filled_))) throw InvalidOperationException();
        entry = &filled_[filledCount_++];
        entry->Kind = storageKind;
    }
    entry->Usage = usage;
    return Walk(usage, [](IoVariable, int, int, int) {});
}

// Variables other than UserDefined are listed at location 0, so another location finds nothing for
// them. Offset 0 is also Position's first component: check the result first.
bool ResourceReservations::TryGetOffset(StorageKind storageKind, IoVariable ioVariable, int location, int component,
                                        int& offset) const {
    offset = 0;
    for (int i = 0; i < filledCount_; i++) {
        if (filled_[i].Kind != storageKind) continue;
        bool found = false;
        Walk(filled_[i].Usage, [&](IoVariable variable, int slotLocation, int slotComponent, int slot) {
            if (!found && variable == ioVariable && slotLocation == location && slotComponent == component) {
                offset = slot;
                found = true;
            }
        });
        return found;
    }
    return false;
}

bool ResourceReservations::IsVectorOrArrayVariable(IoVariable ioVariable) {
    return ioVariable == IoVariable::ClipDistance || ioVariable == IoVariable::Position;
}

} // namespace Kestrov::Graphics::Shader::Translation
