#pragma once
// Which registers a subroutine reads before writing (its in-arguments) and which it writes (its
// out-arguments); the argument copies at its entry and returns; and the call rewrites that pass
// those registers.
#include <cstdint>
#include <span>
#include <vector>

#include "Common/Arena.h"
#include "Shader/Decoders/Register.h"
#include "Shader/Translation/ControlFlowGraph.h"

namespace Kestrov::Graphics::Shader::Translation {

struct RegisterUsage {
    // A set of registers: R0-R255 in words 0-3, predicates in word 4, condition flags in word 5.
    struct RegisterMask {
        uint64_t GprMask0 = 0;
        uint64_t GprMask1 = 0;
        uint64_t GprMask2 = 0;
        uint64_t GprMask3 = 0;
        uint64_t PredMask = 0;
        uint64_t FlagMask = 0;

        static RegisterMask All();
        uint64_t GetMask(int index) const;
        friend RegisterMask operator&(const RegisterMask& a, const RegisterMask& b);
        friend RegisterMask operator|(const RegisterMask& a, const RegisterMask& b);
        friend RegisterMask operator~(const RegisterMask& a);
        friend bool operator==(const RegisterMask&, const RegisterMask&) = default;
        int GetHashCode() const;
    };

    struct FunctionRegisterUsage {
        std::vector<Decoders::Register> InArguments;
        std::vector<Decoders::Register> OutArguments;
    };

    // The mask with just reg set (empty for an unknown register type); R256 and above fail.
    static RegisterMask GetMask(Decoders::Register reg);
    // Register type and first index of mask word 0-5.
    static void GetRegTypeAndBaseIndex(int word, Decoders::RegisterType& type, int& baseIndex);

    // Computes a subroutine's usage and inserts its argument copies (operands made in arena).
    static FunctionRegisterUsage RunPass(Arena& arena, const ControlFlowGraph& cfg);

    // Rewrites every Call in blocks to pass the callee's in-argument registers as sources and
    // take its out-argument registers as destinations (after an empty slot for the return
    // value). Calls that already carry arguments are left alone.
    static void FixupCalls(Arena& arena, std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                           std::span<const FunctionRegisterUsage> frus);

    // The whole step for one program, callees first: each function's calls are fixed up before
    // its own usage is computed, so registers that an inner callee reads or writes pass through
    // every function in between. Entry i of the result is function i's usage (empty for
    // function 0, the entry, which nobody calls). Recursive calls, and calls to the entry or to
    // a function that does not exist, fail.
    static std::vector<FunctionRegisterUsage> RunPassAndFixupCalls(Arena& arena,
                                                                   std::span<const ControlFlowGraph* const> cfgs);
};

} // namespace Kestrov::Graphics::Shader::Translation
