#include "Json.h"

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
            if (depth > MaxJsonDepth) {
                throw JsonException("The maximum nesting depth of 64 has been exceeded.");
            }
        } else if (c == ']' || c == '}') {
            depth--;
        }
    }
}

[[noreturn]] void ThrowWrongKind(const char* wanted, const Json& value) {
    throw InvalidOperationException(std::string("The requested operation requires an element of type '") + wanted +
                                    "', but the target element has type '" + JsonKindName(value) + "'.");
}

} // namespace

Json ParseJson(std::string_view text) {
    CheckDepth(text);
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // Drop nlohmann's "[json.exception.parse_error.101] " tag; the kind name says it already.
        std::string message = e.what();
        if (!message.empty() && message.front() == '[') {
            auto close = message.find("] ");
            if (close != std::string::npos) message.erase(0, close + 2);
        }
        throw JsonException(message);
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
    if (value.is_number_unsigned()) {
        uint64_t v = value.get<uint64_t>();
        if (v <= static_cast<uint64_t>(INT32_MAX)) return static_cast<int32_t>(v);
    } else if (value.is_number_integer()) {
        int64_t v = value.get<int64_t>();
        if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
    }
    throw FormatException("The JSON number " + value.dump() + " is not a 32-bit integer.");
}

std::optional<std::string> OptString(const Json& object, std::string_view name) {
    const Json* value = Member(object, name);
    if (value == nullptr) return std::nullopt;
    return AsString(*value);
}

} // namespace Xlate
