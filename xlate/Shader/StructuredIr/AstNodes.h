#pragma once
// The nodes of a structured program. Statements (blocks, assignments, operations placed in a
// block, comments) live in the ordered child list of exactly one block; expressions (operands and
// operations used as sources or conditions) are never placed in a block and may be shared by
// several parents once expressions have been propagated. Every reference from one node to a local
// operand is recorded in that operand's use or definition set through AstHelper.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IntermediateRepresentation/Instruction.h"
#include "Shader/IntermediateRepresentation/Operand.h"
#include "Shader/IntermediateRepresentation/OperandType.h"
#include "Shader/IntermediateRepresentation/StorageKind.h"
#include "Shader/IntermediateRepresentation/TextureFlags.h"
#include "Shader/SamplerType.h"
#include "Shader/SetBindingPair.h"
#include "Shader/StructuredIr/AstNodeSet.h"
#include "Shader/TextureFormat.h"
#include "Shader/Translation/AggregateType.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

class AstBlock;
class IAstNode;

// A node's entry in its block's child list. Entries are embedded in the nodes, so they never move
// and inserting or removing one takes constant time.
struct AstListNode {
    IAstNode* Value = nullptr;
    AstListNode* Previous = nullptr;
    AstListNode* Next = nullptr;
};

enum class AstNodeKind { Block, Assignment, Comment, Operand, Operation, TextureOperation };

class IAstNode {
public:
    IAstNode(const IAstNode&) = delete;
    IAstNode& operator=(const IAstNode&) = delete;
    virtual ~IAstNode() = default;

    virtual AstBlock* Parent() const = 0;
    virtual void SetParent(AstBlock* parent) = 0;
    virtual AstListNode* LLNode() const = 0;
    virtual void SetLLNode(AstListNode* node) = 0;

    AstNodeKind NodeKind() const { return kind_; }

protected:
    explicit IAstNode(AstNodeKind kind) : kind_(kind) {}

private:
    AstNodeKind kind_;
};

class AstNode : public IAstNode {
public:
    AstBlock* Parent() const final { return parent_; }
    void SetParent(AstBlock* parent) final { parent_ = parent; }
    AstListNode* LLNode() const final { return llNode_; }
    void SetLLNode(AstListNode* node) final { llNode_ = node; }

protected:
    explicit AstNode(AstNodeKind kind) : IAstNode(kind) { entry_.Value = this; }

private:
    friend class AstBlock;
    AstBlock* parent_ = nullptr;
    AstListNode* llNode_ = nullptr;
    AstListNode entry_;
};

enum class AstBlockType : int {
    DoWhile = 0,
    If = 1,
    Else = 2,
    ElseIf = 3,
    Main = 4,
    While = 5,
};

const char* AstBlockTypeName(AstBlockType type);

class AstBlock : public AstNode {
public:
    explicit AstBlock(AstBlockType type, IAstNode* condition = nullptr);

    AstBlockType BlockType;

    IAstNode* Condition() const { return condition_; }
    // Replaces the condition, moving the use from the old condition to the new one.
    void SetCondition(IAstNode* condition);

    IAstNode* First() const { return first_ ? first_->Value : nullptr; }
    IAstNode* Last() const { return last_ ? last_->Value : nullptr; }
    int Count() const { return count_; }

    // Each add fails when the node already belongs to a block.
    void AddFirst(IAstNode* node);
    void AddLast(IAstNode* node);
    void AddBefore(IAstNode* existing, IAstNode* node);
    void AddAfter(IAstNode* existing, IAstNode* node);
    void Remove(IAstNode* node);

    // Condition := Condition && node (or ||); the old condition becomes a source of the new one.
    void AndCondition(Arena& arena, IAstNode* node);
    void OrCondition(Arena& arena, IAstNode* node);

    class Iterator {
    public:
        explicit Iterator(AstListNode* node) : node_(node) {}
        IAstNode* operator*() const { return node_->Value; }
        Iterator& operator++() {
            node_ = node_->Next;
            return *this;
        }
        bool operator==(const Iterator& other) const { return node_ == other.node_; }

    private:
        AstListNode* node_;
    };
    // The children in order; the list must not change while this runs.
    Iterator begin() const { return Iterator(first_); }
    Iterator end() const { return Iterator(nullptr); }

private:
    AstListNode* Bind(IAstNode* node);
    AstListNode* EntryOfChild(IAstNode* existing) const;
    void Link(AstListNode* entry, AstListNode* before, AstListNode* after);

    IAstNode* condition_ = nullptr;
    AstListNode* first_ = nullptr;
    AstListNode* last_ = nullptr;
    int count_ = 0;
};

// Operands and operations keep their sets and sources with their allocator: made in the job
// arena, they need no destructor.
class AstOperand : public AstNode {
public:
    using allocator_type = std::pmr::polymorphic_allocator<std::byte>;

    // An argument 0.
    AstOperand(std::allocator_arg_t, const allocator_type& allocator);
    AstOperand(std::allocator_arg_t, const allocator_type& allocator,
               const IntermediateRepresentation::Operand& operand);
    AstOperand(std::allocator_arg_t, const allocator_type& allocator, IntermediateRepresentation::OperandType kind,
               int32_t value);
    AstOperand() : AstOperand(std::allocator_arg, allocator_type()) {}
    explicit AstOperand(const IntermediateRepresentation::Operand& operand)
        : AstOperand(std::allocator_arg, allocator_type(), operand) {}
    AstOperand(IntermediateRepresentation::OperandType kind, int32_t value)
        : AstOperand(std::allocator_arg, allocator_type(), kind, value) {}
    ~AstOperand() override;

    // Kept for local variables only (AstHelper); empty for every other operand, which carries no
    // sets at all: constants are made afresh for each use.
    const InsertionOrderedSet<IAstNode>& DefiningNodes() const;
    const InsertionOrderedSet<IAstNode>& UsingNodes() const;

    IntermediateRepresentation::OperandType Kind;
    Translation::AggregateType VarType = Translation::AggregateType::S32;
    int32_t Value;

private:
    friend struct AstHelper;
    struct Links {
        explicit Links(const allocator_type& allocator) : Defining(allocator), Using(allocator) {}
        InsertionOrderedSet<IAstNode> Defining;
        InsertionOrderedSet<IAstNode> Using;
    };
    Links& MakeLinks();

    std::pmr::memory_resource* resource_;
    Links* links_ = nullptr; // made with resource_ on the first definition or use
};

class AstOperation : public AstNode {
public:
    using Sources = std::span<IAstNode* const>;
    using allocator_type = std::pmr::polymorphic_allocator<std::byte>;

    // Sources before inputsCount are read; the ones from inputsCount on are written (out-arguments).
    AstOperation(std::allocator_arg_t, const allocator_type& allocator, IntermediateRepresentation::Instruction inst,
                 IntermediateRepresentation::StorageKind storageKind, bool forcePrecise, Sources sources,
                 int inputsCount);
    // Storage kind None, not precise, every source read.
    AstOperation(std::allocator_arg_t, const allocator_type& allocator, IntermediateRepresentation::Instruction inst,
                 std::initializer_list<IAstNode*> sources);
    AstOperation(IntermediateRepresentation::Instruction inst, IntermediateRepresentation::StorageKind storageKind,
                 bool forcePrecise, Sources sources, int inputsCount)
        : AstOperation(std::allocator_arg, allocator_type(), inst, storageKind, forcePrecise, sources, inputsCount) {}
    AstOperation(IntermediateRepresentation::Instruction inst, std::initializer_list<IAstNode*> sources)
        : AstOperation(std::allocator_arg, allocator_type(), inst, sources) {}

    IntermediateRepresentation::Instruction Instruction;
    IntermediateRepresentation::StorageKind StorageKind;
    int Index = 0;
    bool ForcePrecise;

    int SourcesCount() const { return static_cast<int>(sources_.size()); }
    IAstNode* GetSource(int index) const;
    void SetSource(int index, IAstNode* source);

    // type with the vector size given by the number of bits set in Index (2 to 4); otherwise type.
    Translation::AggregateType GetVectorType(Translation::AggregateType type) const;

protected:
    AstOperation(const allocator_type& allocator, AstNodeKind kind, IntermediateRepresentation::Instruction inst,
                 IntermediateRepresentation::StorageKind storageKind, bool forcePrecise, Sources sources,
                 int inputsCount);

private:
    void CheckIndex(int index) const;

    std::pmr::vector<IAstNode*> sources_;
};

class AstTextureOperation : public AstOperation {
public:
    AstTextureOperation(std::allocator_arg_t, const allocator_type& allocator,
                        IntermediateRepresentation::Instruction inst, SamplerType type, TextureFormat format,
                        IntermediateRepresentation::TextureFlags flags, int set, int binding, int samplerSet,
                        int samplerBinding, int index, Sources sources);
    AstTextureOperation(IntermediateRepresentation::Instruction inst, SamplerType type, TextureFormat format,
                        IntermediateRepresentation::TextureFlags flags, int set, int binding, int samplerSet,
                        int samplerBinding, int index, Sources sources)
        : AstTextureOperation(std::allocator_arg, allocator_type(), inst, type, format, flags, set, binding,
                              samplerSet, samplerBinding, index, sources) {}

    SamplerType Type;
    TextureFormat Format;
    IntermediateRepresentation::TextureFlags Flags;
    int Set;
    int Binding;
    int SamplerSet;
    int SamplerBinding;

    SetBindingPair GetTextureSetAndBinding() const { return SetBindingPair{Set, Binding}; }
    SetBindingPair GetSamplerSetAndBinding() const { return SetBindingPair{SamplerSet, SamplerBinding}; }
};

class AstAssignment : public AstNode {
public:
    AstAssignment(IAstNode* destination, IAstNode* source);

    IAstNode* Destination;

    IAstNode* Source() const { return source_; }
    void SetSource(IAstNode* source);

private:
    IAstNode* source_ = nullptr;
};

class AstComment : public AstNode {
public:
    AstComment(std::allocator_arg_t, const std::pmr::polymorphic_allocator<std::byte>& allocator, std::string_view text)
        : AstNode(AstNodeKind::Comment), Text(text, allocator) {}
    explicit AstComment(std::string_view text) : AstNode(AstNodeKind::Comment), Text(text) {}

    std::pmr::string Text; // with the node's allocator: made in the job arena, it needs no destructor
};

// Checked views of a node as one class; null when the node is of another class (or null).
inline AstBlock* AsBlock(IAstNode* node) {
    return node && node->NodeKind() == AstNodeKind::Block ? static_cast<AstBlock*>(node) : nullptr;
}
inline AstOperand* AsOperand(IAstNode* node) {
    return node && node->NodeKind() == AstNodeKind::Operand ? static_cast<AstOperand*>(node) : nullptr;
}
inline AstOperation* AsOperation(IAstNode* node) {
    return node && (node->NodeKind() == AstNodeKind::Operation || node->NodeKind() == AstNodeKind::TextureOperation)
               ? static_cast<AstOperation*>(node)
               : nullptr;
}
inline AstTextureOperation* AsTextureOperation(IAstNode* node) {
    return node && node->NodeKind() == AstNodeKind::TextureOperation ? static_cast<AstTextureOperation*>(node)
                                                                       : nullptr;
}
inline AstAssignment* AsAssignment(IAstNode* node) {
    return node && node->NodeKind() == AstNodeKind::Assignment ? static_cast<AstAssignment*>(node) : nullptr;
}
inline AstComment* AsComment(IAstNode* node) {
    return node && node->NodeKind() == AstNodeKind::Comment ? static_cast<AstComment*>(node) : nullptr;
}

} // namespace Kestrov::Graphics::Shader::StructuredIr

namespace Kestrov {
template <>
struct ArenaSkipsDestructor<Graphics::Shader::StructuredIr::AstBlock> : std::true_type {};
template <>
struct ArenaSkipsDestructor<Graphics::Shader::StructuredIr::AstOperand> : std::true_type {};
template <>
struct ArenaSkipsDestructor<Graphics::Shader::StructuredIr::AstOperation> : std::true_type {};
template <>
struct ArenaSkipsDestructor<Graphics::Shader::StructuredIr::AstTextureOperation> : std::true_type {};
template <>
struct ArenaSkipsDestructor<Graphics::Shader::StructuredIr::AstAssignment> : std::true_type {};
template <>
struct ArenaSkipsDestructor<Graphics::Shader::StructuredIr::AstComment> : std::true_type {};
} // namespace Kestrov
