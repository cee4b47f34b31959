#pragma once
// UTF-8 as the program judges it in keys, escapes it in result files and shows it in the lines it
// writes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Xlate {

// Reads the well-formed UTF-8 sequence that starts at text[at] into codePoint and moves at past
// it. False, with at left where it was, for a byte that starts none: a stray continuation byte, a
// cut-off or overlong sequence, a surrogate, a value past U+10FFFF.
bool NextCodePoint(std::string_view text, std::size_t& at, uint32_t& codePoint);

// C0, DEL and C1 (U+0080..U+009F).
bool IsControl(uint32_t codePoint);

// The text as it may stand inside one line of the program's output (an answer, a failure line):
// well-formed UTF-8 stays as it is, a control character (a line break too) becomes one '?', and
// so does each byte that is not part of a well-formed sequence. A client that decodes the lines
// strictly reads every one of them.
std::string Printable(std::string_view text);

} // namespace Xlate
