/*
 * Builds and edits operations while keeping the links between operations and operands in step.
 * Storing a source records a use in that operand, and storing a destination makes this operation
 * its definition; replacing or removing one undoes the link first. Sources and destinations live
 * in growable arrays from the allocator's memory resource, and null entries are allowed in both.
 * The texture and comment nodes build on the same constructors and then set their kind, which the
 * checked downcasts depend on.
 */
#include "Shader/IntermediateRepresentation/Operation.h"

#include <algorithm>
#include <string>

#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/CommentNode.h"
#include "Shader/IntermediateRepresentation/TextureOperation.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

// The other constructors delegate to this one, so source uses are recorded in one place; the
// instruction 0 set here is a placeholder that they overwrite. A source listed twice gets two
// uses.
Operation::Operation(std::allocator_arg_t, const allocator_type& allocator, Operands sources)
    : INode(false), Inst(IntermediateRepresentation::Instruction(0)), memory_(allocator.resource()) {
    Reserve(sources_, sources.size());
    for (Operand* source : sources) {
        sources_.Items[sources_.Size++] = source;
        if (source != nullptr) source->AddUse(this);
    }
}

Operation::Operation(std::allocator_arg_t, const allocator_type& allocator,
                     IntermediateRepresentation::Instruction inst, Operand* dest, Operands sources)
    : Operation(std::allocator_arg, allocator, sources) {
    Inst = inst;
    // A null dest leaves the destination list empty, whereas a null inside a list of destinations
    // keeps its slot.
    if (dest != nullptr) {
        Append(dests_, dest);
        dest->SetDefinition(this);
    }
}

Operation::Operation(std::allocator_arg_t, const allocator_type& allocator,
                     IntermediateRepresentation::Instruction inst, int index, Operands dests, Operands sources)
    : Operation(std::allocator_arg, allocator, sources) {
    Inst = inst;
    Index = index;
    Reserve(dests_, dests.size());
    for (Operand* dest : dests) {
        dests_.Items[dests_.Size++] = dest;
        if (dest != nullptr) dest->SetDefinition(this);
    }
}

// Releases the arrays only. Uses and definitions that operands hold for this operation are left as
// they are.
Operation::~Operation() {
    Free(dests_);
    Free(sources_);
}

void Operation::Reserve(OperandArray& array, std::size_t capacity) {
    if (capacity <= array.Capacity) return;
    // Size and Capacity are 32-bit, so a larger request would be cut off by the cast below.
    if (capacity > UINT32_MAX) throw InvalidOperationException("An operation cannot have this many operands.");
    auto* items = static_cast<Operand**>(memory_->allocate(capacity * sizeof(Operand*), alignof(Operand*)));
    // The copy has to come before Free, which releases the old items. Free leaves Size alone, so
    // the array still has its old length after the move.
    std::copy(array.Items, array.Items + array.Size, items);
    Free(array);
    array.Items = items;
    array.Capacity = static_cast<uint32_t>(capacity);
}

void Operation::Append(OperandArray& array, Operand* operand) {
    // Grows from 0 or 1 to 4, then to 8, 16 and so on, so repeated appends rarely reallocate.
    if (array.Size == array.Capacity) Reserve(array, std::max<std::size_t>(4, std::size_t{array.Capacity} * 2));
    array.Items[array.Size++] = operand;
}

void Operation::Free(OperandArray& array) {
    // Items may point at the inlineDest_ member, which did not come from memory_ and must not be
    // returned to it.
    if (array.Items != nullptr && array.Items != &inlineDest_) {
        memory_->deallocate(array.Items, std::size_t{array.Capacity} * sizeof(Operand*), alignof(Operand*));
    }
    array.Items = nullptr;
    array.Capacity = 0;
}

void Operation::ThrowSourceIndex(int index) const {
    throw IndexOutOfRangeException("Source index " + std::to_string(index) + " is out of range (" +
                                   std::to_string(SourcesCount()) + " sources).");
}

void Operation::ThrowDestIndex(int index) const {
    throw IndexOutOfRangeException("Destination index " + std::to_string(index) + " is out of range (" +
                                   std::to_string(DestsCount()) + " destinations).");
}

void Operation::SetSource(int index, Operand* source) {
    CheckSourceIndex(index);
    Operand*& slot = sources_.Items[index];
    // One use is taken away per slot, so an operand that also stands in another slot keeps this
    // operation among its users.
    if (slot != nullptr) slot->RemoveUse(this);
    if (source != nullptr) source->AddUse(this);
    slot = source;
}

void Operation::SetDest(Operand* dest) {
    // The old destinations stop naming this operation as their definition, so a stale link
    // cannot outlive the write it described.
    for (Operand* old : Dests()) {
        if (old != nullptr) old->ClearDefinition(this);
    }
    dests_.Size = 0;
    if (dest != nullptr) {
        Append(dests_, dest);
        dest->SetDefinition(this);
    }
}

void Operation::SetDest(int index, Operand* dest) {
    CheckDestIndex(index);
    Operand*& slot = dests_.Items[index];
    // Clearing comes before setting: if dest is already in the slot, the reverse order would wipe
    // the definition just made. ClearDefinition leaves the operand alone when another node has
    // since become its definition.
    if (slot != nullptr) slot->ClearDefinition(this);
    slot = dest;
    if (dest != nullptr) dest->SetDefinition(this);
}

void Operation::InsertSource(int index, Operand* source) {
    if (index < 0 || index > SourcesCount()) {
        throw IndexOutOfRangeException("Source insert index " + std::to_string(index) + " is out of range (" +
                                       std::to_string(SourcesCount()) + " sources).");
    }
    if (source != nullptr) source->AddUse(this);
    // The appended null only makes room. Inserting x at 1 into [a, b, c] gives [a, b, c, null],
    // then [a, b, b, c] after the shift, then [a, x, b, c]. Copying backward keeps c from being
    // overwritten before it has moved. An index equal to the count appends.
    Append(sources_, nullptr);
    std::copy_backward(sources_.Items + index, sources_.Items + sources_.Size - 1, sources_.Items + sources_.Size);
    sources_.Items[index] = source;
}

void Operation::RemoveSource(int index) {
    CheckSourceIndex(index);
    Operand* old = sources_.Items[index];
    if (old != nullptr) old->RemoveUse(this);
    std::copy(sources_.Items + index + 1, sources_.Items + sources_.Size, sources_.Items + index);
    sources_.Size--;
}

void Operation::AppendDests(Operands dests) {
    Reserve(dests_, std::size_t{dests_.Size} + dests.size());
    for (Operand* dest : dests) {
        dests_.Items[dests_.Size++] = dest;
        if (dest != nullptr) dest->SetDefinition(this);
    }
}

void Operation::AppendSources(Operands sources) {
    Reserve(sources_, std::size_t{sources_.Size} + sources.size());
    for (Operand* source : sources) {
        sources_.Items[sources_.Size++] = source;
        if (source != nullptr) source->AddUse(this);
    }
}

// Rewrites the operation in place as one with a single source. Destinations and their definition
// links stay, so readers of the result need no change. The new source may be one of the old ones:
// its uses are removed first and one is added again.
void Operation::TurnInto(IntermediateRepresentation::Instruction inst, Operand* source) {
    for (Operand* old : Sources()) {
        if (old != nullptr) old->RemoveUse(this);
    }
    sources_.Size = 0;
    Append(sources_, source);
    if (source != nullptr) source->AddUse(this);
    Inst = inst;
}

void Operation::TurnDoubleIntoFloat() {
    using I = IntermediateRepresentation::Instruction;
    // The upper 16 bits hold the flags. An exact match is required, so Add with FP64 becomes Add
    // with FP32; the conversions below carry their type in the instruction itself and are mapped
    // one by one.
    int flags = static_cast<int>(Inst) & static_cast<int>(0xFFFF0000u);
    if (flags == static_cast<int>(I::FP64)) {
        Inst = BaseInstruction(Inst) | I::FP32;
        return;
    }
    switch (Inst) {
    // Once doubles are floats, a conversion between the two has nothing left to convert and just
    // copies its source.
    case I::ConvertFP32ToFP64:
    case I::ConvertFP64ToFP32: Inst = I::Copy; break;
    case I::ConvertFP64ToS32: Inst = I::ConvertFP32ToS32; break;
    case I::ConvertFP64ToU32: Inst = I::ConvertFP32ToU32; break;
    case I::ConvertS32ToFP64: Inst = I::ConvertS32ToFP32; break;
    case I::ConvertU32ToFP64: Inst = I::ConvertU32ToFP32; break;
    default: break;
    }
}

TextureOperation* Operation::AsTexture() { return IsTexture() ? static_cast<TextureOperation*>(this) : nullptr; }
const TextureOperation* Operation::AsTexture() const {
    return IsTexture() ? static_cast<const TextureOperation*>(this) : nullptr;
}
CommentNode* Operation::AsComment() { return IsComment() ? static_cast<CommentNode*>(this) : nullptr; }
const CommentNode* Operation::AsComment() const {
    return IsComment() ? static_cast<const CommentNode*>(this) : nullptr;
}

CommentNode::CommentNode(std::allocator_arg_t, const allocator_type& allocator, std::string_view comment)
    : Operation(std::allocator_arg, allocator, Operands()), Comment(comment, allocator) {
    Inst = IntermediateRepresentation::Instruction::Comment;
    SetKind(Kind::Comment);
}

TextureOperation::TextureOperation(std::allocator_arg_t, const allocator_type& allocator,
                                   IntermediateRepresentation::Instruction inst, SamplerType type,
                                   TextureFormat format, TextureFlags flags, SetBindingPair setAndBinding,
                                   int index, Operands dests, Operands sources)
    : Operation(std::allocator_arg, allocator, inst, index, dests, sources), Type(type), Format(format), Flags(flags),
      Set(setAndBinding.SetIndex), Binding(setAndBinding.Binding) {
    // Set after the base constructor has run; AsTexture returns null for a node without this kind.
    SetKind(Kind::Texture);
}

void TextureOperation::TurnIntoArray(SetBindingPair setAndBinding) {
    // The sources are not touched here, unlike in SetBinding, which also removes source 0.
    Flags &= ~TextureFlags::Bindless;
    Set = setAndBinding.SetIndex;
    Binding = setAndBinding.Binding;
}

void TextureOperation::TurnIntoArray(SetBindingPair setAndBinding, SetBindingPair samplerSetAndBinding) {
    TurnIntoArray(setAndBinding);
    SamplerSet = samplerSetAndBinding.SetIndex;
    SamplerBinding = samplerSetAndBinding.Binding;
}

void TextureOperation::SetBinding(SetBindingPair setAndBinding) {
    // Source 0 is removed only while the Bindless flag is set, and the flag is cleared with it. A
    // second call therefore changes just the set and binding and does not drop another source.
    if (HasFlag(Flags, TextureFlags::Bindless)) {
        Flags &= ~TextureFlags::Bindless;
        RemoveSource(0);
    }
    Set = setAndBinding.SetIndex;
    Binding = setAndBinding.Binding;
}

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
