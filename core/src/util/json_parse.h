#pragma once
// JSON reading that survives integers beyond 64 bits. simdjson refuses a whole document for one
// such number; here the number is read as a double instead, so it costs only a field that needs
// an integer, is read as a number where one is accepted, and is ignored where it is not read.
//
// Writing such a value back (an id kept as text, a value stored unchanged) gives the digits as
// they were received: a JsonDocument keeps the literals of its own document, and while it lives
// the JSON writer takes them from it. Nothing is shared between documents, and a document that
// fails to parse keeps nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

namespace corvane::util {

// The integer literals beyond 64 bits of one document, with the doubles they were read as.
class BigIntegerLiterals {
public:
    void add(double value, std::string_view literal);
    void clear() { entries_.clear(); }
    // The literal read as `value`; nothing when none was, or when two different literals of
    // this document became the same double (which one an element held cannot be told).
    std::optional<std::string_view> find(double value) const;

private:
    std::vector<std::pair<std::uint64_t, std::string>> entries_;  // by the double's bits
};

// One parse with `parser`, oversized integer literals read as doubles. The root points into the
// parser, as with simdjson. While the object lives, JsonWriter::element writes this document's
// oversized integers as received; documents nest (the innermost alive is the one consulted), so
// create it on the stack around the reading and writing of its elements.
class JsonDocument {
public:
    JsonDocument(simdjson::dom::parser& parser, std::string_view text);
    ~JsonDocument();
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    simdjson::error_code error() const { return error_; }
    simdjson::dom::element root() const { return root_; }

private:
    BigIntegerLiterals literals_;
    simdjson::error_code error_ = simdjson::UNINITIALIZED;
    simdjson::dom::element root_;
};

// The literal of an oversized integer read as `value` in the innermost JsonDocument alive on
// this thread; nothing outside one.
std::optional<std::string> big_integer_literal(double value);

}  // namespace corvane::util
