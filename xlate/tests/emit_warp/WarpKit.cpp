/*
 * Turns instruction words into IR in a compute translation context and, separately, runs such IR
 * over a group of lanes to find what it computes. Repeated calls of Emit append to one operation
 * list, which Text prints and RunLanes walks in order. RunLanes changes the registers of the given
 * lanes in place and keeps local variables per lane for the length of the call. All lanes step
 * through an operation together, because ballots and votes need the values of the whole group at
 * that point.
 */
#include "WarpKit.h"

#include <stdexcept>
#include <unordered_map>

#include "Shader/Decoders/DecodedProgram.h"
#include "Shader/Instructions/InstTable.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/ResourceReservations.h"
#include "Shader/Translation/ShaderDefinitions.h"
#include "common/IrInterpreter.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"

namespace Kestrov::EmitWarp {

namespace IR = Graphics::Shader::IntermediateRepresentation;
using Graphics::Shader::ShaderStage;
using Graphics::Shader::Decoders::Register;
using Graphics::Shader::Decoders::RegisterType;
using IR::Instruction;
using IR::Operand;
using IR::OperandType;

// The arena owns the translator, and the context holds plain pointers to it and to the resource
// manager, so both are built first and must live as long as the context is used.
Emission::Emission(int subgroupSize) : accessor_(subgroupSize) {
    Tr::AttributeUsage usage(&accessor_);
    Graphics::Shader::Decoders::DecodedProgram program(nullptr, {}, usage, Tr::FeatureFlags::None, 0, 0);
    Tr::TranslationOptions options;
    options.TargetLanguage = Tr::TargetLanguage::Spirv;
    options.TargetHostApi = Tr::HostApi::Vulkan;
    options.Flags = Tr::TranslationFlags::Compute;
    translator_ = arena_.New<Tr::TranslatorContext>(arena_, Tr::ShaderDefinitions(ShaderStage::Compute, 32, 1, 1),
                                                    accessor_, 0, 4096, 0, std::move(program), options);
    resources_ = std::make_unique<Tr::ResourceManager>(ShaderStage::Compute, accessor_, Tr::ResourceReservations(false, true));
    context_ = std::make_unique<Tr::EmitterContext>(arena_);
    context_->TranslatorContext = translator_;
    context_->ResourceManager = resources_.get();
    // The local program was moved from, so the context has to point at the one inside the
    // translator.
    context_->Program = &translator_->Program;
}

void Emission::Emit(std::uint64_t word) {
    // The emitter receives nothing but the context, so the decoded instruction must be stored
    // there before the call. Words are decoded at address 0.
    context_->CurrOp = Graphics::Shader::Decoders::InstTable::GetOp(0, word);
    if (context_->CurrOp.Emitter == nullptr) throw std::invalid_argument("word selects no emitter");
    context_->CurrOp.Emitter(*context_);
}

std::string Emission::Text() const { return IR::PrintOperations(context_->GetOperations()); }

std::string EmitText(std::uint64_t word, int subgroupSize) {
    Emission emission(subgroupSize);
    emission.Emit(word);
    return emission.Text();
}

// A register that was not set reads as 0, so a test fills in only those that matter. The lookup
// does not insert, which keeps the maps free of registers nobody wrote.
std::uint32_t Lane::R(int index) const {
    auto it = Gpr.find(index);
    return it == Gpr.end() ? 0u : it->second;
}

bool Lane::P(int index) const {
    auto it = Pred.find(index);
    return it != Pred.end() && it->second != 0;
}

namespace {

// Returns null for register types without a map here; both callers turn that into an exception.
std::map<int, std::uint32_t>* File(Lane& lane, RegisterType type) {
    switch (type) {
    case RegisterType::Gpr: return &lane.Gpr;
    case RegisterType::Predicate: return &lane.Pred;
    default: return nullptr;
    }
}

} // namespace

void RunLanes(const Tr::EmitterContext& context, std::vector<Lane>& lanes) {
    const size_t count = lanes.size();
    std::vector<std::unordered_map<const Operand*, std::uint32_t>> locals(count);
    auto read = [&](size_t lane, const Operand* operand) -> std::uint32_t {
        switch (operand->Type) {
        case OperandType::Constant: return static_cast<std::uint32_t>(operand->Value);
        case OperandType::LocalVariable: {
            auto it = locals[lane].find(operand);
            if (it == locals[lane].end()) throw std::invalid_argument("lanes: local read before written");
            return it->second;
        }
        case OperandType::Register: {
            Register reg = operand->GetRegister();
            auto* file = File(lanes[lane], reg.Type);
            if (file == nullptr) throw std::invalid_argument("lanes: flags not modelled");
            auto it = file->find(reg.Index);
            return it == file->end() ? 0u : it->second;
        }
        default: throw std::invalid_argument("lanes: operand kind not modelled");
        }
    };
    for (const IR::Operation* op : context.GetOperations()) {
        // Every lane's sources first: a ballot or vote reads them all.
        std::vector<std::vector<std::uint32_t>> sources(count);
        for (size_t lane = 0; lane < count; lane++) {
            for (const Operand* source : op->Sources()) sources[lane].push_back(read(lane, source));
        }
        // Results are held back until the operation is computed for the whole group, and only then
        // stored.
        std::vector<std::uint32_t> results(count);
        for (size_t lane = 0; lane < count; lane++) {
            switch (op->Inst) {
            case Instruction::Load:
                if (op->StorageKind != IR::StorageKind::Input ||
                    sources[lane].at(0) != static_cast<std::uint32_t>(IR::IoVariable::SubgroupLaneId)) {
                    throw std::invalid_argument("lanes: only the lane index is loaded");
                }
                results[lane] = static_cast<std::uint32_t>(lane);
                break;
            case Instruction::Ballot: {
                // Each lane gets the same word, and Index picks the block of 32 lanes: 0 for lanes
                // 0 to 31, 1 for 32 to 63. Votes of 1, 0, 1 in three lanes give 0b101, and
                // positions beyond the last lane stay 0.
                std::uint32_t word = 0;
                for (size_t bit = 0; bit < 32; bit++) {
                    size_t other = static_cast<size_t>(op->Index) * 32 + bit;
                    if (other < count && sources[other].at(0) != 0) word |= 1u << bit;
                }
                results[lane] = word;
                break;
            }
            case Instruction::VoteAll:
            case Instruction::VoteAny:
            case Instruction::VoteAllEqual: {
                bool all = true, any = false;
                for (size_t other = 0; other < count; other++) {
                    bool vote = sources[other].at(0) != 0;
                    all = all && vote;
                    any = any || vote;
                }
                // The votes are equal when all are true or none is: 1, 1 and 0, 0 pass, while 1, 0
                // leaves all false and any true and fails. True is stored as all ones.
                bool result = op->Inst == Instruction::VoteAll   ? all
                              : op->Inst == Instruction::VoteAny ? any
                                                                        : all || !any;
                results[lane] = result ? ~0u : 0u;
                break;
            }
            default: results[lane] = TestKit::EvaluateIrInstruction(op->Inst, sources[lane]); break;
            }
        }
        const Operand* dest = op->Dest();
        if (dest == nullptr) continue;
        for (size_t lane = 0; lane < count; lane++) {
            if (dest->Type == OperandType::Register) {
                Register reg = dest->GetRegister();
                auto* file = File(lanes[lane], reg.Type);
                if (file == nullptr) throw std::invalid_argument("lanes: flags not modelled");
                (*file)[reg.Index] = results[lane];
            } else {
                // A constant destination also ends up here, without effect, because read takes
                // constants from their own value.
                locals[lane][dest] = results[lane];
            }
        }
    }
}

} // namespace Kestrov::EmitWarp
