/*
 * Decodes an instruction word, lets its emitter fill an operation list, and then either prints
 * that list or interprets it on a small machine state. Run walks the list in order, keeping locals
 * to itself and registers in the caller's State, and passes the source values of each operation to
 * Evaluate, which picks between the shared float evaluator, a few float functions here and the
 * shared integer one. Values travel as 64-bit patterns, so Run also tracks which locals hold
 * doubles and throws when an operation gets the wrong width.
 */
#include "EmitIntKit.h"

#include <bit>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "Common/Failures.h"
#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Instructions/InstTable.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "common/IrInterpreter.h"
#include "common/IrInterpreterFloat.h"
#include "Shader/IntermediateRepresentation/IrPrinter.h"

namespace Kestrov::EmitInt {

namespace IR = Graphics::Shader::IntermediateRepresentation;
using IR::Instruction;
using IR::Operand;
using IR::OperandType;

void Emission::Emit(std::uint64_t word, std::uint64_t address) {
    context.CurrOp = Graphics::Shader::Decoders::InstTable::GetOp(address, word);
    // This is a std::invalid_argument, which FailureOf does not turn into text, so a word without
    // an emitter escapes from there as an exception.
    if (context.CurrOp.Emitter == nullptr) throw std::invalid_argument("word selects no emitter");
    context.CurrOp.Emitter(context);
}

std::string Emission::Text() const { return IR::PrintOperations(context.GetOperations()); }

std::string EmitText(std::uint64_t word) {
    Emission emission;
    emission.Emit(word);
    return emission.Text();
}

std::string FailureOf(std::uint64_t word) {
    Emission emission;
    try {
        emission.Emit(word);
    } catch (const XlateException& failure) {
        return std::string(failure.Kind()) + ": " + failure.what();
    }
    return "";
}

namespace {

// Reads the low 32 bits as a float and ignores the rest: 0x3F800000 gives 1.0f.
float F(std::uint64_t v) { return std::bit_cast<float>(static_cast<std::uint32_t>(v)); }
double D(std::uint64_t v) { return std::bit_cast<double>(v); }
// The upper half of the result is zero. The argument type picks the overload, and with it the
// width of the pattern.
std::uint64_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }
std::uint64_t Bits(double d) { return std::bit_cast<std::uint64_t>(d); }

std::uint64_t EvaluateFloat(const IR::Operation& op, const std::vector<std::uint64_t>& s) {
    Instruction inst = op.Inst;
    Instruction base = IR::BaseInstruction(inst);
    // Compares with the whole mask, so the test also holds if FP64 spans several bits.
    bool is64 = (inst & Instruction::FP64) == Instruction::FP64;
    auto unary = [&](auto f32, auto f64) -> std::uint64_t {
        // Both lambdas are compiled, but one runs. The casts fix which Bits overload packs the
        // result.
        return is64 ? Bits(static_cast<double>(f64(D(s[0])))) : Bits(static_cast<float>(f32(F(s[0]))));
    };
    switch (base) {
    case Instruction::Floor: return unary([](float x) { return std::floor(x); }, [](double x) { return std::floor(x); });
    case Instruction::Ceiling: return unary([](float x) { return std::ceil(x); }, [](double x) { return std::ceil(x); });
    case Instruction::Truncate: return unary([](float x) { return std::trunc(x); }, [](double x) { return std::trunc(x); });
    case Instruction::Round:
        // Under the default rounding mode nearbyint sends ties to the even neighbour: 2.5 gives 2
        // and 3.5 gives 4. std::round would give 3 for the first.
        return unary([](float x) { return std::nearbyint(x); }, [](double x) { return std::nearbyint(x); });
    case Instruction::ReciprocalSquareRoot:
        return is64 ? Bits(1.0 / std::sqrt(D(s[0]))) : Bits(1.0f / std::sqrt(F(s[0])));
    case Instruction::SquareRoot: return Bits(std::sqrt(F(s[0])));
    default: throw std::invalid_argument("evaluator: float instruction not modelled");
    }
}

std::uint64_t Evaluate(const IR::Operation& op, const std::vector<std::uint64_t>& s) {
    Instruction inst = op.Inst;
    // Float arithmetic, comparisons, conversions and packing: the kit's shared float evaluator.
    std::uint64_t result = 0;
    // The shared evaluator goes first and returns true when it has filled result; otherwise the
    // operation falls through to the cases below.
    if (TestKit::EvaluateFloatIrInstruction(inst, op.Index, s, result)) return result;
    // An instruction that differs from its base carries type bits, so it is handled as float; a
    // plain one goes to the integer interpreter.
    if (inst != IR::BaseInstruction(inst)) return EvaluateFloat(op, s);
    std::vector<std::uint32_t> words;
    // The integer interpreter takes 32-bit words, so the upper half of each pattern is dropped
    // here.
    for (std::uint64_t v : s) words.push_back(static_cast<std::uint32_t>(v));
    return TestKit::EvaluateIrInstruction(inst, words);
}

// Tells whether the result is a 64-bit pattern. The pack and the conversions are listed by name,
// and comparisons are taken out before the flag test because an FP64 comparison still yields a
// 32-bit boolean.
bool YieldsDouble(const IR::Operation& op) {
    switch (op.Inst) {
    case Instruction::PackDouble2x32:
    case Instruction::ConvertFP32ToFP64:
    case Instruction::ConvertS32ToFP64:
    case Instruction::ConvertU32ToFP64: return true;
    default: break;
    }
    if (IR::InstructionExtensions::IsComparison(op.Inst)) return false;
    return (op.Inst & Instruction::FP64) == Instruction::FP64;
}

// One answer holds for all sources of the operation. Unlike in YieldsDouble, comparisons get no
// exception, since an FP64 comparison does read doubles.
bool TakesDouble(const IR::Operation& op) {
    switch (op.Inst) {
    case Instruction::UnpackDouble2x32:
    case Instruction::ConvertFP64ToFP32:
    case Instruction::ConvertFP64ToS32:
    case Instruction::ConvertFP64ToU32: return true;
    default: return (op.Inst & Instruction::FP64) == Instruction::FP64;
    }
}

std::map<int, std::uint32_t>& File(State& state, RegisterType type) {
    switch (type) {
    case RegisterType::Gpr: return state.Gpr;
    case RegisterType::Predicate: return state.Pred;
    // Any type other than Gpr and Predicate lands in the flag file.
    default: return state.Flag;
    }
}

} // namespace

void Run(const Tr::EmitterContext& context, State& state) {
    // Locals are identified by the address of their Operand, so a read finds a value just when it
    // uses the same object as the write. Both maps live for one call.
    std::unordered_map<const Operand*, std::uint64_t> locals;
    std::unordered_map<const Operand*, bool> isDouble;
    auto read = [&](const Operand* operand) -> std::uint64_t {
        switch (operand->Type) {
        case OperandType::Constant: return static_cast<std::uint32_t>(operand->Value);
        case OperandType::LocalVariable: {
            auto it = locals.find(operand);
            // Registers and constant-buffer words default to 0, but a local has no initial value,
            // so reading one too early is an error in the emitted list.
            if (it == locals.end()) throw std::invalid_argument("evaluator: local read before written");
            return it->second;
        }
        case OperandType::Register: {
            Register reg = operand->GetRegister();
            auto& file = File(state, reg.Type);
            auto it = file.find(reg.Index);
            return it == file.end() ? 0u : it->second;
        }
        case OperandType::ConstantBuffer: {
            auto it = state.Cbuf.find({operand->GetCbufSlot(), operand->GetCbufOffset()});
            return it == state.Cbuf.end() ? 0u : it->second;
        }
        default: throw std::invalid_argument("evaluator: operand kind not modelled");
        }
    };
    // Results land after all sources of an operation are read.
    for (const IR::Operation* op : context.GetOperations()) {
        // Labels compute nothing and are stepped over before the source checks. No jump is ever
        // followed.
        if (op->Inst == Instruction::MarkLabel) continue;
        std::vector<std::uint64_t> sources;
        for (const Operand* source : op->Sources()) {
            // Just a local can hold a double. A double operation fed straight from a register or a
            // constant therefore throws; register halves must first pass through PackDouble2x32.
            bool sourceIsDouble = source->Type == OperandType::LocalVariable && isDouble[source];
            if (sourceIsDouble != TakesDouble(*op)) {
                throw std::invalid_argument(std::string("evaluator: ") + IR::InstructionName(op->Inst) +
                                            (sourceIsDouble ? " reads a double" : " reads a 32-bit value"));
            }
            sources.push_back(read(source));
        }
        // Evaluation comes before the destination check, so an operation without a result must
        // still be one that the evaluators know, or the run stops here.
        std::uint64_t value = Evaluate(*op, sources);
        const Operand* dest = op->Dest();
        if (dest == nullptr) continue;
        if (dest->Type == OperandType::Register) {
            // Registers are 32 bits wide, so a double has to be unpacked into two words first.
            // Without this check the cast below would silently keep the low half.
            if (YieldsDouble(*op)) throw std::invalid_argument("evaluator: a double written to a register");
            Register reg = dest->GetRegister();
            File(state, reg.Type)[reg.Index] = static_cast<std::uint32_t>(value);
        } else {
            locals[dest] = value;
            // Recorded at each write, so a local that is written again takes the width of its
            // latest value.
            isDouble[dest] = YieldsDouble(*op);
        }
    }
}

// Register, predicate and flag results stay in state, so successive calls act like consecutive
// instructions. Locals do not carry over, and if Run throws, the writes made before that point
// remain.
void EmitAndRun(std::uint64_t word, State& state) {
    Emission emission;
    emission.Emit(word);
    Run(emission.context, state);
}

} // namespace Kestrov::EmitInt
