#pragma once
// A small JSON writer for the documents whose exact text matters (request bodies, dumps):
// compact or two-space indented layout, members in the order written, strings escaped as
// \" \\ \b \f \n \r \t and \u00XX for other controls (C0, DEL and C1), invalid UTF-8 replaced
// by U+FFFD, everything else raw UTF-8, doubles in their shortest round-trip form with ".0" for
// whole values and null when not finite.
//
//     JsonWriter w;
//     w.begin_object().key("symbol").string("EURUSD").key("qty").number(1.0).end_object();
//     w.text();  // {"symbol":"EURUSD","qty":1.0}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace corvane::util {

// `text` as a JSON string literal, quotes included.
std::string json_quote(std::string_view text);
void append_json_quoted(std::string& out, std::string_view text);

// A parsed JSON tree as compact JSON (what JsonWriter::element writes in the compact layout),
// appended without the writer's bookkeeping.
void append_compact_json(std::string& out, simdjson::dom::element value);

class JsonWriter {
public:
    enum class Layout { Compact, Indented };

    explicit JsonWriter(Layout layout = Layout::Compact) : layout_(layout) {}

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    // Member name; the next value written belongs to it.
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view value);
    JsonWriter& number(double value);  // null when not finite
    JsonWriter& integer(std::int64_t value);
    JsonWriter& unsigned_integer(std::uint64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    // Already serialised JSON, inserted as one value; DEL, C1 controls and invalid UTF-8 in it
    // are escaped or replaced as in strings.
    JsonWriter& raw(std::string_view json);
    // A parsed JSON tree, written in this writer's layout (object members in document order).
    JsonWriter& element(simdjson::dom::element value);

    // Optional values: null when absent.
    JsonWriter& opt_string(const std::optional<std::string>& value);
    JsonWriter& opt_number(const std::optional<double>& value);
    JsonWriter& opt_integer(const std::optional<std::int64_t>& value);
    JsonWriter& opt_boolean(const std::optional<bool>& value);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    struct Level {
        bool is_object;
        bool has_members = false;
    };

    void before_value();
    void open(char bracket, bool is_object);
    void close(char bracket);
    void newline_and_indent();

    Layout layout_;
    std::string out_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

}  // namespace corvane::util
