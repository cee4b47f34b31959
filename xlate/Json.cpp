/*
 * Turns raw JSON text into a Json tree and reads typed values out of it. ParseJson checks nesting
 * and stray NUL bytes around the nlohmann parse and rethrows the library's errors as
 * JsonException. The readers then work on the finished tree: Member finds a value, the As
 * functions check its type before reading, and OptString joins the two steps. Nothing is kept
 * between calls.
 */
#include "Json.h"

#include <string>

#include "Common/Failures.h"

namespace Xlate {

using namespace Kestrov;

namespace {

// nlohmann's own parser would accept any depth; the limit is checked on the raw text first.
void CheckDepth(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            depth++;
            // The 64th open bracket passes and the 65th throws, closed ones having been
            // subtracted.
            if (depth > MaxJsonDepth) {
                throw JsonException("The maximum nesting depth of 64 has been exceeded.");
            }
        } else if (c == ']' || c == '}') {
            // A stray closer can take depth below zero; the parser rejects such text afterwards.
            depth--;
        }
    }
}

[[noreturn]] void ThrowWrongKind(const char* wanted, const Json& value) {
    throw InvalidOperationException(std::string("The requested operation requires an element of type '") + wanted +
                                    "', but the target element has type '" + JsonKindName(value) + "'.");
}

// Drops nlohmann's "[json.exception.parse_error.101] " tag; the kind name says it already.
std::string WithoutTag(std::string message) {
    if (!message.empty() && message.front() == '[') {
        auto close = message.find("] ");
        if (close != std::string::npos) message.erase(0, close + 2);
    }
    return message;
}

// nlohmann's reader takes a NUL byte for the end of the input (as in a C string), so a value
// followed by NUL and anything at all would pass. The byte is an error like any other stray byte.
[[noreturn]] void ThrowStrayNul(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; i++) {
        if (text[i] == '\n') {
            line++;
            lineStart = i + 1;
        }
    }
    throw JsonException("parse error at line " + std::to_string(line) + ", column " +
                        std::to_string(offset - lineStart + 1) +
                        ": syntax error while parsing value - invalid character U+0000 (NUL)");
}

} // namespace

Json ParseJson(std::string_view text) {
    CheckDepth(text);
    // This offset counts from 0 but e.byte from 1, hence nul + 1 below. An error at an earlier
    // byte keeps the parser's own message.
    std::size_t nul = text.find('\0');
    try {
        Json value = Json::parse(text.begin(), text.end());
        if (nul != std::string_view::npos) ThrowStrayNul(text, nul);
        return value;
    } catch (const Json::parse_error& e) {
        // The reader stopped at the NUL as if the input had ended there.
        if (nul != std::string_view::npos && e.byte == nul + 1) ThrowStrayNul(text, nul);
        throw JsonException(WithoutTag(e.what()));
    } catch (const Json::exception& e) {
        throw JsonException(WithoutTag(e.what()));
    }
}

const char* JsonKindName(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: return "Object";
    case Json::value_t::array: return "Array";
    case Json::value_t::string: return "String";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "Number";
    case Json::value_t::null: return "Null";
    default: return "Undefined";
    }
}

// The pointer leads into the given object, so it must not outlive it.
const Json* Member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

const std::string& AsString(const Json& value) {
    if (!value.is_string()) ThrowWrongKind("String", value);
    return value.get_ref<const std::string&>();
}

bool AsBool(const Json& value) {
    if (!value.is_boolean()) ThrowWrongKind("Boolean", value);
    return value.get<bool>();
}

int32_t AsInt32(const Json& value) {
    if (!value.is_number()) ThrowWrongKind("Number", value);
    // Unsigned must be tested first, because is_number_integer is also true for it:
    // 18446744073709551615 read as int64_t would become -1 and pass.
    if (value.is_number_unsigned()) {
        uint64_t v = value.get<uint64_t>();
        if (v <= static_cast<uint64_t>(INT32_MAX)) return static_cast<int32_t>(v);
    } else if (value.is_number_integer()) {
        int64_t v = value.get<int64_t>();
        if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
    }
    // Out-of-range integers such as 2147483648 and every floating-point number, even 1.0, end
    // here.
    throw FormatException("The JSON number " + value.dump() + " is not a 32-bit integer.");
}

std::optional<std::string> OptString(const Json& object, std::string_view name) {
    const Json* value = Member(object, name);
    if (value == nullptr) return std::nullopt;
    // The result holds a copy, independent of the tree. A present value of another type throws
    // instead of counting as absent.
    return AsString(*value);
}

} // namespace Xlate
