/*
 * Records which user attributes a shader touches as bit masks, one bit per attribute and four bits
 * per attribute for components, and answers queries from those masks and from what the next stage
 * reads.
 */
#include "Shader/Translation/AttributeUsage.h"

#include "Common/Failures.h"

namespace Kestrov::Graphics::Shader::Translation {

void AttributeUsage::SetInputUserAttribute(int index, int component) {
    if (index < 0 || index >= 32 || component < 0 || component >= 4) {
        throw IndexOutOfRangeException();
    }
    UsedInputAttributes |= static_cast<int>(1u << index);
    OwnInputAttributes |= static_cast<int>(1u << index);
    // Four bits per attribute: index 2, component 1 sets bit 9, and the highest, index 31,
    // component 3, sets bit 127 of the 128.
    UsedInputAttributesComponents |= static_cast<UInt128>(1) << (index * 4 + component);
}

void AttributeUsage::SetAllInputUserAttributes() {
    UsedInputAttributes |= 0xFFFF;
    // The low 64 bits are 16 attributes of four components, matching the 0xFFFF above.
    // OwnInputAttributes stays unchanged, so GetFreeUserAttribute does not see these inputs as
    // taken.
    UsedInputAttributesComponents |= static_cast<UInt128>(UINT64_MAX);
}

void AttributeUsage::SetAllOutputUserAttributes() { UsedOutputAttributes |= 0xFFFF; }

// An index without an entry maps to itself: with a map of 5 to 2, index 5 gives 2 and index 7
// gives 7.
int AttributeUsage::GetPerPatchAttributeLocation(int index) const {
    if (PerPatchAttributeLocations) {
        auto found = PerPatchAttributeLocations->find(index);
        if (found != PerPatchAttributeLocations->end()) return found->second;
    }
    return index;
}

bool AttributeUsage::IsUsedOutputAttribute(int attr) const {
    if (NextUsesKnown && attr >= 0x80 && attr <= 0x27F) {
        // Each attribute spans 16 bytes from 0x80, so 0x94 gives bit 1 and 0x27F gives bit 31.
        // Outside that range, or with the next stage unknown, the answer is true.
        int bit = (attr - 0x80) >> 4;
        return ((static_cast<unsigned>(NextStageInputAttributes) >> bit) & 1u) != 0;
    }
    return true;
}

// Finds the clear bit that has count clear bits below it: for mask 0b1011, count 0 gives 2 and
// count 1 gives 4. Returns -1 when too few are clear.
int AttributeUsage::GetFreeUserAttribute(bool isOutput, int count) const {
    unsigned mask = static_cast<unsigned>(isOutput ? NextStageInputAttributes : OwnInputAttributes);
    int seen = 0;
    for (int bit = 0; bit < 32; bit++) {
        if (((mask >> bit) & 1u) != 0) continue;
        if (seen == count) return bit;
        seen++;
    }
    return -1;
}

} // namespace Kestrov::Graphics::Shader::Translation
