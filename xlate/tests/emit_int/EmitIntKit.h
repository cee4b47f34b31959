#pragma once
// Runs one instruction word through its emitter and shows the result two ways: the IR text of
// the operation list, and the values that the list computes from given registers, flags and
// constant-buffer words (a straight-line evaluator that also knows the float conversions these
// emitters use).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "Common/Arena.h"
#include "Shader/Decoders/Register.h"
#include "Shader/Translation/EmitterContext.h"
#include "common/Asm.h"

namespace Kestrov::EmitInt {

namespace Tr = Graphics::Shader::Translation;
using Graphics::Shader::Decoders::Register;
using Graphics::Shader::Decoders::RegisterType;
using Test::Asm;

inline Register R(int index) { return Register(index, RegisterType::Gpr); }
inline Register P(int index) { return Register(index, RegisterType::Predicate); }
inline Register CC(int index) { return Register(index, RegisterType::Flag); }

// One emitter context with the decoded op set; the emitter is called by Emit.
struct Emission {
    Arena arena;
    Tr::EmitterContext context{arena};

    // Decodes word (at address) through the opcode table and calls its emitter.
    void Emit(std::uint64_t word, std::uint64_t address = 0);
    std::string Text() const;
};

// The IR text of one instruction word.
std::string EmitText(std::uint64_t word);
// The failure ("Kind: message") of emitting one word, or "" when it emits.
std::string FailureOf(std::uint64_t word);

// Machine state that the evaluator reads and writes. Registers not set read as 0; a predicate or
// flag is an IR boolean (0 or -1).
struct State {
    std::map<int, std::uint32_t> Gpr;
    std::map<int, std::uint32_t> Pred;
    std::map<int, std::uint32_t> Flag;
    std::map<std::pair<int, int>, std::uint32_t> Cbuf;

    void SetFlags(bool z, bool n, bool c, bool v) {
        Flag[0] = z ? ~0u : 0u;
        Flag[1] = n ? ~0u : 0u;
        Flag[2] = c ? ~0u : 0u;
        Flag[3] = v ? ~0u : 0u;
    }
    bool FlagSet(int index) const {
        auto it = Flag.find(index);
        return it != Flag.end() && it->second != 0;
    }
    std::uint32_t R(int index) const {
        auto it = Gpr.find(index);
        return it == Gpr.end() ? 0u : it->second;
    }
};

// Runs the operation list of context on state (straight-line code only: a branch fails).
void Run(const Tr::EmitterContext& context, State& state);

// Emits word and runs it on state.
void EmitAndRun(std::uint64_t word, State& state);

} // namespace Kestrov::EmitInt
