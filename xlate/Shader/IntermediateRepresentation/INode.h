#pragma once
// The interface of the nodes of a block (Operation and PhiNode), with the links of the
// intrusive per-block list. The links change only through NodeList.
#include <cstddef>
#include <iterator>

#include "Shader/IntermediateRepresentation/Operand.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

class BasicBlock;
class NodeList;
class Operation;
class PhiNode;

class INode {
public:
    INode(const INode&) = delete;
    INode& operator=(const INode&) = delete;

    // Sit in the inner loop of every pass, so they are chosen by the node's kind and inlined
    // (INodeInline.h) instead of called through a table.
    inline int DestsCount() const;
    inline int SourcesCount() const;
    inline Operand* GetDest(int index) const;
    inline Operand* GetSource(int index) const;
    void SetSource(int index, Operand* source);

    bool IsPhi() const { return isPhi_; }
    inline Operation* AsOperation();
    inline const Operation* AsOperation() const;
    inline PhiNode* AsPhi();
    inline const PhiNode* AsPhi() const;

    // List links: null when the node is in no list.
    INode* NextNode() const { return next_; }
    INode* PreviousNode() const { return previous_; }
    NodeList* OwnerList() const { return list_; }

protected:
    explicit INode(bool isPhi) : isPhi_(isPhi) {}
    // Nodes die with their arena, each as its own type; none is destroyed through an INode.
    ~INode() = default;

private:
    friend class NodeList;
    bool isPhi_;
    INode* previous_ = nullptr;
    INode* next_ = nullptr;
    NodeList* list_ = nullptr;
};

// Intrusive doubly linked list of nodes. A node is in at most one list at a time; adding a node
// that is already in a list, or removing one from a list that does not hold it, is an internal
// failure. Walkers that change the list read the next node before changing it.
class NodeList {
public:
    explicit NodeList(BasicBlock* block) : block_(block) {}
    NodeList(const NodeList&) = delete;
    NodeList& operator=(const NodeList&) = delete;

    BasicBlock* Block() const { return block_; }
    INode* First() const { return first_; }
    INode* Last() const { return last_; }
    int Count() const { return count_; }
    bool Empty() const { return count_ == 0; }

    INode* AddFirst(INode* node);
    INode* AddLast(INode* node);
    INode* AddBefore(INode* position, INode* node);
    INode* AddAfter(INode* position, INode* node);
    void Remove(INode* node);

    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = INode*;
        using difference_type = std::ptrdiff_t;
        using pointer = INode* const*;
        using reference = INode*;

        Iterator() = default;
        explicit Iterator(INode* node) : node_(node) {}
        INode* operator*() const { return node_; }
        Iterator& operator++() {
            node_ = node_->NextNode();
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iterator& other) const { return node_ == other.node_; }

    private:
        INode* node_ = nullptr;
    };
    // Plain iteration: the list must not change while it runs.
    Iterator begin() const { return Iterator(first_); }
    Iterator end() const { return Iterator(nullptr); }

private:
    void CheckFree(const INode* node) const;
    void CheckMember(const INode* node) const;

    BasicBlock* block_;
    INode* first_ = nullptr;
    INode* last_ = nullptr;
    int count_ = 0;
};

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
