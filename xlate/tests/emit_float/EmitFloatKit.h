#pragma once
// Runs instruction words through their emitters inside a translation of a chosen stage and shows
// the result two ways: the IR text of the operation list, and what the list computes on a small
// machine (registers, predicates, flags, constant-buffer words, memory cells and attributes).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Common/Arena.h"
#include "Shader/IGpuAccessor.h"
#include "Shader/ShaderStage.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/HostApi.h"
#include "Shader/Translation/ImapPixelType.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/TranslatorContext.h"
#include "common/Asm.h"
#include "common/AsmAccessor.h"

namespace Kestrov::EmitFloat {

namespace Tr = Graphics::Shader::Translation;
using Graphics::Shader::ShaderStage;
using Test::Asm;

struct Config {
    ShaderStage Stage = ShaderStage::Compute;
    Tr::HostApi Api = Tr::HostApi::Vulkan;
    Graphics::Shader::GpuGraphicsState State = Graphics::Shader::IGpuAccessor::DefaultGraphicsState();
    std::vector<Tr::ImapPixelType> Imap;
    bool ScaledFormatsAsFloat = true;
    bool InputIndexing = false;
    bool OutputIndexing = false;
    // The next stage's inputs, when known (bit n: user attribute n).
    bool NextUsesKnown = false;
    int NextStageInputAttributes = 0;
    // The stage's own user inputs (bit n: user attribute n).
    int OwnInputAttributes = 0;
    bool VtgAsCompute = false;
};

// An accessor that keeps the pipeline's warnings.
struct LoggingAccessor : Test::AsmAccessor {
    LoggingAccessor() : AsmAccessor({}) {}
    std::vector<std::string> Logs;
    void Log(const std::string& message) override { Logs.push_back(message); }
};

class Emission {
public:
    explicit Emission(const Config& setup = {});

    // Decodes word through the opcode table and calls its emitter.
    void Emit(std::uint64_t word);
    std::string Text() const;
    const std::vector<std::string>& Logs() const { return accessor_.Logs; }
    Tr::EmitterContext& Context() { return *context_; }
    Tr::ResourceManager& Resources() { return *resources_; }

private:
    Arena arena_;
    LoggingAccessor accessor_;
    Tr::TranslatorContext* translator_ = nullptr;
    std::unique_ptr<Tr::ResourceManager> resources_;
    std::unique_ptr<Tr::EmitterContext> context_;
};

// The IR text of one word emitted in a translation of setup.
std::string EmitText(std::uint64_t word, const Config& setup = {});
// The failure ("Kind: message") of emitting one word, or "" when it emits.
std::string FailureOf(std::uint64_t word, const Config& setup = {});

// Machine state read and written by Run. Unset registers, words and cells read as 0; a predicate
// or flag holds an IR boolean (0 or -1).
struct Machine {
    std::map<int, std::uint32_t> Gpr;
    std::map<int, std::uint32_t> Pred;
    std::map<int, std::uint32_t> Flag;
    std::map<std::pair<int, int>, std::uint32_t> Cbuf;
    // Memory and attribute cells by "Kind [index, ...]" (the load or store sources in hex).
    std::map<std::string, std::uint32_t> Cells;
    // One line per load, store, atomic and barrier-like operation, in order.
    std::vector<std::string> Trace;

    std::uint32_t R(int index) const;
    bool P(int index) const;
    bool FlagSet(int index) const;
    void SetF(int index, float value);
    void SetD(int index, double value);
    float F(int index) const;
    double D(int index) const;
};

// Runs the straight-line operation list of context on machine.
void Run(const Tr::EmitterContext& context, Machine& machine);
// Emits word (in a translation of setup) and runs it.
void EmitAndRun(std::uint64_t word, Machine& machine, const Config& setup = {});

// Float and double bits.
std::uint32_t FBits(float value);
std::uint64_t DBits(double value);

} // namespace Kestrov::EmitFloat
