/*
 * Makes numeric literals from the thread's current pool, and writes, compares and hashes them.
 * Each value is kept as raw bits in a 64-bit field with its kind and word count beside it, so one
 * class covers integers, floats and bools. A pool must be installed with SetCurrentPool before a
 * factory is called, and that pool, not the caller, owns what comes back.
 */
#include "Spv/Generator/LiteralInteger.h"

#include "Common/Failures.h"
#include "Spv/Generator/DeterministicHashCode.h"

#include <bit>

namespace Spv::Generator {

namespace {

// The per-thread slot: set by the module constructor, cleared when the module is written.
thread_local GeneratorPool<LiteralInteger>* currentPool = nullptr;

const char* IntegerTypeName(LiteralInteger::IntegerType type) {
    switch (type) {
    case LiteralInteger::IntegerType::UInt32: return "UInt32";
    case LiteralInteger::IntegerType::Int32: return "Int32";
    case LiteralInteger::IntegerType::UInt64: return "UInt64";
    case LiteralInteger::IntegerType::Int64: return "Int64";
    case LiteralInteger::IntegerType::Float32: return "Float32";
    case LiteralInteger::IntegerType::Float64: return "Float64";
    }
    return "?";
}

} // namespace

GeneratorPool<LiteralInteger>* LiteralInteger::CurrentPool() {
    return currentPool;
}

// Replaces the slot without remembering the previous pool, so of two modules under construction on
// one thread, the later one supplies the literals.
void LiteralInteger::SetCurrentPool(GeneratorPool<LiteralInteger>* pool) {
    currentPool = pool;
}

LiteralInteger* LiteralInteger::Make(uint64_t data, IntegerType type, uint16_t wordCount) {
    if (currentPool == nullptr) {
        throw Kestrov::InvalidOperationException("No module is under construction on this thread");
    }
    // A pooled object may hold an earlier literal, so all three fields are set again.
    LiteralInteger* literal = currentPool->Allocate();
    literal->data_ = data;
    literal->integerType_ = type;
    literal->wordCount_ = wordCount;
    return literal;
}

LiteralInteger* LiteralInteger::FromInt32Bits(int32_t value) {
    // Widening through int64_t extends the sign: -1 is stored as 64 one bits, and WriteOperand
    // cuts it back to 0xFFFFFFFF.
    return Make(static_cast<uint64_t>(static_cast<int64_t>(value)), IntegerType::Int32, 1);
}

LiteralInteger* LiteralInteger::FromInt32(int32_t value) {
    return FromInt32Bits(value);
}

LiteralInteger* LiteralInteger::FromUInt32(uint32_t value) {
    return Make(value, IntegerType::UInt32, 1);
}

LiteralInteger* LiteralInteger::FromFloat32(float value) {
    // The bit pattern is kept, not a converted number: 1.0f becomes 0x3F800000.
    return Make(std::bit_cast<uint32_t>(value), IntegerType::Float32, 1);
}

LiteralInteger* LiteralInteger::FromFloat64(double value) {
    return Make(std::bit_cast<uint64_t>(value), IntegerType::Float64, 2);
}

LiteralInteger* LiteralInteger::FromBool(bool value) {
    return FromInt32Bits(value ? 1 : 0);
}

void LiteralInteger::WriteOperand(BinaryWriter& writer) const {
    if (wordCount_ == 1) {
        writer.WriteUInt32(static_cast<uint32_t>(data_));
    } else {
        writer.WriteUInt64(data_);
    }
}

bool LiteralInteger::Equals(const IOperand& other) const {
    if (other.Type() != OperandType::Number) return false;
    const auto& literal = static_cast<const LiteralInteger&>(other);
    // The kind counts, so Int32 1 and UInt32 1 differ although they write the same word.
    return literal.integerType_ == integerType_ && literal.data_ == data_;
}

uint32_t LiteralInteger::GetHashCode() const {
    // The kind is left out of the hash; literals that differ just in kind collide, and Equals
    // tells them apart.
    return DeterministicHashCode::Combine(static_cast<uint32_t>(OperandType::Number),
                                          DeterministicHashCode::Fold(data_));
}

std::string LiteralInteger::ToString() const {
    return std::string(IntegerTypeName(integerType_)) + " " + std::to_string(data_);
}

} // namespace Spv::Generator
