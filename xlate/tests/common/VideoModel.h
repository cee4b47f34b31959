#pragma once
// What the video instructions VMAD, VMNMX and VSETP compute, done with 64-bit host integers on the
// selected parts of their registers, for the emitter and execution tests.
#include <cstdint>

namespace Kestrov::TestKit {

// The byte, half-word or word of value that a 4-bit video select names (bit 3: signed), as a
// mathematical value.
int64_t VideoPart(uint32_t value, int select);
bool VideoSigned(int select);

struct VmadForm {
    int ASelect = 0;
    int BSelect = 0; // the whole select field, bit 3 included, also when B is an immediate
    int Mode = 0;    // 1 negates C, 2 the product, 3 adds one
    int Scale = 0;   // 1 shifts right by 7, 2 by 15
    bool Sat = false;
    bool BVideo = true; // B from Rb; otherwise the 16-bit immediate
    int Imm16 = 0;
};

// a * b, negated in mode 2, + C (a 32-bit addend, negated in mode 1), + 1 in mode 3, shifted by
// the scale, then with Sat clamped to the 32-bit range of the result's sign; the low word.
uint32_t ModelVmad(const VmadForm& form, uint32_t ra, uint32_t rb, uint32_t rc);

struct VmnmxForm {
    int ASelect = 0;
    int BSelect = 0;
    int Op = 7; // the C operation, bits 51..53
    bool Max = false;
    bool Sat = false;
    bool SignedDest = false;
};

// The minimum or maximum of the two parts (exact, whatever their signs), saturated to the
// destination's sign, then merged into or combined with C.
uint32_t ModelVmnmx(const VmnmxForm& form, uint32_t ra, uint32_t rb, uint32_t rc);

// The comparison of VSETP (cond as IComp: 0 F, 1 Lt, 2 Eq, 3 Le, 4 Gt, 5 Ne, 6 Ge, 7 T); false when
// exactly one part is signed and either is a whole word.
bool ModelVsetpCompare(int aSelect, int bSelect, int cond, uint32_t ra, uint32_t rb);

} // namespace Kestrov::TestKit
