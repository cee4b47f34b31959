/*
 * Turns the nested block tree into a flat walk that can be resumed: Next picks up where the last
 * call stopped, descends into blocks as it meets them and climbs out of finished ones through
 * their parents. The position lives in CurrentBlock and pending_, so a visitor serves one walk.
 * Entry and exit handlers run inside Next, between the statements it returns.
 */
#include "Shader/StructuredIr/AstBlockVisitor.h"

#include "Shader/StructuredIr/AstHelper.h"

namespace Kestrov::Graphics::Shader::StructuredIr {

void AstBlockVisitor::Raise(const std::vector<Handler>& handlers, AstBlock* block) {
    BlockVisitationEventArgs args{block};
    for (const Handler& handler : handlers) handler(*this, args);
}

IAstNode* AstBlockVisitor::Next() {
    if (finished_) return nullptr;
    IAstNode* node;
    bool resuming = started_;
    if (!started_) {
        started_ = true;
        node = CurrentBlock->First();
    } else {
        node = pending_;
    }
    for (;;) {
        // On resuming, a null node means that the block has ended, not the walk, so the exit loop
        // below must run before the test for the end.
        if (!resuming) {
            if (node == nullptr) break;
            while (AstBlock* block = AsBlock(node)) {
                CurrentBlock = block;
                node = block->First();
                Raise(blockEntered_, CurrentBlock);
                if (node == nullptr) break;
            }
            if (node != nullptr) {
                pending_ = AstHelper::Next(node);
                return node;
            }
        }
        resuming = false;
        // Leave every block that has been walked to its end.
        while (node == nullptr && CurrentBlock->BlockType != AstBlockType::Main) {
            Raise(blockLeft_, CurrentBlock);
            node = AstHelper::Next(CurrentBlock);
            CurrentBlock = CurrentBlock->Parent();
        }
    }
    finished_ = true;
    pending_ = nullptr;
    return nullptr;
}

} // namespace Kestrov::Graphics::Shader::StructuredIr
