#pragma once
// Strict readers of single JSON members for the DXtrade wire records: null leaves the field
// absent, any other value of the wrong kind fails with a text naming the member.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "error.h"

namespace corvane::dxtrade::types::fields {

using simdjson::dom::element;

// The last value of `key` in an object, as a serde-style reader keeps a repeated key; nullopt
// when `object` is not an object or has no such member.
std::optional<element> last_member(element object, std::string_view key);

// "an array", "a string", "null", ... for error texts.
std::string_view kind_of(element value);

Status read(std::string_view key, element value, std::optional<std::string>& out);
Status read(std::string_view key, element value, std::optional<double>& out);
Status read(std::string_view key, element value, std::optional<std::int64_t>& out);
Status read(std::string_view key, element value, std::optional<bool>& out);
Status read(std::string_view key, element value, std::optional<std::vector<std::string>>& out);

}  // namespace corvane::dxtrade::types::fields
