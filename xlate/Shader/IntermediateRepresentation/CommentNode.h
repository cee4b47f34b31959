#pragma once
#include <string>

#include "Shader/IntermediateRepresentation/Operation.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

// An operation without destinations or sources that carries a comment into the generated program.
class CommentNode : public Operation {
public:
    explicit CommentNode(std::string comment);

    std::string Comment;
};

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
