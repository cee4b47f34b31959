#pragma once
// Consistency check of one IR function. The pipeline runs it between passes when a translation
// asks for it (TranslationOptions::VerifyIr); tests run it after the passes they exercise:
//
//   std::vector<std::string> problems = VerifyIr(blocks);            // empty when sound
//   EXPECT_EQ(VerifyIrText(blocks), "");
//
// It checks: block Index equals position; each node list's links, owner and count; phis stand
// before all operations and name blocks of the function as their sources' blocks; successors are
// blocks of the function and every block's predecessor list holds each block once per edge into
// it (Next and Branch both count); every local that a node reads has that node in its uses exactly
// as many times as the node reads it, and every node in a local's uses is a node of the function
// that reads it; every local that a node writes names that node as its definition, and a local's
// definition, when set, is a node of the function that writes it (a node that MayBeDetached allows
// may instead be missing from all its sources' use sets). With ssa set it also checks that
// no register operand is left, that each local is written by one node only and that every local
// read has a definition (or is a call's out-argument).
//
// The problems come in a fixed order (blocks, then nodes, then locals in order of first
// appearance), so the same IR always gives the same text.
#include <span>
#include <string>
#include <vector>

#include "Shader/IntermediateRepresentation/BasicBlock.h"
#include "Shader/IntermediateRepresentation/Function.h"

namespace Kestrov::Graphics::Shader::IntermediateRepresentation {

struct IrVerifyOptions {
    bool Ssa = false;
    // Nodes for which this holds may read locals whose use sets no longer name them at all: the
    // optimiser leaves the dead definitions that a removal orphans in their blocks, already
    // detached from their sources, for its next sweep to delete. Null: no such node.
    bool (*MayBeDetached)(const INode* node) = nullptr;
    // The translation's functions, by id (entries may still be null): a Call passes its callee's
    // out-arguments as sources after the in-arguments, and the callee writes them. Without the
    // callee's entry, a local source of a call that has no definition counts as an out-argument.
    std::span<Function* const> Functions = {};
};

std::vector<std::string> VerifyIr(std::span<BasicBlock* const> blocks, IrVerifyOptions options = {});

// Empty string when sound, else the problems one per line (handy in EXPECT_EQ(..., "")).
std::string VerifyIrText(std::span<BasicBlock* const> blocks, IrVerifyOptions options = {});

} // namespace Kestrov::Graphics::Shader::IntermediateRepresentation
