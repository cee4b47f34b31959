/*
 * Works out in host integers the results that tests expect from the video instructions. VideoPart
 * turns a register and a 4-bit select into a 64-bit number, and the three models multiply, order
 * or compare those numbers exactly, whatever the sign and width of the parts, before anything is
 * narrowed to 32 bits. The functions share no state, so they can be called in any order.
 */
#include "common/VideoModel.h"

#include <algorithm>
#include <climits>

namespace Kestrov::TestKit {

bool VideoSigned(int select) {
    return (select & 8) != 0;
}

// Kinds 0 to 3 pick a byte, 4 and 5 a half-word, 6 and 7 the whole word. Select 13 on 0x80010000
// has kind 5, so the shift by 16 gives 0x8001, which sign-extends to -32767.
int64_t VideoPart(uint32_t value, int select) {
    int kind = select & 7;
    if (kind >= 6) return VideoSigned(select) ? static_cast<int64_t>(static_cast<int32_t>(value)) : int64_t(value);
    bool half = kind >= 4;
    int shift = half ? (kind - 4) * 16 : kind * 8;
    uint32_t bits = (value >> shift) & (half ? 0xFFFFu : 0xFFu);
    if (!VideoSigned(select)) return bits;
    return half ? static_cast<int64_t>(static_cast<int16_t>(bits)) : static_cast<int64_t>(static_cast<int8_t>(bits));
}

namespace {

int64_t OperandB(uint32_t rb, int select, bool fromRegister, int imm16) {
    if (fromRegister) return VideoPart(rb, select);
    // An immediate of 0xFFFF is -1 under a signed select and 65535 otherwise.
    return VideoSigned(select) ? static_cast<int16_t>(imm16) : static_cast<uint16_t>(imm16);
}

} // namespace

uint32_t ModelVmad(const VmadForm& v, uint32_t ra, uint32_t rb, uint32_t rc) {
    // The square of 0xFFFFFFFF does not fit in int64_t, so the product is formed in 128 bits and
    // then cut to its low 64.
    __int128 product =
        static_cast<__int128>(VideoPart(ra, v.ASelect)) * OperandB(rb, v.BSelect, v.BVideo, v.Imm16);
    uint64_t sum = static_cast<uint64_t>(product);
    if (v.Mode == 2) sum = 0 - sum;
    uint32_t c = v.Mode == 1 ? 0u - rc : rc;
    sum += c;
    if (v.Mode == 3) sum += 1;
    bool signedResult = v.ASelect == 14 || v.BSelect == 14 || v.Mode == 1 || v.Mode == 2;
    if (v.Scale == 1 || v.Scale == 2) {
        int shift = v.Scale == 1 ? 7 : 15;
        sum = signedResult ? static_cast<uint64_t>(static_cast<int64_t>(sum) >> shift) : sum >> shift;
    }
    if (v.Sat) {
        auto value = static_cast<int64_t>(sum);
        if (signedResult) {
            value = std::clamp<int64_t>(value, INT32_MIN, INT32_MAX);
        } else {
            value = std::clamp<int64_t>(value, 0, 0xFFFFFFFFll);
        }
        sum = static_cast<uint64_t>(value);
    }
    return static_cast<uint32_t>(sum);
}

uint32_t ModelVmnmx(const VmnmxForm& v, uint32_t ra, uint32_t rb, uint32_t rc) {
    int64_t a = VideoPart(ra, v.ASelect);
    int64_t b = VideoPart(rb, v.BSelect);
    int64_t res = v.Max ? std::max(a, b) : std::min(a, b);
    // With mixed signs the minimum is at most the signed part, so it fits a signed word; the
    // maximum is at least the unsigned part, so it is not negative and counts as unsigned.
    bool resultSigned = VideoSigned(v.ASelect) == VideoSigned(v.BSelect) ? VideoSigned(v.ASelect) : !v.Max;
    if (v.Sat) {
        if (v.SignedDest && !resultSigned) res = std::min<int64_t>(static_cast<uint32_t>(res), 0x7FFFFFFF);
        if (!v.SignedDest && resultSigned) res = std::max<int64_t>(static_cast<int32_t>(res), 0);
    }
    auto r = static_cast<uint32_t>(res);
    // With offset 16 and 8 bits, r = 0xAB and rc = 0x11223344 give 0x11AB3344.
    auto insert = [&](int offset, int bits) {
        uint32_t mask = ((1u << bits) - 1) << offset;
        return (rc & ~mask) | ((r << offset) & mask);
    };
    switch (v.Op) {
    case 0: return insert(16, 16);
    case 1: return insert(0, 16);
    case 2: return insert(0, 8);
    case 3: return insert(16, 8);
    case 4: return r + rc;
    case 5:
        return v.SignedDest ? static_cast<uint32_t>(std::min(static_cast<int32_t>(r), static_cast<int32_t>(rc)))
                            : std::min(r, rc);
    case 6:
        return v.SignedDest ? static_cast<uint32_t>(std::max(static_cast<int32_t>(r), static_cast<int32_t>(rc)))
                            : std::max(r, rc);
    default: return r;
    }
}

bool ModelVsetpCompare(int aSelect, int bSelect, int cond, uint32_t ra, uint32_t rb) {
    bool wholeWord = (aSelect & 7) == 6 || (bSelect & 7) == 6;
    if (VideoSigned(aSelect) != VideoSigned(bSelect) && wholeWord) return false;
    int64_t a = VideoPart(ra, aSelect);
    int64_t b = VideoPart(rb, bSelect);
    switch (cond) {
    case 0: return false;
    case 1: return a < b;
    case 2: return a == b;
    case 3: return a <= b;
    case 4: return a > b;
    case 5: return a != b;
    case 6: return a >= b;
    default: return true;
    }
}

} // namespace Kestrov::TestKit
