#pragma once
#include <set>
#include <vector>

#include "Common/EnumFlags.h"
#include "Shader/StructuredIr/IoDefinition.h"
#include "Shader/StructuredIr/StructuredFunction.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

// Helper code that the generated program needs.
enum class UsedHelperFunctions : int {
    None = 0,
    MultiplyHighS32 = 4,
    MultiplyHighU32 = 8,
    SwizzleAdd = 0x400,
    FSI = 0x800,
};

KESTROV_ENUM_FLAGS(UsedHelperFunctions)

// The inputs and outputs that a program uses, in the order in which each was first added.
class IoDefinitionSet {
public:
    // Returns false when an equal definition is already present (it keeps its place).
    bool Add(const IoDefinition& definition) {
        if (!index_.insert(definition).second) return false;
        items_.push_back(definition);
        return true;
    }
    bool Contains(const IoDefinition& definition) const { return index_.count(definition) != 0; }
    int Count() const { return static_cast<int>(items_.size()); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    const std::vector<IoDefinition>& Items() const { return items_; }

private:
    std::vector<IoDefinition> items_;
    std::set<IoDefinition> index_;
};

class StructuredProgramInfo {
public:
    // Element 0 is the entry function. The functions live in the translation's arena.
    std::vector<StructuredFunction*> Functions;
    IoDefinitionSet IoDefinitions;
    StructuredIr::UsedHelperFunctions UsedHelperFunctions = StructuredIr::UsedHelperFunctions::None;
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
