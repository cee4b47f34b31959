// The shared integer helpers, called directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "Common/Failures.h"
#include "EmitIntKit.h"
#include "Shader/Instructions/InstEmitAluHelper.h"
#include "Shader/Instructions/InstEmitHelper.h"

namespace Kestrov::EmitInt {
namespace {

namespace Alu = Graphics::Shader::Instructions::InstEmitAluHelper;
namespace Dec = Graphics::Shader::Decoders;

TEST(AluHelper, IntegerRangesAndUnknownFormats) {
    EXPECT_EQ(Alu::GetIntMin(Dec::ISrcDstFmt::S8), -128);
    EXPECT_EQ(Alu::GetIntMax(Dec::ISrcDstFmt::U32), 4294967295);
    EXPECT_EQ(Alu::GetIntMin(Dec::IDstFmt::S32), -2147483648LL);
    EXPECT_EQ(Alu::GetIntMax(Dec::IDstFmt::U16), 65535);
    // Each call sits in a std::function so that it throws inside the loop's try block and not
    // while the table is built. The values 0 and 7 are forced in by casts, and their messages show
    // the bare number where U64 and S64 show a name.
    struct Case {
        std::function<void()> Call;
        const char* Message;
    };
    const Case cases[] = {
        {[] { Alu::GetIntMin(Dec::IDstFmt::U64); }, "The type \"U64\" is not a supported integer type."},
        {[] { Alu::GetIntMax(Dec::IDstFmt::S64); }, "The type \"S64\" is not a supported integer type."},
        {[] { Alu::GetIntMax(static_cast<Dec::IDstFmt>(0)); }, "The type \"0\" is not a supported integer type."},
        {[] { Alu::GetIntMin(static_cast<Dec::ISrcDstFmt>(7)); }, "The type \"7\" is not a supported integer type."},
    };
    for (const Case& c : cases) {
        // The line after the call runs only when nothing was thrown. Just ArgumentException is
        // caught here, so another exception type leaves the loop and fails the whole test.
        try {
            c.Call();
            ADD_FAILURE() << "no failure for " << c.Message;
        } catch (const ArgumentException& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

TEST(AluHelper, VideoOperandSelection) {
    struct Case {
        int Select;
        std::uint32_t Value, Expected;
    };
    const Case cases[] = {
        {11, 0x80000000u, 0xFFFFFF80u}, {3, 0x80000000u, 0x80u},  {1, 0x0000AB00u, 0xABu},
        {13, 0x80000000u, 0xFFFF8000u}, {4, 0x12345678u, 0x5678u}, {7, 0x12345678u, 0x12345678u},
        {14, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        Emission e;
        Tr::EmitterContext& context = e.context;
        auto* src = Graphics::Shader::Instructions::InstEmitHelper::GetReg(context, 1);
        // The rows show the selector choosing both the part and the extension: for 0x80000000,
        // selector 3 takes the top byte as 0x80, 11 sign-extends that byte to 0xFFFFFF80, and 13
        // sign-extends the upper half to 0xFFFF8000.
        auto* res = Alu::Extend(context, src, static_cast<Dec::VectorSelect>(c.Select));
        context.Copy(Graphics::Shader::Instructions::InstEmitHelper::GetReg(context, 0), res);
        State s;
        s.Gpr[1] = c.Value;
        EmitInt::Run(context, s);
        EXPECT_EQ(s.R(0), c.Expected) << c.Select;
    }
}

TEST(AluHelper, NegateLongCarriesIntoTheHighWord) {
    for (std::uint64_t v : {0ull, 1ull, 0x100000000ull, ~0ull, 0x8000000000000000ull}) {
        Emission e;
        Tr::EmitterContext& context = e.context;
        auto* low = Graphics::Shader::Instructions::InstEmitHelper::GetReg(context, 1);
        auto* high = Graphics::Shader::Instructions::InstEmitHelper::GetReg(context, 2);
        // The two's complement of a pair is the complement of both words plus 1, and that 1
        // reaches the high word only when the low word is 0. For 0x100000000 the low word stays 0
        // and the high word becomes ~1 + 1 = 0xFFFFFFFF; for 1 the high word is just ~0.
        auto [newLow, newHigh] = Alu::NegateLong(context, low, high);
        context.Copy(Graphics::Shader::Instructions::InstEmitHelper::GetReg(context, 3), newLow);
        context.Copy(Graphics::Shader::Instructions::InstEmitHelper::GetReg(context, 4), newHigh);
        State s;
        s.Gpr[1] = static_cast<std::uint32_t>(v);
        s.Gpr[2] = static_cast<std::uint32_t>(v >> 32);
        EmitInt::Run(context, s);
        // The subtraction is unsigned, so it wraps modulo 2^64 and gives a defined result for
        // 0x8000000000000000, which is its own negation.
        EXPECT_EQ((std::uint64_t{s.R(4)} << 32) | s.R(3), 0 - v) << v;
    }
}

} // namespace
} // namespace Kestrov::EmitInt
