#pragma once
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/ResourceManager.h"
namespace Kestrov::Graphics::Shader::Translation::Optimizations {

struct ConstantFolding {
    // Turns an operation whose sources are all known into a copy of its result.
    static void RunPass(ResourceManager& resourceManager, IntermediateRepresentation::Operation* operation);
};

} // namespace Kestrov::Graphics::Shader::Translation::Optimizations
