/*
 * Holds the bit set of shader features and turns single values into text. Each member other than
 * None has a bit of its own, from 0x2 to 0x2000, so members can be combined without loss. NameOf
 * compares the whole value, and ToString relies on its null result to fall back to a number.
 */
#pragma once
#include "Common/EnumFlags.h"
#include <cstdint>
#include <string>

namespace Kestrov::Graphics::Shader::Translation {

enum class FeatureFlags : int32_t {
    None = 0,
    FragCoordXY = 0x2,
    Bindless = 0x4,
    InstanceId = 0x8,
    DrawParameters = 0x10,
    RtLayer = 0x20,
    Shuffle = 0x40,
    ViewportIndex = 0x80,
    ViewportMask = 0x100,
    FixedFuncAttr = 0x200,
    LocalMemory = 0x400,
    SharedMemory = 0x800,
    Store = 0x1000,
    VtgAsCompute = 0x2000,
};

KESTROV_ENUM_FLAGS(FeatureFlags)

// The member name of a value, or nullptr when no member has exactly that value.
constexpr const char* NameOf(FeatureFlags value) {
    // The match is exact, so a combination has no name: FragCoordXY with Bindless is 0x6 and gives
    // nullptr.
    switch (value) {
    case FeatureFlags::None: return "None";
    case FeatureFlags::FragCoordXY: return "FragCoordXY";
    case FeatureFlags::Bindless: return "Bindless";
    case FeatureFlags::InstanceId: return "InstanceId";
    case FeatureFlags::DrawParameters: return "DrawParameters";
    case FeatureFlags::RtLayer: return "RtLayer";
    case FeatureFlags::Shuffle: return "Shuffle";
    case FeatureFlags::ViewportIndex: return "ViewportIndex";
    case FeatureFlags::ViewportMask: return "ViewportMask";
    case FeatureFlags::FixedFuncAttr: return "FixedFuncAttr";
    case FeatureFlags::LocalMemory: return "LocalMemory";
    case FeatureFlags::SharedMemory: return "SharedMemory";
    case FeatureFlags::Store: return "Store";
    case FeatureFlags::VtgAsCompute: return "VtgAsCompute";
    }
    return nullptr;
}

// The member name, or the value in decimal when no member has it.
inline std::string ToString(FeatureFlags value) {
    const char* n = NameOf(value);
    // A combined 0x6 becomes "6". The null test must come first, since a std::string cannot be
    // built from a null pointer.
    return n ? std::string(n) : std::to_string(static_cast<long long>(value));
}

} // namespace Kestrov::Graphics::Shader::Translation
