#include <gtest/gtest.h>

#include <string>

#include "AppTestKit.h"
#include "Utf8.h"

using namespace Xlate;
using AppTest::IsOneLineOfText;

// Text shown in the program's lines keeps every well-formed character but the controls. A control
// (C0, DEL, C1) becomes one '?', and so does each byte that is not part of a well-formed sequence,
// so that what follows it still shows as what it is.
TEST(Utf8Test, PrintableShowsControlsAndIllFormedBytesAsQuestionMarks) {
    struct Row {
        std::string in;
        std::string shown;
    };
    // é, a CJK letter, U+1F600, U+10FFFF
    const std::string letters = "k\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF";
    const Row rows[] = {
        {"", ""},
        {"plain ~ text", "plain ~ text"},
        {letters, letters},
        {"\xC2\xA0|\xEF\xBF\xBD", "\xC2\xA0|\xEF\xBF\xBD"}, // just past the C1 controls; U+FFFD itself
        {std::string("a\0b\tc\rd\ne\x1F" "f\x7F", 12), "a?b?c?d?e?f?"},
        {"\xC2\x80|\xC2\x85|\xC2\x9F", "?|?|?"},
        {"stray\x80", "stray?"},
        {"\xFF\xFE\xF8\x88\x80\x80\x80", "???????"},
        {"cut\xE6\x97", "cut??"},
        {"\xE6\x97" "a\xC3", "??a?"},
        {"\xF0\x9F\x98", "???"},
        {"\xC3\xA9\xA9", "\xC3\xA9?"},
        {"\xC0\xAF|\xE0\x80\xAF|\xF0\x80\x80\xAF", "??|???|????"}, // overlong forms
        {"\xED\xA0\x80|\xED\xBF\xBF", "???|???"},                  // surrogates
        {"\xF4\x90\x80\x80|\xF5\x80\x80\x80", "????|????"},         // past U+10FFFF
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.in));
        std::string shown = Printable(row.in);
        EXPECT_EQ(shown, row.shown);
        EXPECT_TRUE(IsOneLineOfText(shown));
    }
}

// Printable leaves exactly the texts that a strict reader takes (written apart from it, after the
// standard's table of well-formed byte ranges) as they are, and makes every other one such a text:
// over every string of one or two bytes and every lead byte with every second byte and the edges
// of the further ones.
TEST(Utf8Test, PrintableAgreesWithAStrictReader) {
    auto check = [](const std::string& text) {
        std::string shown = Printable(text);
        if (!IsOneLineOfText(shown) || (shown == text) != IsOneLineOfText(text)) {
            ADD_FAILURE() << testing::PrintToString(text) << " shown as " << testing::PrintToString(shown);
            return false;
        }
        return true;
    };
    for (int a = 0; a < 256; a++) {
        if (!check(std::string(1, static_cast<char>(a)))) return;
        for (int b = 0; b < 256; b++) {
            std::string two = {static_cast<char>(a), static_cast<char>(b)};
            if (!check(two)) return;
            if (a < 0xE0 || a > 0xF7) continue;
            for (char c : {'\x7F', '\x80', '\xBF', '\xC0'}) {
                if (!check(two + c)) return;
                for (char d : {'a', '\x80', '\xBF'}) {
                    if (!check(two + c + d)) return;
                }
            }
        }
    }
}
