/*
 * Feeds short texts to json_parse, checks the tree or null that comes back, and reads trees
 * through json_get, json_str and json_int. The expectations pin down where the parser is lenient
 * as well as where it refuses, so tightening it will fail rows here. Items point into one tree
 * through child and next, and a single json_free on the root comes after the last read of any of
 * them.
 */
#include "core/json.h"

#include <math.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Wraps inner in depth arrays: nested(2, "1") gives [[1]]. A negative depth would become a huge
// size_t.
std::string nested(int depth, const std::string &inner)
{
    return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

TEST(Json, AcceptsAndRefuses)
{
    struct Case {
        std::string text;
        bool ok;
    };
    // The depth limit counts every open value, scalars included: 63 arrays plus the number make
    // 64, which still passes. Text after the first complete value is ignored, but inside a value
    // commas, colons and quotes must be exact.
    const Case cases[] = {
        {nested(64, ""), true},
        {nested(64, "1"), false},  // the number would be the 65th open value
        {nested(63, "1"), true},
        {"[1,2,]", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"{'a':1}", false},
        {"['a']", false},
        {"{\"a\":1} trailing", true},
        {"  \r\n\t[true,false,null]", true},
        {"\"unterminated", false},
        {"\"bad \\q escape\"", false},
        {"\"\\u12\"", false},  // four characters are consumed: the closing quote with them
        {"\"ends in backslash\\", false},
        {"[1 2]", false},
        {"", false},
        {"x", false},
        {"{\"a\":}", false},
        {"[", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        JsonItem *root = json_parse(c.text.c_str());
        EXPECT_EQ(root != nullptr, c.ok);
        // Refused rows pass null here.
        json_free(root);
    }
}

TEST(Json, StringsAndEscapes)
{
    struct Case {
        const char *text;
        std::string value;
    };
    // The surrogate pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8.
    // In the last row the escape takes the four characters 4zz1, but its value is just 4, so only
    // x follows.
    const Case cases[] = {
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\u20AC\"", "\xE2\x82\xAC"},
        {"\"\\ud83d alone\"", "\xED\xA0\xBD alone"},  // a lone high surrogate stands for itself
        {"\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t\"", "\" \\ / \b \f \n \r \t"},
        {"\"raw\tbytes \xC3\xA9\"", "raw\tbytes \xC3\xA9"},
        {"\"\\u4zz1x\"", "\x04x"},  // reading stops at the first non-hex digit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        JsonItem *root = json_parse(c.text);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->kind, JSON_STRING);
        EXPECT_EQ(std::string(root->str, strlen(root->str)), c.value.c_str());
        json_free(root);
    }
    // A long string grows past the first 256 bytes.
    std::string long_text = "\"" + std::string(1000, 'x') + "\"";
    JsonItem *root = json_parse(long_text.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(root->str), std::string(1000, 'x'));
    json_free(root);
}

TEST(Json, NumbersAndWords)
{
    struct Case {
        const char *text;
        int kind;
        double num;
    };
    // Words match by their beginning, so truex is true with an x left over. Leading zeros stay
    // decimal, while 0x is read as hexadecimal.
    const Case cases[] = {
        {"1e3", JSON_NUMBER, 1000},  {"8", JSON_NUMBER, 8},       {"-2.5", JSON_NUMBER, -2.5},
        {"007", JSON_NUMBER, 7},     {"0x10", JSON_NUMBER, 16},   {"true", JSON_BOOL, 1},
        {"false", JSON_BOOL, 0},     {"null", JSON_NULL, 0},      {"truex", JSON_BOOL, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        JsonItem *root = json_parse(c.text);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->kind, c.kind);
        EXPECT_EQ(root->num, c.num);
        json_free(root);
    }
    JsonItem *neg_zero = json_parse("-0");
    ASSERT_NE(neg_zero, nullptr);
    // -0 == 0 holds for doubles, so only the sign bit can show that the minus was kept.
    EXPECT_TRUE(signbit(neg_zero->num));
    json_free(neg_zero);
}

TEST(Json, Lookups)
{
    JsonItem *root = json_parse(
        "{\"tag_name\":\"v1.2\",\"dup\":\"first\",\"dup\":\"second\",\"n\":5,\"n\":\"later\","
        "\"assets\":[{\"name\":\"a.zip\"},{\"name\":\"b.zip\"}]}");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(json_str(root, "tag_name"), "v1.2");
    EXPECT_STREQ(json_str(root, "dup"), "first");
    EXPECT_EQ(json_str(root, "n"), nullptr);  // the first "n" is a number and hides the string
    EXPECT_EQ(json_str(root, "missing"), nullptr);
    // A failed lookup can be handed straight to json_get.
    EXPECT_EQ(json_get(nullptr, "x"), nullptr);
    JsonItem *assets = json_get(root, "assets");
    ASSERT_NE(assets, nullptr);
    EXPECT_EQ(json_get(assets, "name"), nullptr);  // not an object
    ASSERT_NE(assets->child, nullptr);
    ASSERT_NE(assets->child->next, nullptr);
    EXPECT_STREQ(json_str(assets->child->next, "name"), "b.zip");
    EXPECT_EQ(assets->child->next->next, nullptr);
    json_free(root);
    json_free(nullptr);
}

TEST(Json, StringsHoldingNulAreNoNames)
{
    // A C string would end at the NUL: "evil.zip\u0000.exe" would read as "evil.zip".
    JsonItem *root = json_parse(
        "{\"assets\":[{\"name\":\"evil.zip\\u0000.exe\",\"size\":1},{\"name\":\"ok.zip\"}],"
        "\"tag\\u0000x\":\"v9\",\"tag\":\"v1\",\"odd\":\"\\u0zzz\",\"body\":\"fine\"}");
    ASSERT_NE(root, nullptr);  // the rest of the document stays usable
    JsonItem *assets = json_get(root, "assets");
    ASSERT_NE(assets, nullptr);
    ASSERT_NE(assets->child, nullptr);
    EXPECT_EQ(json_str(assets->child, "name"), nullptr);
    // The item keeps its name but becomes a null value, so json_get finds it while json_str does
    // not.
    EXPECT_EQ(json_get(assets->child, "name")->kind, JSON_NULL);
    EXPECT_STREQ(json_str(assets->child->next, "name"), "ok.zip");
    // The key with the NUL comes first, so if it were cut short, the first match would give v9.
    EXPECT_STREQ(json_str(root, "tag"), "v1");  // the key with a NUL is not "tag"
    EXPECT_EQ(json_str(root, "odd"), nullptr);   // a short escape that reads as 0
    EXPECT_STREQ(json_str(root, "body"), "fine");
    json_free(root);
}

TEST(Json, WholeNumbersWhereTheLauncherNeedsThem)
{
    JsonItem *root = json_parse(
        "{\"version\":8,\"size\":1e3,\"half\":8.5,\"big\":1e300,\"neg\":-3,\"text\":\"8\","
        "\"huge\":9223372036854775808,\"inf\":-inf}");
    ASSERT_NE(root, nullptr);
    struct Case {
        const char *key;
        int64_t lo, hi;
        int result;
        int64_t value;
    };
    // Result 0 is success, 1 a missing key, and -1 a value that is not a whole number in range.
    // The huge value is 2^63, one above INT64_MAX; as a double INT64_MAX rounds up to that same
    // number, so a plain comparison of doubles would let it through.
    const Case cases[] = {
        {"version", 0, 1000, 0, 8},    {"size", 0, INT64_MAX, 0, 1000}, {"half", 0, 100, -1, 0},
        {"big", 0, INT64_MAX, -1, 0},  {"neg", 0, 100, -1, 0},          {"neg", -10, 10, 0, -3},
        {"text", 0, 100, -1, 0},       {"missing", 0, 100, 1, 0},       {"huge", INT64_MIN, INT64_MAX, -1, 0},
        {"inf", INT64_MIN, INT64_MAX, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // Reset for each row, so a refused 8.5 must not leave 8 behind.
        int64_t v = 0;
        EXPECT_EQ(json_int(root, c.key, c.lo, c.hi, &v), c.result);
        EXPECT_EQ(v, c.value);
    }
    json_free(root);
}

}  // namespace
