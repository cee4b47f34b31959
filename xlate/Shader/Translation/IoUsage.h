/*
 * Records which outputs are used as a feature set and two bit masks, and merges two such records
 * into one. A default record has nothing set, so combining with it returns the other record
 * unchanged.
 */
#pragma once
#include <cstdint>
#include "Shader/Translation/FeatureFlags.h"

namespace Kestrov::Graphics::Shader::Translation {

// The summary of output use from which locations are reserved.
struct IoUsage {
    FeatureFlags UsedFeatures = FeatureFlags::None;
    uint8_t ClipDistancesWritten = 0;
    int UserDefinedMap = 0;

    bool UsesRtLayer() const { return HasFlag(UsedFeatures, FeatureFlags::RtLayer); }
    bool UsesViewportIndex() const { return HasFlag(UsedFeatures, FeatureFlags::ViewportIndex); }
    bool UsesViewportMask() const { return HasFlag(UsedFeatures, FeatureFlags::ViewportMask); }

    // Takes the union field by field and changes neither input: clip masks 0b0011 and 0b0110 give
    // 0b0111. A new field must be merged here too, or it comes out at its default.
    IoUsage Combine(const IoUsage& other) const {
        IoUsage result;
        result.UsedFeatures = UsedFeatures | other.UsedFeatures;
        result.ClipDistancesWritten = static_cast<uint8_t>(ClipDistancesWritten | other.ClipDistancesWritten);
        result.UserDefinedMap = UserDefinedMap | other.UserDefinedMap;
        return result;
    }

    friend bool operator==(const IoUsage&, const IoUsage&) = default;
};

} // namespace Kestrov::Graphics::Shader::Translation
