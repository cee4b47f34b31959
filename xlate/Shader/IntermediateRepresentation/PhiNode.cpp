/*
 * Fills and edits a phi's source list while keeping the operand links in step. The constructor
 * makes the phi the definition of its destination; AddSource and SetSource register it as a user
 * of each non-null operand they store. Indexes are checked before an entry is touched, so a bad
 * one throws with no link changed.
 */
#include "Shader/IntermediateRepresentation/PhiNode.h"

#include <string>

#include "Common/Failures.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

PhiNode::PhiNode(std::allocator_arg_t, const allocator_type& allocator, Operand* dest)
    : INode(true), dest_(dest), sources_(allocator) {
    if (dest == nullptr) throw ArgumentException("A phi needs a destination.");
    dest->SetDefinition(this);
}

void PhiNode::ThrowDestIndex() {
    throw ArgumentOutOfRangeException("Specified argument was out of the range of valid values. (Parameter 'index')");
}

void PhiNode::ThrowSourceIndex(int index) const {
    throw ArgumentOutOfRangeException("Phi source index " + std::to_string(index) + " is out of range (" +
                                      std::to_string(SourcesCount()) + " sources). (Parameter 'index')");
}

BasicBlock* PhiNode::GetBlock(int index) const {
    CheckSourceIndex(index);
    return sources_[static_cast<std::size_t>(index)].Block;
}

void PhiNode::SetSource(int index, Operand* source) {
    CheckSourceIndex(index);
    PhiSource& entry = sources_[static_cast<std::size_t>(index)];
    // The entry still names the old operand here; overwriting it first would leave that operand
    // with a use that nothing removes.
    if (entry.Operand != nullptr) entry.Operand->RemoveUse(this);
    if (source != nullptr) source->AddUse(this);
    entry.Operand = source;
}

bool PhiNode::HasSourceBlock(const BasicBlock* block) const {
    for (const PhiSource& source : sources_) {
        if (source.Block == block) return true;
    }
    return false;
}

void PhiNode::AddSource(BasicBlock* block, Operand* operand) {
    // Returning before AddUse matters: the ignored operand must not gain a use without an entry.
    if (HasSourceBlock(block)) return;
    if (operand != nullptr) operand->AddUse(this);
    sources_.push_back(PhiSource{block, operand});
}

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
