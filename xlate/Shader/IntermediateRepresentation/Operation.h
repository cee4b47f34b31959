#pragma once
// One IR operation. Sources and destinations change only through the members below, which keep
// the definition and use links of local-variable operands in step.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "Common/Arena.h"

#include "Shader/IntermediateRepresentation/INode.h"
#include "Shader/IntermediateRepresentation/Instruction.h"
#include "Shader/IntermediateRepresentation/StorageKind.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

class TextureOperation;
class CommentNode;

// An operation's destinations or sources as its users read them. It converts to, and compares
// with, a std::vector of operands.
class OperandList : public std::span<Operand* const> {
public:
    using std::span<Operand* const>::span;
    operator std::vector<Operand*>() const { return std::vector<Operand*>(begin(), end()); }
    friend bool operator==(OperandList a, OperandList b) { return std::ranges::equal(a, b); }
    friend bool operator==(OperandList a, const std::vector<Operand*>& b) { return std::ranges::equal(a, b); }
};

class Operation : public INode {
public:
    using Operands = std::span<Operand* const>;
    // Made by Arena::New, an operation keeps its operand lists in the job's arena.
    using allocator_type = std::pmr::polymorphic_allocator<std::byte>;

    // One destination (none gives no destination).
    Operation(std::allocator_arg_t, const allocator_type& allocator, IntermediateRepresentation::Instruction inst,
              Operand* dest, Operands sources);
    Operation(IntermediateRepresentation::Instruction inst, Operand* dest, Operands sources)
        : Operation(std::allocator_arg, allocator_type(), inst, dest, sources) {}
    Operation(IntermediateRepresentation::Instruction inst, Operand* dest, std::initializer_list<Operand*> sources)
        : Operation(inst, dest, Operands(sources.begin(), sources.size())) {}
    // As above, with a storage kind.
    Operation(std::allocator_arg_t, const allocator_type& allocator, IntermediateRepresentation::Instruction inst,
              IntermediateRepresentation::StorageKind kind, Operand* dest, Operands sources)
        : Operation(std::allocator_arg, allocator, inst, dest, sources) {
        StorageKind = kind;
    }
    Operation(IntermediateRepresentation::Instruction inst, IntermediateRepresentation::StorageKind kind,
              Operand* dest, Operands sources)
        : Operation(std::allocator_arg, allocator_type(), inst, kind, dest, sources) {}
    Operation(IntermediateRepresentation::Instruction inst, IntermediateRepresentation::StorageKind kind,
              Operand* dest, std::initializer_list<Operand*> sources)
        : Operation(inst, kind, dest, Operands(sources.begin(), sources.size())) {}
    // Any number of destinations, with the small immediate Index.
    Operation(std::allocator_arg_t, const allocator_type& allocator, IntermediateRepresentation::Instruction inst,
              int index, Operands dests, Operands sources);
    Operation(IntermediateRepresentation::Instruction inst, int index, Operands dests, Operands sources)
        : Operation(std::allocator_arg, allocator_type(), inst, index, dests, sources) {}
    // Sources only: the operations without destinations are made with this and then given their
    // instruction and storage kind.
    Operation(std::allocator_arg_t, const allocator_type& allocator, Operands sources);
    explicit Operation(Operands sources) : Operation(std::allocator_arg, allocator_type(), sources) {}
    ~Operation();

    IntermediateRepresentation::Instruction Inst;
    IntermediateRepresentation::StorageKind StorageKind = IntermediateRepresentation::StorageKind::None;
    int Index = 0;
    bool ForcePrecise = false;

    int DestsCount() const { return static_cast<int>(dests_.Size); }
    int SourcesCount() const { return static_cast<int>(sources_.Size); }
    Operand* GetDest(int index) const {
        CheckDestIndex(index);
        return dests_.Items[index];
    }
    Operand* GetSource(int index) const {
        CheckSourceIndex(index);
        return sources_.Items[index];
    }
    void SetSource(int index, Operand* source);

    // The first destination, or null.
    Operand* Dest() const { return dests_.Size == 0 ? nullptr : dests_.Items[0]; }
    // Replaces all destinations by dest (or by none when dest is null).
    void SetDest(Operand* dest);
    void SetDest(int index, Operand* dest);
    void InsertSource(int index, Operand* source);
    void RemoveSource(int index);
    void AppendDests(Operands dests);
    void AppendSources(Operands sources);
    void AppendSources(std::initializer_list<Operand*> sources) {
        AppendSources(Operands(sources.begin(), sources.size()));
    }
    // Becomes inst with the one source; destinations, storage kind and index stay.
    void TurnInto(IntermediateRepresentation::Instruction inst, Operand* source);
    void TurnDoubleIntoFloat();

    OperandList Dests() const { return OperandList(dests_.Items, dests_.Size); }
    OperandList Sources() const { return OperandList(sources_.Items, sources_.Size); }

    bool IsTexture() const { return kind_ == Kind::Texture; }
    bool IsComment() const { return kind_ == Kind::Comment; }
    TextureOperation* AsTexture();
    const TextureOperation* AsTexture() const;
    CommentNode* AsComment();
    const CommentNode* AsComment() const;

protected:
    enum class Kind { Plain, Texture, Comment };
    void SetKind(Kind kind) { kind_ = kind; }

private:
    // An operand list drawn from the operation's memory. Operations are the most numerous IR
    // records, so a list is a pointer and two counts, and the one destination that most
    // operations have sits in the operation itself.
    struct OperandArray {
        Operand** Items = nullptr;
        uint32_t Size = 0;
        uint32_t Capacity = 0;
    };

    void CheckSourceIndex(int index) const {
        if (static_cast<uint32_t>(index) >= sources_.Size) [[unlikely]] ThrowSourceIndex(index);
    }
    void CheckDestIndex(int index) const {
        if (static_cast<uint32_t>(index) >= dests_.Size) [[unlikely]] ThrowDestIndex(index);
    }
    [[noreturn]] void ThrowSourceIndex(int index) const;
    [[noreturn]] void ThrowDestIndex(int index) const;
    void Reserve(OperandArray& array, std::size_t capacity);
    void Append(OperandArray& array, Operand* operand);
    void Free(OperandArray& array);

    std::pmr::memory_resource* memory_;
    OperandArray dests_{&inlineDest_, 0, 1};
    OperandArray sources_;
    Operand* inlineDest_ = nullptr;
    Kind kind_ = Kind::Plain;
};

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation

namespace Kestrov {
template <>
struct ArenaSkipsDestructor<Graphics::Shader::IntermediateRepresentation::Operation> : std::true_type {};
} // namespace Kestrov

#include "Shader/IntermediateRepresentation/INodeInline.h"
