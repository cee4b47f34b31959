#pragma once
#include <map>
#include <optional>
#include <set>
#include "Shader/IGpuAccessor.h"

namespace Kestrov::Graphics::Shader::Translation {

using UInt128 = unsigned __int128;

// Which user attributes, components and per-patch locations a shader reads and writes. The
// decoder fills it; the output initialisation and the code generators read it.
class AttributeUsage {
public:
    explicit AttributeUsage(IGpuAccessor* gpuAccessor) : GpuAccessor(gpuAccessor) {}

    std::set<int> UsedInputAttributesPerPatch;
    std::set<int> UsedOutputAttributesPerPatch;
    std::optional<std::set<int>> PerPatchOutputsToInitialize;
    std::optional<std::map<int, int>> PerPatchAttributeLocations;
    IGpuAccessor* GpuAccessor = nullptr;
    int UsedInputAttributes = 0;
    int UsedOutputAttributes = 0;
    int PassthroughAttributes = 0;
    int NextStageInputAttributes = 0;
    int OwnInputAttributes = 0;
    bool NextUsesKnown = false;
    bool OnlyListedOutputComponents = false;
    UInt128 OutputComponentsToInitialize = 0;
    UInt128 UsedInputAttributesComponents = 0;

    // Fails (IndexOutOfRangeException) for an index outside 0-31 or a component outside 0-3.
    void SetInputUserAttribute(int index, int component);
    void SetAllInputUserAttributes();
    void SetAllOutputUserAttributes();
    int GetPerPatchAttributeLocation(int index) const;
    bool IsUsedOutputAttribute(int attr) const;
    int GetFreeUserAttribute(bool isOutput, int count) const;
};

} // namespace Kestrov::Graphics::Shader::Translation
