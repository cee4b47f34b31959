#pragma once
// Reading job and request JSON with the exact type rules of the job format. A member counts as
// absent when it is missing or null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Xlate {

// Objects keep their members in document order.
using Json = nlohmann::ordered_json;

constexpr int MaxJsonDepth = 64;

// Parses one standard JSON value (no comments, no trailing commas, nesting at most 64 deep);
// fails with JsonException.
Json ParseJson(std::string_view text);

// "Object", "Array", "String", "Number", "True", "False" or "Null".
const char* JsonKindName(const Json& value);

// The member, or nullptr when it is missing or null (or the value is not an object).
const Json* Member(const Json& object, std::string_view name);

// The value as text; any other type fails with InvalidOperationException.
const std::string& AsString(const Json& value);
// The value as true or false; any other type fails with InvalidOperationException.
bool AsBool(const Json& value);
// The value as a 32-bit signed integer: a non-number fails with InvalidOperationException, a
// number without an exact 32-bit integer value with FormatException.
int32_t AsInt32(const Json& value);

std::optional<std::string> OptString(const Json& object, std::string_view name);

} // namespace Xlate
