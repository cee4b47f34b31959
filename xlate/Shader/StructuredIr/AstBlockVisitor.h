#pragma once
// Walks a block tree in order, one node per call, and reports entry to and exit from every block
// below the main block. The walk reads the live tree: the consumer may remove the node that was
// just produced from CurrentBlock, but must not remove or move any other node during the walk.
#include <functional>
#include <vector>

#include "Shader/StructuredIr/AstNodes.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

class AstBlockVisitor {
public:
    struct BlockVisitationEventArgs {
        AstBlock* Block;
    };
    using Handler = std::function<void(AstBlockVisitor& sender, const BlockVisitationEventArgs& args)>;

    explicit AstBlockVisitor(AstBlock* mainBlock) : CurrentBlock(mainBlock) {}

    AstBlock* CurrentBlock;

    void OnBlockEntered(Handler handler) { blockEntered_.push_back(std::move(handler)); }
    void OnBlockLeft(Handler handler) { blockLeft_.push_back(std::move(handler)); }

    // The next statement that is not a block, or null when the walk is over.
    IAstNode* Next();

    // The lazy sequence of Next() for range-for loops.
    class Sequence {
    public:
        class Iterator {
        public:
            Iterator(AstBlockVisitor* visitor, IAstNode* node) : visitor_(visitor), node_(node) {}
            IAstNode* operator*() const { return node_; }
            Iterator& operator++() {
                node_ = visitor_->Next();
                return *this;
            }
            bool operator==(const Iterator& other) const { return node_ == other.node_; }

        private:
            AstBlockVisitor* visitor_;
            IAstNode* node_;
        };
        explicit Sequence(AstBlockVisitor* visitor) : visitor_(visitor) {}
        Iterator begin() { return Iterator(visitor_, visitor_->Next()); }
        Iterator end() { return Iterator(visitor_, nullptr); }

    private:
        AstBlockVisitor* visitor_;
    };
    Sequence Visit() { return Sequence(this); }

private:
    void Raise(const std::vector<Handler>& handlers, AstBlock* block);

    std::vector<Handler> blockEntered_;
    std::vector<Handler> blockLeft_;
    bool started_ = false;
    bool finished_ = false;
    IAstNode* pending_ = nullptr; // the successor of the last produced node, taken before producing it
};

} // namespace Kestrov::Graphics::Shader::StructuredIr
