#pragma once
#include "Shader/IntermediateRepresentation/Operation.h"
namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct Simplification {
    static void RunPass(IntermediateRepresentation::Operation* operation);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
