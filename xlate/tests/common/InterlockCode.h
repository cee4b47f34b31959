#pragma once
// The helper functions that compiled fragment shaders call around a pixel interlock section, as
// the compiler writes them: the tests build programs that call them in every arrangement.
#include <string>

#include "common/Asm.h"

namespace Kestrov::Test {

// The get-address helper under the label: the lock word's address in R4:R5 (from constant buffer
// 0 words 404 and 405) and the expected value in R6. The compiler's own helper puts its
// intermediate sum in R8; another register there changes which registers the helper writes.
void AppendGetAddressHelper(Asm& code, const std::string& label, int iadd32iDest = 8);

// "lastWarp": whether this is the last active thread of its warp, the answer in P1.
void AppendIsLastWarpThread(Asm& code);

// "begin": wait until the high half of the lock word at R4 equals R6, in the last thread of each
// warp (through "lastWarp").
void AppendInterlockBegin(Asm& code);

} // namespace Kestrov::Test
