#pragma once
// Runs warp instruction words through their emitters in a compute translation whose host has a
// chosen subgroup size, and shows the result two ways: the IR text of the operation list, and the
// values that every lane of one host subgroup computes when the list runs on all of them in
// lockstep (ballots and votes see the whole subgroup).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/Arena.h"
#include "Shader/Translation/EmitterContext.h"
#include "Shader/Translation/ResourceManager.h"
#include "Shader/Translation/TranslatorContext.h"
#include "common/Asm.h"
#include "common/AsmAccessor.h"

namespace Kestrov::EmitWarp {

namespace Tr = Graphics::Shader::Translation;
using Test::Asm;

// The job's "subgroup" as the accessor answers it, and the pipeline's warnings.
struct SubgroupAccessor : Test::AsmAccessor {
    explicit SubgroupAccessor(int subgroupSize) : AsmAccessor({}), SubgroupSize(subgroupSize) {}
    int SubgroupSize;
    std::vector<std::string> Logs;
    int QueryHostSubgroupSize() override { return SubgroupSize; }
    void Log(const std::string& message) override { Logs.push_back(message); }
};

class Emission {
public:
    explicit Emission(int subgroupSize = 32);

    // Decodes word through the opcode table and calls its emitter.
    void Emit(std::uint64_t word);
    std::string Text() const;
    const std::vector<std::string>& Logs() const { return accessor_.Logs; }
    const Tr::EmitterContext& Context() const { return *context_; }

private:
    Arena arena_;
    SubgroupAccessor accessor_;
    Tr::TranslatorContext* translator_ = nullptr;
    std::unique_ptr<Tr::ResourceManager> resources_;
    std::unique_ptr<Tr::EmitterContext> context_;
};

// The IR text of one word emitted for a host with the given subgroup size.
std::string EmitText(std::uint64_t word, int subgroupSize = 32);

// One lane's registers and predicates; unset ones read as 0 (a predicate holds 0 or -1).
struct Lane {
    std::map<int, std::uint32_t> Gpr;
    std::map<int, std::uint32_t> Pred;
    std::uint32_t R(int index) const;
    bool P(int index) const;
};

// Runs the straight-line operation list on every lane of one host subgroup, all lanes active.
// Integer operations, input loads of the lane index, ballots and votes are modelled; anything else
// fails with std::invalid_argument.
void RunLanes(const Tr::EmitterContext& context, std::vector<Lane>& lanes);

} // namespace Kestrov::EmitWarp
