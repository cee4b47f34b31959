/*
 * Keeps a tree of blocks, operations and assignments together with a record of which nodes read
 * and write its local variables. Blocks chain their children through a list entry embedded in the
 * child, so a node sits in one block at a time and linking allocates nothing. Constructors and the
 * setters for conditions and sources go through AstHelper, which updates the sets held by the
 * operand. Those sets are created on the first link; until then an operand reports a shared empty
 * set.
 */
#include "Shader/StructuredIr/AstNodes.h"

#include <bit>
#include <string>

#include "Common/Failures.h"
#include "Shader/StructuredIr/AstHelper.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

namespace IR = IntermediateRepresentation;
using IR::Instruction;
using IR::OperandType;
using Translation::AggregateType;

const char* AstBlockTypeName(AstBlockType type) {
    switch (type) {
    case AstBlockType::DoWhile: return "DoWhile";
    case AstBlockType::If: return "If";
    case AstBlockType::Else: return "Else";
    case AstBlockType::ElseIf: return "ElseIf";
    case AstBlockType::Main: return "Main";
    case AstBlockType::While: return "While";
    }
    return nullptr;
}

// AstBlock

AstBlock::AstBlock(AstBlockType type, IAstNode* condition) : AstNode(AstNodeKind::Block), BlockType(type) {
    SetCondition(condition);
}

// Drops the old use before adding the new one. In the reverse order, setting the same operand
// again would add nothing and then remove its link.
void AstBlock::SetCondition(IAstNode* condition) {
    AstHelper::RemoveUse(condition_, this);
    AstHelper::AddUse(condition, this);
    condition_ = condition;
}

// Claims a node for this block without placing it; the caller must follow with Link. A node still
// in a block is refused, because reusing its single entry would break that list, so moving one
// takes a Remove first.
AstListNode* AstBlock::Bind(IAstNode* node) {
    if (node == nullptr) throw ArgumentException("Value cannot be null. (Parameter 'node')");
    if (node->Parent() != nullptr) throw ArgumentException("Node already belongs to a block.");
    // Every node class derives from AstNode, which embeds the entry.
    auto* concrete = static_cast<AstNode*>(node);
    AstListNode* entry = &concrete->entry_;
    entry->Previous = nullptr;
    entry->Next = nullptr;
    node->SetParent(this);
    node->SetLLNode(entry);
    return entry;
}

// Makes sure that existing is a child of this block, so its entry can serve as a position in this
// list.
AstListNode* AstBlock::EntryOfChild(IAstNode* existing) const {
    if (existing == nullptr || existing->Parent() != this || existing->LLNode() == nullptr) {
        throw InvalidOperationException("The LinkedList node does not belong to current LinkedList.");
    }
    return existing->LLNode();
}

// Inserts between two neighbours, where null stands for an end of the list. A null before makes
// entry the head, a null after the tail; in an empty block both are null and it becomes both.
void AstBlock::Link(AstListNode* entry, AstListNode* before, AstListNode* after) {
    entry->Previous = before;
    entry->Next = after;
    if (before) before->Next = entry;
    else first_ = entry;
    if (after) after->Previous = entry;
    else last_ = entry;
    count_++;
}

void AstBlock::AddFirst(IAstNode* node) {
    AstListNode* entry = Bind(node);
    Link(entry, nullptr, first_);
}

void AstBlock::AddLast(IAstNode* node) {
    AstListNode* entry = Bind(node);
    Link(entry, last_, nullptr);
}

void AstBlock::AddBefore(IAstNode* existing, IAstNode* node) {
    // Checked before Bind, so a wrong existing throws while node is still unattached.
    AstListNode* at = EntryOfChild(existing);
    AstListNode* entry = Bind(node);
    Link(entry, at->Previous, at);
}

void AstBlock::AddAfter(IAstNode* existing, IAstNode* node) {
    AstListNode* at = EntryOfChild(existing);
    AstListNode* entry = Bind(node);
    Link(entry, at, at->Next);
}

// Unhooks node and clears its links and parent, so it can be added again. Its uses and definitions
// stay recorded on the operands.
void AstBlock::Remove(IAstNode* node) {
    AstListNode* entry = EntryOfChild(node);
    if (entry->Previous) entry->Previous->Next = entry->Next;
    else first_ = entry->Next;
    if (entry->Next) entry->Next->Previous = entry->Previous;
    else last_ = entry->Previous;
    entry->Previous = nullptr;
    entry->Next = nullptr;
    count_--;
    node->SetParent(nullptr);
    node->SetLLNode(nullptr);
}

// Turns the condition c into c && node. The new operation first registers as a user of both;
// SetCondition then takes this block off c, so a local c that listed the block now lists the
// operation.
void AstBlock::AndCondition(Arena& arena, IAstNode* node) {
    auto* combined = arena.New<AstOperation>(Instruction::LogicalAnd, std::initializer_list<IAstNode*>{condition_, node});
    SetCondition(combined);
}

// Works like AndCondition, with the old condition kept on the left.
void AstBlock::OrCondition(Arena& arena, IAstNode* node) {
    auto* combined = arena.New<AstOperation>(Instruction::LogicalOr, std::initializer_list<IAstNode*>{condition_, node});
    SetCondition(combined);
}

// AstOperand

AstOperand::AstOperand(std::allocator_arg_t, const allocator_type& allocator)
    : AstOperand(std::allocator_arg, allocator, OperandType::Argument, 0) {}

AstOperand::AstOperand(std::allocator_arg_t, const allocator_type& allocator,
                       const IntermediateRepresentation::Operand& operand)
    : AstOperand(std::allocator_arg, allocator, operand.Type, operand.Value) {}

AstOperand::AstOperand(std::allocator_arg_t, const allocator_type& allocator, OperandType kind, int32_t value)
    : AstNode(AstNodeKind::Operand), Kind(kind), Value(value), resource_(allocator.resource()) {}

AstOperand::~AstOperand() {
    // The links were allocated from resource_, so they must be returned there.
    if (links_ != nullptr) allocator_type(resource_).delete_object(links_);
}

// The sets of an operand that has none.
static const InsertionOrderedSet<IAstNode>& NoNodes() {
    // Shared by operands without links, so reading their sets creates nothing. It must stay empty,
    // hence the const reference.
    static const InsertionOrderedSet<IAstNode> none;
    return none;
}

// A reference taken while the operand has no links stays on the shared empty set, so fetch it
// again after adding one.
const InsertionOrderedSet<IAstNode>& AstOperand::DefiningNodes() const {
    return links_ != nullptr ? links_->Defining : NoNodes();
}

const InsertionOrderedSet<IAstNode>& AstOperand::UsingNodes() const {
    return links_ != nullptr ? links_->Using : NoNodes();
}

// Creates the sets on demand, so operands that are not tracked, such as arguments, carry none.
AstOperand::Links& AstOperand::MakeLinks() {
    if (links_ == nullptr) links_ = allocator_type(resource_).new_object<Links>(allocator_type(resource_));
    return *links_;
}

// AstOperation

AstOperation::AstOperation(std::allocator_arg_t, const allocator_type& allocator, IR::Instruction inst,
                           IR::StorageKind storageKind, bool forcePrecise, Sources sources, int inputsCount)
    : AstOperation(allocator, AstNodeKind::Operation, inst, storageKind, forcePrecise, sources, inputsCount) {}

// Treats the whole list as inputs; an operation with outputs needs the constructor that takes
// inputsCount.
AstOperation::AstOperation(std::allocator_arg_t, const allocator_type& allocator, IR::Instruction inst,
                           std::initializer_list<IAstNode*> sources)
    : AstOperation(allocator, AstNodeKind::Operation, inst, IR::StorageKind::None, false,
                   Sources(sources.begin(), sources.size()), static_cast<int>(sources.size())) {}

AstOperation::AstOperation(const allocator_type& allocator, AstNodeKind kind, IR::Instruction inst,
                           IR::StorageKind storageKind, bool forcePrecise, Sources sources, int inputsCount)
    : AstNode(kind), Instruction(inst), StorageKind(storageKind), ForcePrecise(forcePrecise),
      sources_(sources.begin(), sources.end(), allocator) {
    // Sources before inputsCount are read, the rest are written: with 3 sources and inputsCount 2,
    // this node becomes a user of sources 0 and 1 and a definer of source 2.
    for (std::size_t i = 0; i < sources_.size(); i++) {
        if (static_cast<int>(i) < inputsCount) AstHelper::AddUse(sources_[i], this);
        else AstHelper::AddDef(sources_[i], this);
    }
}

void AstOperation::CheckIndex(int index) const {
    if (index < 0 || index >= SourcesCount()) throw IndexOutOfRangeException();
}

IAstNode* AstOperation::GetSource(int index) const {
    CheckIndex(index);
    return sources_[static_cast<std::size_t>(index)];
}

void AstOperation::SetSource(int index, IAstNode* source) {
    // Throws before a link is touched, so a bad index leaves the sets as they were.
    CheckIndex(index);
    AstHelper::RemoveUse(sources_[static_cast<std::size_t>(index)], this);
    AstHelper::AddUse(source, this);
    sources_[static_cast<std::size_t>(index)] = source;
}

AggregateType AstOperation::GetVectorType(AggregateType type) const {
    // Index serves as a component mask here, and its set bits give the vector length: 0b0111 has
    // three and gives Vector3. One bit or none leaves the type as it is. popcount takes unsigned
    // types, hence the cast.
    switch (std::popcount(static_cast<uint32_t>(Index))) {
    case 2: return type | AggregateType::Vector2;
    case 3: return type | AggregateType::Vector3;
    case 4: return type | AggregateType::Vector4;
    default: return type;
    }
}

// AstTextureOperation

AstTextureOperation::AstTextureOperation(std::allocator_arg_t, const allocator_type& allocator, IR::Instruction inst,
                                         SamplerType type, TextureFormat format,
                                         IntermediateRepresentation::TextureFlags flags, int set, int binding,
                                         int samplerSet, int samplerBinding, int index, Sources sources)
    : AstOperation(allocator, AstNodeKind::TextureOperation, inst, IR::StorageKind::None, false, sources,
                   static_cast<int>(sources.size())),
      Type(type), Format(format), Flags(flags), Set(set), Binding(binding), SamplerSet(samplerSet),
      SamplerBinding(samplerBinding) {
    // Index belongs to the base class, so it cannot stand in the initializer list.
    Index = index;
}

// AstAssignment

AstAssignment::AstAssignment(IAstNode* destination, IAstNode* source)
    : AstNode(AstNodeKind::Assignment), Destination(destination) {
    // Source and destination are linked separately: for x = x on one local operand, this
    // assignment ends up in both its user and its definer set.
    SetSource(source);
    AstHelper::AddDef(destination, this);
}

void AstAssignment::SetSource(IAstNode* source) {
    AstHelper::RemoveUse(source_, this);
    AstHelper::AddUse(source, this);
    source_ = source;
}

// AstHelper

static AstOperand* LocalOperand(IAstNode* node) {
    // Other nodes and other operand kinds come back as null, which is how the three link methods
    // below skip them.
    AstOperand* operand = AsOperand(node);
    return operand && operand->Kind == OperandType::LocalVariable ? operand : nullptr;
}

void AstHelper::AddUse(IAstNode* node, IAstNode* user) {
    if (AstOperand* operand = LocalOperand(node)) operand->MakeLinks().Using.Add(user);
}

void AstHelper::AddDef(IAstNode* node, IAstNode* definer) {
    if (AstOperand* operand = LocalOperand(node)) operand->MakeLinks().Defining.Add(definer);
}

void AstHelper::RemoveUse(IAstNode* node, IAstNode* user) {
    // Reads links_ directly, since MakeLinks would create sets just to remove nothing.
    if (AstOperand* operand = LocalOperand(node); operand != nullptr && operand->links_ != nullptr) {
        operand->links_->Using.Remove(user);
    }
}

// Wraps without simplifying: inverting a LogicalNot puts a second one around it.
AstOperation* AstHelper::InverseCond(Arena& arena, IAstNode* node) {
    return arena.New<AstOperation>(Instruction::LogicalNot, std::initializer_list<IAstNode*>{node});
}

// Gives null for a null node, for one outside a block and at the end of the list. Remove clears
// the entry, so a walk that removes nodes must take the successor first.
IAstNode* AstHelper::Next(const IAstNode* node) {
    const AstListNode* entry = node ? node->LLNode() : nullptr;
    return entry && entry->Next ? entry->Next->Value : nullptr;
}

IAstNode* AstHelper::Previous(const IAstNode* node) {
    const AstListNode* entry = node ? node->LLNode() : nullptr;
    return entry && entry->Previous ? entry->Previous->Value : nullptr;
}

} // namespace Kestrov::Graphics::Shader::StructuredIr
