#pragma once
// A numeric literal operand: one or two words with an explicit kind. Literals are pooled objects
// drawn from the current thread's literal pool, which the module under construction installs.
//
// Every literal is made through a factory that names its kind. Each factory accepts exactly its own
// C++ type: a call with any other type (an unsigned value to FromInt32, an int to FromFloat32, a
// 64-bit value anywhere) does not compile, so no conversion can pick a kind silently.
#include "Spv/Generator/GeneratorPool.h"
#include "Spv/Generator/Operand.h"

#include <cstdint>
#include <type_traits>

namespace Spv::Generator {

class LiteralInteger final : public IOperand {
public:
    enum class IntegerType : int32_t {
        UInt32 = 0,
        Int32 = 1,
        UInt64 = 2,
        Int64 = 3,
        Float32 = 4,
        Float64 = 5,
    };

    LiteralInteger() = default;

    static LiteralInteger* FromInt32(int32_t value);
    static LiteralInteger* FromUInt32(uint32_t value);
    static LiteralInteger* FromFloat32(float value);
    static LiteralInteger* FromFloat64(double value);
    // A bool is a signed one-word literal, 1 or 0.
    static LiteralInteger* FromBool(bool value);
    // Any SPIR-V enumeration value (and the extended-instruction numbers) as a signed one-word literal.
    template <typename E>
        requires std::is_enum_v<E>
    static LiteralInteger* FromEnum(E value) {
        return FromInt32Bits(static_cast<int32_t>(static_cast<std::underlying_type_t<E>>(value)));
    }

    template <typename T>
    static LiteralInteger* FromInt32(T) = delete;
    template <typename T>
    static LiteralInteger* FromUInt32(T) = delete;
    template <typename T>
    static LiteralInteger* FromFloat32(T) = delete;
    template <typename T>
    static LiteralInteger* FromFloat64(T) = delete;
    template <typename T>
    static LiteralInteger* FromBool(T) = delete;

    // The pool that conversions on this thread draw from; none outside a module's construction.
    static GeneratorPool<LiteralInteger>* CurrentPool();
    static void SetCurrentPool(GeneratorPool<LiteralInteger>* pool);

    OperandType Type() const override { return OperandType::Number; }
    uint16_t WordCount() const override { return wordCount_; }
    void WriteOperand(BinaryWriter& writer) const override;
    bool Equals(const IOperand& other) const override;
    uint32_t GetHashCode() const override;
    std::string ToString() const override;

    uint64_t Data() const { return data_; }
    IntegerType Kind() const { return integerType_; }

private:
    static LiteralInteger* FromInt32Bits(int32_t value);
    static LiteralInteger* Make(uint64_t data, IntegerType type, uint16_t wordCount);

    uint64_t data_ = 0;
    IntegerType integerType_ = IntegerType::UInt32;
    uint16_t wordCount_ = 0;
};

} // namespace Spv::Generator
