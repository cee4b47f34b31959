#pragma once
// GLSL expression text, assembled from literal pieces and from the finished texts of nested
// expressions, which it refers to instead of copying them. An expression N levels deep is so built
// in time and memory linear in its length (copying each level's text into the next would take
// quadratic time), and it is written out by an explicit walk, not by recursion.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrov::Graphics::Shader::CodeGen::Glsl {

class Text;

// A finished text that other texts refer to. Whoever hands out references keeps the node alive
// until every text that refers to it has been written out.
struct TextNode;

class Text {
public:
    Text() = default;
    Text(std::string literal);
    Text(std::string_view literal) : Text(std::string(literal)) {}
    Text(const char* literal) : Text(std::string(literal)) {}

    // A text that stands for a finished node.
    static Text Reference(const TextNode* node);

    Text& operator+=(std::string_view literal);
    Text& operator+=(const char* literal) { return *this += std::string_view(literal); }
    Text& operator+=(const std::string& literal) { return *this += std::string_view(literal); }
    // Takes over the other text's pieces: its literals are copied, its references shared.
    Text& operator+=(const Text& other);
    Text& operator+=(Text&& other);

    bool Empty() const { return length_ == 0; }
    std::size_t Length() const { return length_; }

    // Writes the whole text, references resolved, at the end of out.
    void AppendTo(std::string& out) const;
    std::string ToString() const;

private:
    struct Piece {
        std::string Literal;
        const TextNode* Node = nullptr; // when set, the piece is that node's text
    };
    std::vector<Piece> pieces_;
    std::size_t length_ = 0;

    friend struct TextNode;
};

struct TextNode {
    explicit TextNode(Text content) : Content(std::move(content)) {}
    Text Content;
};

Text operator+(const Text& a, const Text& b);
Text operator+(Text&& a, const Text& b);
Text operator+(const Text& a, std::string_view b);
Text operator+(Text&& a, std::string_view b);
Text operator+(const Text& a, const char* b);
Text operator+(Text&& a, const char* b);
Text operator+(const Text& a, const std::string& b);
Text operator+(Text&& a, const std::string& b);
Text operator+(std::string_view a, const Text& b);
Text operator+(const char* a, const Text& b);
Text operator+(const std::string& a, const Text& b);

} // namespace Kestrov::Graphics::Shader::CodeGen::Glsl
