/*
 * Builds just enough of a translator around one instruction word to call its emitter, then hands
 * back the IR as text or executes it on a small simulated machine. An Emission owns the arena,
 * accessor, resources and emitter context; Emit decodes a word and appends IR to that context, and
 * Text prints it. Run walks the same IR once from front to back, with registers, constant buffers
 * and memory cells held in a Machine. A test fills the Machine beforehand and reads registers,
 * cells or the trace afterwards.
 */
#include "EmitFloatKit.h"

#include <bit>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "Common/Failures.h"
#include "Common/OrderedMap.h"
#include "Shader/Decoders/DecodedProgram.h"
#include "Shader/Instructions/InstTable.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "Shader/Translation/ResourceReservations.h"
#include "Shader/Translation/ShaderDefinitions.h"
#include "common/IrInterpreter.h"
#include "common/IrInterpreterFloat.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"

namespace Kestrov::EmitFloat {

namespace IR = Graphics::Shader::IntermediateRepresentation;
using Graphics::Shader::Decoders::Register;
using Graphics::Shader::Decoders::RegisterType;
using IR::Instruction;
using IR::Operand;
using IR::OperandType;

namespace {

// Compute takes a shorter constructor and ignores the graphics part of the setup, such as State,
// Imap and the indexing flags. For the other stages the two indexing flags are not constructor
// arguments and have to be set afterwards.
Tr::ShaderDefinitions MakeDefinitions(const Config& setup) {
    if (setup.Stage == ShaderStage::Compute) return Tr::ShaderDefinitions(ShaderStage::Compute, 1, 1, 1);
    Tr::ShaderDefinitions definitions(setup.Stage, setup.State, false, 1, Graphics::Shader::OutputTopology::TriangleStrip,
                                      1, setup.Imap, 0, false, false, setup.ScaledFormatsAsFloat, 0, nullptr);
    definitions.InputIndexing = setup.InputIndexing;
    definitions.OutputIndexing = setup.OutputIndexing;
    return definitions;
}

} // namespace

// The parts are built in order of dependence: usage, program, translator, resources and last the
// emitter context. The context keeps plain pointers to the translator and resources, so it must
// not be used after its Emission is gone.
Emission::Emission(const Config& setup) {
    Tr::AttributeUsage usage(&accessor_);
    usage.NextUsesKnown = setup.NextUsesKnown;
    usage.NextStageInputAttributes = setup.NextStageInputAttributes;
    usage.OwnInputAttributes = setup.OwnInputAttributes;
    Graphics::Shader::Decoders::DecodedProgram program(nullptr, {}, usage, Tr::FeatureFlags::None, 0, 0);
    Tr::TranslationOptions options;
    options.TargetLanguage = Tr::TargetLanguage::Spirv;
    options.TargetHostApi = setup.Api;
    // The flag has to agree with the stage given to MakeDefinitions, or the options and the
    // definitions would describe different kinds of shader.
    options.Flags = setup.Stage == ShaderStage::Compute ? Tr::TranslationFlags::Compute : Tr::TranslationFlags::None;
    translator_ = arena_.New<Tr::TranslatorContext>(arena_, MakeDefinitions(setup), accessor_, 0, 4096, 0,
                                                    std::move(program), options);
    resources_ = std::make_unique<Tr::ResourceManager>(setup.Stage, accessor_, Tr::ResourceReservations(false, true));
    resources_->SetCurrentLocalMemory(4096, true);
    resources_->SetCurrentSharedMemory(4096, true);
    context_ = std::make_unique<Tr::EmitterContext>(arena_);
    context_->TranslatorContext = translator_;
    context_->ResourceManager = resources_.get();
    // The local program was moved into the translator above, so the pointer must be to the
    // translator's copy, which lives as long as the arena.
    context_->Program = &translator_->Program;
    context_->VtgAsCompute = setup.VtgAsCompute;
}

void Emission::Emit(std::uint64_t word) {
    // An emitter receives nothing but the context and finds its instruction word in CurrOp, so
    // this must be set before the call.
    context_->CurrOp = Graphics::Shader::Decoders::InstTable::GetOp(0, word);
    // A word that matches no table entry has a null emitter; throwing here turns a badly encoded
    // test word into a readable failure.
    if (context_->CurrOp.Emitter == nullptr) throw std::invalid_argument("word selects no emitter");
    context_->CurrOp.Emitter(*context_);
}

std::string Emission::Text() const { return IR::PrintOperations(context_->GetOperations()); }

std::string EmitText(std::uint64_t word, const Config& setup) {
    Emission emission(setup);
    emission.Emit(word);
    return emission.Text();
}

// Gives the kind and message of an XlateException, or an empty string if the word was emitted
// without one. The invalid_argument for a word without an emitter is not caught, so it cannot be
// mistaken for an expected failure.
std::string FailureOf(std::uint64_t word, const Config& setup) {
    Emission emission(setup);
    try {
        emission.Emit(word);
    } catch (const XlateException& failure) {
        return std::string(failure.Kind()) + ": " + failure.what();
    }
    return "";
}

// Reinterprets the bits and does not convert the number: 1.0f gives 0x3F800000. Negative zero and
// NaN payloads survive.
std::uint32_t FBits(float value) { return std::bit_cast<std::uint32_t>(value); }
std::uint64_t DBits(double value) { return std::bit_cast<std::uint64_t>(value); }

// A register that was never written reads as 0, and looking it up does not add it to the map. P
// and FlagSet follow the same rule and give false.
std::uint32_t Machine::R(int index) const {
    auto it = Gpr.find(index);
    return it == Gpr.end() ? 0u : it->second;
}

bool Machine::P(int index) const {
    auto it = Pred.find(index);
    return it != Pred.end() && it->second != 0;
}

bool Machine::FlagSet(int index) const {
    auto it = Flag.find(index);
    return it != Flag.end() && it->second != 0;
}

void Machine::SetF(int index, float value) { Gpr[index] = FBits(value); }

// A double takes two registers, the low word first: 1.0 in register 2 puts 0 in R2 and 0x3FF00000
// in R3. The index must be even, because with an odd one index | 1 is the same register and the
// high word replaces the low one.
void Machine::SetD(int index, double value) {
    std::uint64_t bits = DBits(value);
    Gpr[index] = static_cast<std::uint32_t>(bits);
    Gpr[index | 1] = static_cast<std::uint32_t>(bits >> 32);
}

float Machine::F(int index) const { return std::bit_cast<float>(R(index)); }

double Machine::D(int index) const {
    // The high word is widened to 64 bits before the shift, as shifting a 32-bit value by 32 is
    // undefined.
    return std::bit_cast<double>((std::uint64_t{R(index | 1)} << 32) | R(index));
}

namespace {

// Returns a reference, so Run uses it for reading and writing alike. Any type other than general
// purpose or predicate ends up in the flags.
std::map<int, std::uint32_t>& File(Machine& machine, RegisterType type) {
    switch (type) {
    case RegisterType::Gpr: return machine.Gpr;
    case RegisterType::Predicate: return machine.Pred;
    default: return machine.Flag;
    }
}

// Names a memory cell by storage kind and index values, for example "Input [0x25, 0x1, 0x2]". The
// count lets a store or an atomic leave its data operands out, so that it meets a load of the same
// address under the same key.
std::string CellKey(const IR::Operation& op, const std::vector<std::uint64_t>& sources, size_t count) {
    const char* kind = IR::StorageKindName(op.StorageKind);
    std::string key = kind != nullptr ? kind : "?";
    key += " [";
    for (size_t i = 0; i < count; i++) key += fmt::format("{}{:#x}", i == 0 ? "" : ", ", sources[i]);
    key += "]";
    return key;
}

// Compare-and-swap is not listed, since it takes four sources and Run handles it separately.
bool IsAtomic(Instruction inst) {
    switch (inst) {
    case Instruction::AtomicAdd:
    case Instruction::AtomicAnd:
    case Instruction::AtomicMinS32:
    case Instruction::AtomicMinU32:
    case Instruction::AtomicMaxS32:
    case Instruction::AtomicMaxU32:
    case Instruction::AtomicOr:
    case Instruction::AtomicSwap:
    case Instruction::AtomicXor: return true;
    default: return false;
    }
}

// Signedness matters: with old 0xFFFFFFFF and value 1 the signed minimum keeps the old value, as
// it is -1, while the unsigned one gives 1. The default branch is the signed maximum, so callers
// must check IsAtomic first.
std::uint32_t AtomicResult(Instruction inst, std::uint32_t old, std::uint32_t value) {
    switch (inst) {
    case Instruction::AtomicAdd: return old + value;
    case Instruction::AtomicAnd: return old & value;
    case Instruction::AtomicOr: return old | value;
    case Instruction::AtomicXor: return old ^ value;
    case Instruction::AtomicSwap: return value;
    case Instruction::AtomicMinU32: return old < value ? old : value;
    case Instruction::AtomicMaxU32: return old > value ? old : value;
    case Instruction::AtomicMinS32:
        return static_cast<std::int32_t>(old) < static_cast<std::int32_t>(value) ? old : value;
    default: return static_cast<std::int32_t>(old) > static_cast<std::int32_t>(value) ? old : value;
    }
}

} // namespace

// Executes the operations in list order, each one once. Labels are skipped and no jump is
// followed, so it suits only IR without branches. The Machine is not cleared, so state and trace
// carry over between runs.
void Run(const Tr::EmitterContext& context, Machine& machine) {
    // A local is identified by the address of its operand, not by a number. Values are kept in 64
    // bits so that a double can pass from one operation to the next.
    std::unordered_map<const Operand*, std::uint64_t> locals;
    auto read = [&](const Operand* operand) -> std::uint64_t {
        switch (operand->Type) {
        // The cast keeps a constant such as -128 at 0xFFFFFF80 and stops its sign from filling the
        // upper 32 bits.
        case OperandType::Constant: return static_cast<std::uint32_t>(operand->Value);
        case OperandType::LocalVariable: {
            auto it = locals.find(operand);
            // A register or constant nobody set counts as 0, but a local must be written first, so
            // reading one too early is reported as an error in the emitted IR.
            if (it == locals.end()) throw std::invalid_argument("run: local read before written");
            return it->second;
        }
        case OperandType::Register: {
            Register reg = operand->GetRegister();
            auto& file = File(machine, reg.Type);
            auto it = file.find(reg.Index);
            return it == file.end() ? 0u : it->second;
        }
        case OperandType::ConstantBuffer: {
            auto it = machine.Cbuf.find({operand->GetCbufSlot(), operand->GetCbufOffset()});
            return it == machine.Cbuf.end() ? 0u : it->second;
        }
        default: throw std::invalid_argument("run: operand kind not modelled");
        }
    };
    for (const IR::Operation* op : context.GetOperations()) {
        Instruction inst = op->Inst;
        if (inst == Instruction::MarkLabel) continue;
        std::vector<std::uint64_t> sources;
        // All sources are read before the destination is written, so an operation may use one
        // register for both.
        for (int i = 0; i < op->SourcesCount(); i++) sources.push_back(read(op->GetSource(i)));
        std::uint64_t value = 0;
        if (inst == Instruction::Load) {
            std::string key = CellKey(*op, sources, sources.size());
            machine.Trace.push_back("Load " + key);
            auto it = machine.Cells.find(key);
            value = it == machine.Cells.end() ? 0u : it->second;
        } else if (inst == Instruction::Store) {
            if (sources.empty()) throw std::invalid_argument("run: store without value");
            // The last source is the value to store and the ones before it form the address.
            std::string key = CellKey(*op, sources, sources.size() - 1);
            auto stored = static_cast<std::uint32_t>(sources.back());
            machine.Trace.push_back(fmt::format("Store {} = {:#x}", key, stored));
            machine.Cells[key] = stored;
        } else if (IsAtomic(inst)) {
            if (sources.size() != 3) throw std::invalid_argument("run: atomic needs three sources");
            // Two sources form the address and the third is the operand. The result is the value
            // from before the change: adding 3 to a cell that holds 5 leaves 8 and returns 5.
            std::string key = CellKey(*op, sources, 2);
            std::uint32_t old = machine.Cells.count(key) ? machine.Cells[key] : 0u;
            machine.Cells[key] = AtomicResult(inst, old, static_cast<std::uint32_t>(sources[2]));
            const char* name = IR::InstructionName(inst);
            machine.Trace.push_back(fmt::format("{} {}", name != nullptr ? name : "?", key));
            value = old;
        } else if (inst == Instruction::AtomicCompareAndSwap) {
            if (sources.size() != 4) throw std::invalid_argument("run: compare-and-swap needs four sources");
            std::string key = CellKey(*op, sources, 2);
            std::uint32_t old = machine.Cells.count(key) ? machine.Cells[key] : 0u;
            // The third source is compared and the fourth is written only on a match. The old
            // value is returned either way, which is how a shader tells whether the swap happened.
            if (old == static_cast<std::uint32_t>(sources[2])) {
                machine.Cells[key] = static_cast<std::uint32_t>(sources[3]);
            }
            machine.Trace.push_back("AtomicCompareAndSwap " + key);
            value = old;
        } else if (inst == Instruction::Barrier || inst == Instruction::MemoryBarrier ||
                   inst == Instruction::GroupMemoryBarrier || inst == Instruction::EmitVertex ||
                   inst == Instruction::EndPrimitive) {
            // These have no effect on the simulated state; the trace is the only record that they
            // ran and in what order.
            const char* name = IR::InstructionName(inst);
            machine.Trace.push_back(name != nullptr ? name : "?");
        } else if (inst == Instruction::ConditionalSelect && sources.size() == 3) {
            // Selects whole values: the operands may be doubles.
            value = static_cast<std::uint32_t>(sources[0]) != 0 ? sources[1] : sources[2];
        } else if (inst == Instruction::Copy && sources.size() == 1) {
            value = sources[0];
        } else if (!TestKit::EvaluateFloatIrInstruction(inst, op->Index, sources, value)) {
            // Reached when the float evaluator, which sees the full 64-bit values, reports that it
            // does not handle the instruction. The integer evaluator works on 32-bit words, so the
            // upper halves are dropped here.
            std::vector<std::uint32_t> words;
            for (std::uint64_t v : sources) words.push_back(static_cast<std::uint32_t>(v));
            value = TestKit::EvaluateIrInstruction(inst, words);
        }
        const Operand* dest = op->Dest();
        if (dest == nullptr) continue;
        if (dest->Type == OperandType::Register) {
            Register reg = dest->GetRegister();
            // Registers hold 32 bits, so a wider result is cut to its low word; only locals keep
            // all 64.
            File(machine, reg.Type)[reg.Index] = static_cast<std::uint32_t>(value);
        } else {
            locals[dest] = value;
        }
    }
}

// The Emission stays alive until Run returns, which is needed because the context points into it.
// The results are left in the machine.
void EmitAndRun(std::uint64_t word, Machine& machine, const Config& setup) {
    Emission emission(setup);
    emission.Emit(word);
    Run(emission.Context(), machine);
}

} // namespace Kestrov::EmitFloat
