#pragma once
// Recognises the helper functions that compilers generate for fragment shader interlock (the
// get-address helper, the begin and end functions and their last-warp-thread helper) by matching
// each function's instruction dependency tree against fixed pattern trees, and marks them by kind.
#include <cstdint>
#include <deque>
#include <vector>

#include "Shader/Decoders/Block.h"
#include "Shader/Decoders/DecodedProgram.h"
#include "Shader/Instructions/InstName.h"
#include "Shader/Instructions/InstOp.h"
#include "Shader/Instructions/InstViews.h"

namespace Kestrov::Graphics::Shader::Translation {

struct FunctionMatch {
    enum class TreeNodeType : uint8_t { Op = 0, Label = 1 };

    struct TreeNode;

    // A value an instruction reads. With a node: Index 0 is the node's first result, 1 its
    // register result when it also writes a predicate. Without one: -1 for PT and RZ, -(n + 2) for
    // predicate or register n written by nothing earlier in the function.
    struct TreeNodeUse {
        TreeNode* Node = nullptr;
        int Index = 0;
        bool Inverted = false;
    };

    struct TreeNode {
        Decoders::InstOp Op;
        std::vector<TreeNodeUse> Uses;
        TreeNodeType Type = TreeNodeType::Op;
        uint8_t Order = 0;

        // The first predicate destination of a compare.
        int GetPd() const { return Decoders::InstOperands(Op.Encoding).DestPred(); }
    };

    // A function's dependency trees: the nodes (which the roots and uses point into) and the roots
    // in program order.
    struct Tree {
        std::deque<TreeNode> Nodes;
        std::vector<TreeNode*> Roots;
    };

    static void RunPass(Decoders::DecodedProgram& program);

    static Tree BuildTree(const std::vector<Decoders::Block*>& blocks);

    // Loads and atomics whose place relative to the function's loops matters.
    static bool IsOrderDependant(Decoders::InstName name);
};

} // namespace Kestrov::Graphics::Shader::Translation
