#include "dxtrade/json_fields.h"

#include <fmt/format.h>

#include "types_json.h"

namespace corvane::dxtrade::types::fields {

using simdjson::dom::element_type;

std::optional<element> last_member(element object, std::string_view key) {
    simdjson::dom::object fields;
    if (object.get_object().get(fields)) return std::nullopt;
    std::optional<element> found;
    for (auto field : fields)
        if (field.key == key) found = field.value;
    return found;
}

std::string_view kind_of(element value) {
    switch (value.type()) {
        case element_type::ARRAY: return "an array";
        case element_type::OBJECT: return "an object";
        case element_type::INT64:
        case element_type::UINT64: return "an integer";
        case element_type::DOUBLE: return "a floating-point number";
        case element_type::STRING: return "a string";
        case element_type::BOOL: return "a boolean";
        case element_type::NULL_VALUE: return "null";
    }
    return "a value";
}

namespace {

Status mismatch(std::string_view key, std::string_view expected, element value) {
    return std::unexpected(Error::json(
        fmt::format("invalid type for field `{}`: expected {}, found {}", key, expected, kind_of(value))));
}

}  // namespace

Status read(std::string_view key, element value, std::optional<std::string>& out) {
    if (value.is_null()) return out.reset(), Status{};
    std::string_view text;
    if (value.get_string().get(text)) return mismatch(key, "a string", value);
    out = std::string(text);
    return {};
}

Status read(std::string_view key, element value, std::optional<double>& out) {
    if (value.is_null()) return out.reset(), Status{};
    double number;
    if (value.get_double().get(number)) return mismatch(key, "a number", value);
    out = number;
    return {};
}

// Only integers written without fraction or exponent that fit 64 signed bits; a whole number
// beyond 64 bits leaves the field absent.
Status read(std::string_view key, element value, std::optional<std::int64_t>& out) {
    if (value.is_null() || corvane::types::beyond_64_bits(value)) return out.reset(), Status{};
    if (value.type() != element_type::INT64) return mismatch(key, "a 64-bit integer", value);
    out = value.get_int64().value_unsafe();
    return {};
}

Status read(std::string_view key, element value, std::optional<bool>& out) {
    if (value.is_null()) return out.reset(), Status{};
    bool flag;
    if (value.get_bool().get(flag)) return mismatch(key, "a boolean", value);
    out = flag;
    return {};
}

Status read(std::string_view key, element value, std::optional<std::vector<std::string>>& out) {
    if (value.is_null()) return out.reset(), Status{};
    simdjson::dom::array array;
    if (value.get_array().get(array)) return mismatch(key, "an array of strings", value);
    std::vector<std::string> list;
    list.reserve(array.size());
    for (element item : array) {
        std::string_view text;
        if (item.get_string().get(text)) return mismatch(key, "an array of strings", item);
        list.emplace_back(text);
    }
    out = std::move(list);
    return {};
}

}  // namespace corvane::dxtrade::types::fields
