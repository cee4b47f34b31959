#pragma once
// An SSA phi: one destination and one source per predecessor block (the first source given for a
// block wins).
#include <vector>

#include "Shader/IntermediateRepresentation/INode.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

class PhiNode : public INode {
public:
    struct PhiSource {
        BasicBlock* Block;
        IntermediateRepresentation::Operand* Operand;
    };

    explicit PhiNode(Operand* dest);

    Operand* Dest() const { return dest_; }

    int DestsCount() const override { return dest_ != nullptr ? 1 : 0; }
    int SourcesCount() const override { return static_cast<int>(sources_.size()); }
    Operand* GetDest(int index) const override;
    Operand* GetSource(int index) const override;
    void SetSource(int index, Operand* source) override;

    void AddSource(BasicBlock* block, Operand* operand);
    BasicBlock* GetBlock(int index) const;
    bool HasSourceBlock(const BasicBlock* block) const;
    const std::vector<PhiSource>& Sources() const { return sources_; }

private:
    void CheckSourceIndex(int index) const;

    Operand* dest_;
    std::vector<PhiSource> sources_;
};

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
