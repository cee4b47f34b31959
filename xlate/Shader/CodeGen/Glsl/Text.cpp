/*
 * Builds shader text as a list of pieces, each an owned literal or a pointer to a finished node.
 * The append operators keep length_ in step with the pieces, so AppendTo can reserve the output
 * once before it walks them. The free operators all end in those appends, and the overloads taking
 * a temporary reuse its piece list.
 */
#include "Shader/CodeGen/Glsl/Text.h"

#include <utility>

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

Text::Text(std::string literal) {
    if (literal.empty()) return;
    // Read before the move, which leaves the string's size unspecified.
    length_ = literal.size();
    pieces_.push_back(Piece{std::move(literal), nullptr});
}

Text Text::Reference(const TextNode* node) {
    Text text;
    if (node == nullptr || node->Content.Empty()) return text;
    // The length is taken now but the content is read when the text is written out, so the node
    // must not change in between.
    text.length_ = node->Content.Length();
    text.pieces_.push_back(Piece{std::string(), node});
    return text;
}

Text& Text::operator+=(std::string_view literal) {
    if (literal.empty()) return *this;
    // Neighbouring literals merge: "a" then "b" gives one piece "ab". A node piece cannot be grown
    // this way, because AppendTo ignores its Literal.
    if (!pieces_.empty() && pieces_.back().Node == nullptr) {
        pieces_.back().Literal += literal;
    } else {
        pieces_.push_back(Piece{std::string(literal), nullptr});
    }
    length_ += literal.size();
    return *this;
}

Text& Text::operator+=(const Text& other) {
    // Pushing onto pieces_ while iterating over the same vector would invalidate the loop's
    // iterators, so a self-append works from a copy.
    if (&other == this) {
        Text copy = other;
        return *this += std::move(copy);
    }
    for (const Piece& piece : other.pieces_) {
        if (piece.Node != nullptr) {
            pieces_.push_back(piece);
            length_ += piece.Node->Content.Length();
        } else {
            *this += std::string_view(piece.Literal);
        }
    }
    return *this;
}

Text& Text::operator+=(Text&& other) {
    // The list can be taken over whole when nothing precedes it; otherwise the pieces must go
    // behind the existing ones.
    if (pieces_.empty()) {
        pieces_ = std::move(other.pieces_);
        length_ = other.length_;
        other.pieces_.clear();
        other.length_ = 0;
        return *this;
    }
    return *this += static_cast<const Text&>(other);
}

void Text::AppendTo(std::string& out) const {
    out.reserve(out.size() + length_);
    // The texts being written, each with the index of its next piece.
    struct Frame {
        const Text* Current;
        std::size_t Next;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{this, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.Next == top.Current->pieces_.size()) {
            stack.pop_back();
            continue;
        }
        // Next advances before the push below, which may reallocate the stack and leave top
        // dangling. The piece itself lives in the text, not on the stack.
        const Piece& piece = top.Current->pieces_[top.Next++];
        if (piece.Node != nullptr) {
            stack.push_back(Frame{&piece.Node->Content, 0});
        } else {
            out += piece.Literal;
        }
    }
}

std::string Text::ToString() const {
    std::string out;
    AppendTo(out);
    return out;
}

Text operator+(const Text& a, const Text& b) {
    Text result = a;
    result += b;
    return result;
}
Text operator+(Text&& a, const Text& b) {
    a += b;
    // Moving the left operand out lets a chain of + on temporaries extend one piece list.
    return std::move(a);
}
Text operator+(const Text& a, std::string_view b) {
    Text result = a;
    result += b;
    return result;
}
Text operator+(Text&& a, std::string_view b) {
    a += b;
    return std::move(a);
}
Text operator+(const Text& a, const char* b) { return a + std::string_view(b); }
Text operator+(Text&& a, const char* b) { return std::move(a) + std::string_view(b); }
Text operator+(const Text& a, const std::string& b) { return a + std::string_view(b); }
Text operator+(Text&& a, const std::string& b) { return std::move(a) + std::string_view(b); }
Text operator+(std::string_view a, const Text& b) {
    Text result{a};
    result += b;
    return result;
}
Text operator+(const char* a, const Text& b) { return std::string_view(a) + b; }
Text operator+(const std::string& a, const Text& b) { return std::string_view(a) + b; }

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
