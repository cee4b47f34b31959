/*
 * Decodes UTF-8 one sequence at a time and filters text for display on top of that decoder.
 * Printable walks the text with a single index, which NextCodePoint moves only on success, so the
 * caller must step over a bad byte itself or it would loop forever. No state outlives a call.
 */
#include "Utf8.h"

namespace Xlate {

bool NextCodePoint(std::string_view text, std::size_t& at, uint32_t& codePoint) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Requires at < text.size(), since this byte is read before the length check.
    unsigned char lead = byte(at);
    int length = lead < 0x80            ? 1
                 : (lead & 0xE0) == 0xC0 ? 2
                 : (lead & 0xF0) == 0xE0 ? 3
                 : (lead & 0xF8) == 0xF0 ? 4
                                         : 0;
    if (length == 0 || at + static_cast<std::size_t>(length) > text.size()) return false;
    static constexpr uint32_t LeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // Lowest value that needs each length: C0 80 has length 2 but decodes to 0, below 0x80, so it
    // is refused as overlong.
    static constexpr uint32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t value = lead & LeadBits[length];
    for (int i = 1; i < length; i++) {
        unsigned char next = byte(at + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80) return false;
        value = (value << 6) | (next & 0x3Fu);
    }
    if (value < Smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    at += static_cast<std::size_t>(length);
    codePoint = value;
    return true;
}

bool IsControl(uint32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

std::string Printable(std::string_view text) {
    std::string shown;
    // Each pass appends no more bytes than it consumes, so this reservation suffices.
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t start = at;
        uint32_t codePoint = 0;
        if (!NextCodePoint(text, at, codePoint)) {
            // One byte at a time: the bytes after it may start a well-formed sequence of their own.
            shown += '?';
            at++;
        } else if (IsControl(codePoint)) {
            shown += '?';
        } else {
            shown.append(text, start, at - start);
        }
    }
    return shown;
}

} // namespace Xlate
