#pragma once
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

#include "Shader/IntermediateRepresentation/Operation.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

// An operation without destinations or sources that carries a comment into the generated program.
// Its text is kept with its allocator (the arena's, when made in one).
class CommentNode : public Operation {
public:
    CommentNode(std::allocator_arg_t, const allocator_type& allocator, std::string_view comment);
    explicit CommentNode(std::string_view comment) : CommentNode(std::allocator_arg, allocator_type(), comment) {}

    std::pmr::string Comment;
};

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation

namespace Kestrov {
template <>
struct ArenaSkipsDestructor<Graphics::Shader::IntermediateRepresentation::CommentNode> : std::true_type {};
} // namespace Kestrov
