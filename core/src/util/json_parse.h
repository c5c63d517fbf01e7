#pragma once
// JSON reading that survives integers beyond 64 bits. simdjson refuses a whole document for one
// such number; here the number is read as a double instead, so it costs only a field that needs
// an integer, is read as a number where one is accepted, and is ignored where it is not read.
// Its literal text is remembered, so that writing the value back (an id kept as text, a value
// stored unchanged) gives the digits as they were received.

#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace corvane::util {

// parser.parse(text), with oversized integer literals read as doubles. The root points into
// `parser`, as with simdjson.
simdjson::error_code parse_json(simdjson::dom::parser& parser, std::string_view text,
                                simdjson::dom::element& root);

// The literal of an oversized integer that parse_json read as `value` on this thread, among the
// most recent ones.
std::optional<std::string> big_integer_literal(double value);

}  // namespace corvane::util
