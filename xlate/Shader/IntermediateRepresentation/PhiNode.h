/*
 * Holds a phi's destination, fixed at construction, and a growing list of block and operand pairs.
 * Readers use checked accessors or a read-only span, while changes go through AddSource and
 * SetSource, which also update the operands' use links. One index selects an operand in GetSource
 * and its block in GetBlock.
 */
#pragma once
// An SSA phi: one destination and one source per predecessor block (the first source given for a
// block wins).
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/INode.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

class PhiNode : public INode {
public:
    struct PhiSource {
        BasicBlock* Block;
        // May be null: AddSource and SetSource both store a null operand and record no use for it.
        IntermediateRepresentation::Operand* Operand;
    };

    // Made by Arena::New, a phi keeps its sources in the job's arena.
    using allocator_type = std::pmr::polymorphic_allocator<std::byte>;

    PhiNode(std::allocator_arg_t, const allocator_type& allocator, Operand* dest);
    explicit PhiNode(Operand* dest) : PhiNode(std::allocator_arg, allocator_type(), dest) {}

    Operand* Dest() const { return dest_; }

    int DestsCount() const { return dest_ != nullptr ? 1 : 0; }
    int SourcesCount() const { return static_cast<int>(sources_.size()); }
    Operand* GetDest(int index) const {
        if (index != 0) [[unlikely]] ThrowDestIndex();
        return dest_;
    }
    Operand* GetSource(int index) const {
        CheckSourceIndex(index);
        return sources_[static_cast<std::size_t>(index)].Operand;
    }
    void SetSource(int index, Operand* source);

    void AddSource(BasicBlock* block, Operand* operand);
    BasicBlock* GetBlock(int index) const;
    bool HasSourceBlock(const BasicBlock* block) const;
    // The span views sources_ directly, so an AddSource that makes the vector grow leaves earlier
    // spans dangling; fetch it again after adding.
    std::span<const PhiSource> Sources() const { return sources_; }

private:
    void CheckSourceIndex(int index) const {
        // The cast turns a negative index into a huge unsigned value, so -1 fails this one
        // comparison as surely as an index equal to the size.
        if (static_cast<std::size_t>(index) >= sources_.size()) [[unlikely]] ThrowSourceIndex(index);
    }
    [[noreturn]] void ThrowSourceIndex(int index) const;
    [[noreturn]] static void ThrowDestIndex();

    Operand* dest_;
    std::pmr::vector<PhiSource> sources_;
};

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation

namespace Kestrov {
template <>
struct ArenaSkipsDestructor<Graphics::Shader::IntermediateRepresentation::PhiNode> : std::true_type {};
} // namespace Kestrov

#include "Shader/IntermediateRepresentation/INodeInline.h"
