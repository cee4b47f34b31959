/*
 * Holds one function's blocks, name and signature counts. The constructor moves the vector and the
 * name in and checks nothing. The blocks are raw pointers that are not deleted here, so they must
 * outlive their use through this object.
 */
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "Shader/IntermediateRepresentation/BasicBlock.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

// One IR function; Blocks[0] is the entry block and Blocks[i]->Index is i.
class Function {
public:
    Function(std::vector<BasicBlock*> blocks, std::string name, bool returnsValue, int inArgumentsCount,
             int outArgumentsCount)
        : Blocks(std::move(blocks)), Name(std::move(name)), ReturnsValue(returnsValue),
          InArgumentsCount(inArgumentsCount), OutArgumentsCount(outArgumentsCount) {}

    std::vector<BasicBlock*> Blocks;
    std::string Name;
    bool ReturnsValue;
    int InArgumentsCount;
    int OutArgumentsCount;
};

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
