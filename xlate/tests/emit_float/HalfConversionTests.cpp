// The half conversions that the float tests rest on: the test kit's own pair, checked against
// each other and against the translator's half-to-float conversion (immediates and constant folding).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "Common/BitUtils.h"
#include "common/IrInterpreterFloat.h"

namespace Kestrov::EmitFloat {
namespace {

using TestKit::FloatToHalf;
using TestKit::HalfToFloat;

TEST(HalfConversion, EveryHalfRoundTripsAndMatchesTheTranslator) {
    for (std::uint32_t h = 0; h <= 0xFFFF; h++) {
        auto half = static_cast<std::uint16_t>(h);
        float value = HalfToFloat(half);
        std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
        EXPECT_EQ(bits, Common::BitUtils::HalfToFloatBits(half)) << std::hex << h;
        bool isNan = (h & 0x7C00u) == 0x7C00u && (h & 0x3FFu) != 0;
        if (isNan) {
            // Payload kept in the float; back to half it is quiet with the same top payload.
            EXPECT_TRUE(std::isnan(value)) << std::hex << h;
            EXPECT_EQ(FloatToHalf(value), h | 0x200u) << std::hex << h;
        } else {
            EXPECT_EQ(FloatToHalf(value), h) << std::hex << h;
        }
    }
}

TEST(HalfConversion, FloatToHalfRoundsToNearestEven) {
    struct Case {
        float value;
        std::uint16_t half;
    };
    const Case cases[] = {
        {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},                      // below the midpoint to 65536
        {65520.0f, 0x7C00},                      // the midpoint rounds to even: infinity
        {1e10f, 0x7C00},
        {-1e10f, 0xFC00},
        {1.0f + 0x1p-11f, 0x3C00},               // tie between 1 and 1 + 2^-10: even
        {1.0f + 3 * 0x1p-11f, 0x3C02},           // tie between 1 + 2^-10 and 1 + 2^-9: even
        {1.0f + 0x1p-11f + 0x1p-20f, 0x3C01},    // just above the tie
        {0x1p-14f, 0x0400},                      // smallest normal
        {0x1p-24f, 0x0001},                      // smallest subnormal
        {0x1p-25f, 0x0000},                      // half of it: tie to even 0
        {0x1.8p-25f, 0x0001},                    // above the tie
        {-0x1p-25f, 0x8000},                     // the sign survives underflow
        {0x1.ffcp-15f, 0x0400},                  // largest subnormal rounds up into the normals
        {std::bit_cast<float>(0x00000001u), 0x0000},
        {-0.0f, 0x8000},
        {std::bit_cast<float>(0x7F800001u), 0x7E00}, // a signalling NaN comes back quiet
        {std::bit_cast<float>(0xFFC02000u), 0xFE01},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value << std::hex << " " << std::bit_cast<std::uint32_t>(c.value);
    }
}

} // namespace
} // namespace Kestrov::EmitFloat
