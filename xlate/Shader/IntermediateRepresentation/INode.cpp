/*
 * Implements the linking and unlinking of a block's nodes, plus the setter that forwards to the
 * node's real class. Every change to a list first checks the node's owner pointer, then updates
 * the neighbours or the list ends, the owner and the count together.
 */
#include "Shader/IntermediateRepresentation/INode.h"

#include "Common/Failures.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/IntermediateRepresentation/PhiNode.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

// INode has no virtual methods, so the phi flag decides which cast, and thereby which class's
// SetSource, is used.
void INode::SetSource(int index, Operand* source) {
    if (isPhi_) {
        static_cast<PhiNode*>(this)->SetSource(index, source);
    } else {
        static_cast<Operation*>(this)->SetSource(index, source);
    }
}

void NodeList::CheckFree(const INode* node) const {
    if (node == nullptr) throw ArgumentException("The node to add is null.");
    if (node->list_ != nullptr) throw InvalidOperationException("The node already belongs to a list.");
}

void NodeList::CheckMember(const INode* node) const {
    if (node == nullptr || node->list_ != this) throw InvalidOperationException("The node does not belong to this list.");
}

// A free node has null links, so only the side that gains a neighbour is written.
INode* NodeList::AddFirst(INode* node) {
    CheckFree(node);
    if (first_ == nullptr) {
        first_ = last_ = node;
    } else {
        node->next_ = first_;
        first_->previous_ = node;
        first_ = node;
    }
    node->list_ = this;
    count_++;
    return node;
}

INode* NodeList::AddLast(INode* node) {
    CheckFree(node);
    if (last_ == nullptr) {
        first_ = last_ = node;
    } else {
        node->previous_ = last_;
        last_->next_ = node;
        last_ = node;
    }
    node->list_ = this;
    count_++;
    return node;
}

// Passing the same node as position and node throws, since a member of the list is not free.
INode* NodeList::AddBefore(INode* position, INode* node) {
    CheckMember(position);
    CheckFree(node);
    // The first node has no previous node to relink, so this case must not reach the code below.
    if (position == first_) return AddFirst(node);
    node->previous_ = position->previous_;
    node->next_ = position;
    position->previous_->next_ = node;
    position->previous_ = node;
    node->list_ = this;
    count_++;
    return node;
}

INode* NodeList::AddAfter(INode* position, INode* node) {
    CheckMember(position);
    CheckFree(node);
    if (position == last_) return AddLast(node);
    node->previous_ = position;
    node->next_ = position->next_;
    position->next_->previous_ = node;
    position->next_ = node;
    node->list_ = this;
    count_++;
    return node;
}

void NodeList::Remove(INode* node) {
    CheckMember(node);
    if (node->previous_ != nullptr) {
        node->previous_->next_ = node->next_;
    } else {
        first_ = node->next_;
    }
    if (node->next_ != nullptr) {
        node->next_->previous_ = node->previous_;
    } else {
        last_ = node->previous_;
    }
    // With links and owner cleared, the node passes CheckFree and can be added to a list again.
    node->previous_ = nullptr;
    node->next_ = nullptr;
    node->list_ = nullptr;
    count_--;
}

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
