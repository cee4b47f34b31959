#include "EmitIntKit.h"

#include <bit>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "Shader/Instructions/InstEmitHelper.h"
#include "Shader/Instructions/InstTable.h"
#include "Shader/IntermediateRepresentation/Operation.h"
#include "common/IrInterpreter.h"
#include "common/IrPrinter.h"

namespace Kestrov::EmitInt {

namespace IR = Graphics::Shader::IntermediateRepresentation;
using IR::Instruction;
using IR::Operand;
using IR::OperandType;

void Emission::Emit(std::uint64_t word, std::uint64_t address) {
    context.CurrOp = Graphics::Shader::Decoders::InstTable::GetOp(address, word);
    if (context.CurrOp.Emitter == nullptr) throw std::invalid_argument("word selects no emitter");
    context.CurrOp.Emitter(context);
}

std::string Emission::Text() const { return TestKit::PrintOperations(context.GetOperations()); }

std::string EmitText(std::uint64_t word) {
    Emission emission;
    emission.Emit(word);
    return emission.Text();
}

namespace {

float F(std::uint64_t v) { return std::bit_cast<float>(static_cast<std::uint32_t>(v)); }
double D(std::uint64_t v) { return std::bit_cast<double>(v); }
std::uint64_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }
std::uint64_t Bits(double d) { return std::bit_cast<std::uint64_t>(d); }
std::uint64_t Bool(bool b) { return b ? 0xFFFFFFFFu : 0u; }

// Round to nearest even of a float, written as a half.
std::uint16_t FloatToHalf(float value) {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    std::uint32_t sign = (bits >> 16) & 0x8000u;
    std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFF) return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
    int e = static_cast<int>(exponent) - 127 + 15;
    if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
    if (e <= 0) {
        if (e < -10) return static_cast<std::uint16_t>(sign);
        mantissa |= 0x800000u;
        int shift = 14 - e;
        std::uint32_t half = mantissa >> shift;
        std::uint32_t rest = mantissa & ((1u << shift) - 1);
        std::uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1))) half++;
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
    std::uint32_t rest = mantissa & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) half++;
    return static_cast<std::uint16_t>(sign | half);
}

template <typename T>
std::uint64_t ToInt(T value, bool isSigned) {
    if (std::isnan(value)) return 0;
    if (isSigned) {
        if (value <= T(INT32_MIN)) return static_cast<std::uint32_t>(INT32_MIN);
        if (value >= T(INT32_MAX)) return static_cast<std::uint32_t>(INT32_MAX);
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    }
    if (value <= T(0)) return 0;
    if (value >= T(UINT32_MAX)) return UINT32_MAX;
    return static_cast<std::uint32_t>(value);
}

std::uint64_t EvaluateFloat(const IR::Operation& op, const std::vector<std::uint64_t>& s) {
    Instruction inst = op.Instruction;
    Instruction base = IR::BaseInstruction(inst);
    bool is64 = (inst & Instruction::FP64) == Instruction::FP64;
    auto unary = [&](auto f32, auto f64) -> std::uint64_t {
        return is64 ? Bits(static_cast<double>(f64(D(s[0])))) : Bits(static_cast<float>(f32(F(s[0]))));
    };
    switch (base) {
    case Instruction::Absolute: return unary([](float x) { return std::fabs(x); }, [](double x) { return std::fabs(x); });
    case Instruction::Negate: return unary([](float x) { return -x; }, [](double x) { return -x; });
    case Instruction::Floor: return unary([](float x) { return std::floor(x); }, [](double x) { return std::floor(x); });
    case Instruction::Ceiling: return unary([](float x) { return std::ceil(x); }, [](double x) { return std::ceil(x); });
    case Instruction::Truncate: return unary([](float x) { return std::trunc(x); }, [](double x) { return std::trunc(x); });
    case Instruction::Round:
        return unary([](float x) { return std::nearbyint(x); }, [](double x) { return std::nearbyint(x); });
    case Instruction::Maximum:
        return is64 ? Bits(std::fmax(D(s[0]), D(s[1]))) : Bits(std::fmax(F(s[0]), F(s[1])));
    case Instruction::Clamp:
        return is64 ? Bits(std::fmin(std::fmax(D(s[0]), D(s[1])), D(s[2])))
                    : Bits(std::fmin(std::fmax(F(s[0]), F(s[1])), F(s[2])));
    case Instruction::Divide: return is64 ? Bits(D(s[0]) / D(s[1])) : Bits(F(s[0]) / F(s[1]));
    case Instruction::ReciprocalSquareRoot:
        return is64 ? Bits(1.0 / std::sqrt(D(s[0]))) : Bits(1.0f / std::sqrt(F(s[0])));
    case Instruction::SquareRoot: return Bits(std::sqrt(F(s[0])));
    case Instruction::CompareEqual: return Bool(is64 ? D(s[0]) == D(s[1]) : F(s[0]) == F(s[1]));
    case Instruction::CompareLess: return Bool(is64 ? D(s[0]) < D(s[1]) : F(s[0]) < F(s[1]));
    default: throw std::invalid_argument("evaluator: float instruction not modelled");
    }
}

std::uint64_t Evaluate(const IR::Operation& op, const std::vector<std::uint64_t>& s) {
    Instruction inst = op.Instruction;
    if (inst != IR::BaseInstruction(inst)) return EvaluateFloat(op, s);
    switch (inst) {
    case Instruction::PackDouble2x32: return (s[1] << 32) | (s[0] & 0xFFFFFFFFu);
    case Instruction::UnpackDouble2x32: return op.Index == 0 ? (s[0] & 0xFFFFFFFFu) : (s[0] >> 32);
    case Instruction::PackHalf2x16: return FloatToHalf(F(s[0])) | (std::uint32_t{FloatToHalf(F(s[1]))} << 16);
    case Instruction::UnpackHalf2x16: {
        auto half = static_cast<std::uint16_t>(op.Index == 0 ? s[0] : s[0] >> 16);
        return Bits(Graphics::Shader::Instructions::InstEmitHelper::HalfToFloat(half));
    }
    case Instruction::ConvertFP32ToFP64: return Bits(static_cast<double>(F(s[0])));
    case Instruction::ConvertFP64ToFP32: return Bits(static_cast<float>(D(s[0])));
    case Instruction::ConvertFP32ToS32: return ToInt(F(s[0]), true);
    case Instruction::ConvertFP32ToU32: return ToInt(F(s[0]), false);
    case Instruction::ConvertFP64ToS32: return ToInt(D(s[0]), true);
    case Instruction::ConvertFP64ToU32: return ToInt(D(s[0]), false);
    case Instruction::ConvertS32ToFP32: return Bits(static_cast<float>(static_cast<std::int32_t>(s[0])));
    case Instruction::ConvertU32ToFP32: return Bits(static_cast<float>(static_cast<std::uint32_t>(s[0])));
    case Instruction::ConvertS32ToFP64: return Bits(static_cast<double>(static_cast<std::int32_t>(s[0])));
    case Instruction::ConvertU32ToFP64: return Bits(static_cast<double>(static_cast<std::uint32_t>(s[0])));
    default: {
        std::vector<std::uint32_t> words;
        for (std::uint64_t v : s) words.push_back(static_cast<std::uint32_t>(v));
        return TestKit::EvaluateIrInstruction(inst, words);
    }
    }
}

// Whether an operation yields a 64-bit (double) value, and whether its sources must be doubles.
bool YieldsDouble(const IR::Operation& op) {
    switch (op.Instruction) {
    case Instruction::PackDouble2x32:
    case Instruction::ConvertFP32ToFP64:
    case Instruction::ConvertS32ToFP64:
    case Instruction::ConvertU32ToFP64: return true;
    default: break;
    }
    if (IR::InstructionExtensions::IsComparison(op.Instruction)) return false;
    return (op.Instruction & Instruction::FP64) == Instruction::FP64;
}

bool TakesDouble(const IR::Operation& op) {
    switch (op.Instruction) {
    case Instruction::UnpackDouble2x32:
    case Instruction::ConvertFP64ToFP32:
    case Instruction::ConvertFP64ToS32:
    case Instruction::ConvertFP64ToU32: return true;
    default: return (op.Instruction & Instruction::FP64) == Instruction::FP64;
    }
}

std::map<int, std::uint32_t>& File(State& state, RegisterType type) {
    switch (type) {
    case RegisterType::Gpr: return state.Gpr;
    case RegisterType::Predicate: return state.Pred;
    default: return state.Flag;
    }
}

} // namespace

void Run(const Tr::EmitterContext& context, State& state) {
    std::unordered_map<const Operand*, std::uint64_t> locals;
    std::unordered_map<const Operand*, bool> isDouble;
    auto read = [&](const Operand* operand) -> std::uint64_t {
        switch (operand->Type) {
        case OperandType::Constant: return static_cast<std::uint32_t>(operand->Value);
        case OperandType::LocalVariable: {
            auto it = locals.find(operand);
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
        if (op->Instruction == Instruction::MarkLabel) continue;
        std::vector<std::uint64_t> sources;
        for (const Operand* source : op->Sources()) {
            bool sourceIsDouble = source->Type == OperandType::LocalVariable && isDouble[source];
            if (sourceIsDouble != TakesDouble(*op)) {
                throw std::invalid_argument(std::string("evaluator: ") + IR::InstructionName(op->Instruction) +
                                            (sourceIsDouble ? " reads a double" : " reads a 32-bit value"));
            }
            sources.push_back(read(source));
        }
        std::uint64_t value = Evaluate(*op, sources);
        const Operand* dest = op->Dest();
        if (dest == nullptr) continue;
        if (dest->Type == OperandType::Register) {
            if (YieldsDouble(*op)) throw std::invalid_argument("evaluator: a double written to a register");
            Register reg = dest->GetRegister();
            File(state, reg.Type)[reg.Index] = static_cast<std::uint32_t>(value);
        } else {
            locals[dest] = value;
            isDouble[dest] = YieldsDouble(*op);
        }
    }
}

void EmitAndRun(std::uint64_t word, State& state) {
    Emission emission;
    emission.Emit(word);
    Run(emission.context, state);
}

} // namespace Kestrov::EmitInt
