#include "util/json_writer.h"

#include "util/json_parse.h"

#include <cassert>
#include <charconv>

#include "util/float_text.h"
#include "util/utf8.h"

namespace corvane::util {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

void append_u00(std::string& out, unsigned value) {
    out.append("\\u00");
    out.push_back(kHex[value >> 4]);
    out.push_back(kHex[value & 0x0F]);
}

// From text[pos], a non-ASCII byte: the sequence it starts, with a C1 control escaped and an
// invalid sequence replaced, so that a document never holds a byte a terminal would obey nor
// invalid UTF-8. Moves pos past it.
void append_non_ascii(std::string& out, std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    const auto cp = next_utf8(text, pos);
    if (!cp)
        out.append(kReplacement);
    else if (*cp <= 0x9F)
        append_u00(out, static_cast<unsigned>(*cp));
    else
        out.append(text.substr(start, pos - start));
}

// Printable ASCII that a JSON string holds as it is.
bool is_plain(char c) { return c >= 0x20 && c != 0x7F && c != '"' && c != '\\'; }

}  // namespace

void append_json_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Plain characters are copied a run at a time.
        std::size_t run = pos;
        while (run < text.size() && is_plain(text[run])) ++run;
        out.append(text.data() + pos, run - pos);
        pos = run;
        if (pos == text.size()) break;
        const char c = text[pos];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            append_non_ascii(out, text, pos);
            continue;
        }
        ++pos;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (byte < 0x20 || byte == 0x7F)
                    append_u00(out, byte);
                else
                    out.push_back(c);
        }
    }
    out.push_back('"');
}

// Already serialised JSON: its strings may hold DEL or C1 controls as raw characters (valid
// JSON), or invalid UTF-8 from a lenient source. Outside strings JSON has neither, so each is
// rewritten in place as an escape or U+FFFD, which keeps the document's meaning.
void append_json_raw(std::string& out, std::string_view json) {
    std::size_t pos = 0;
    while (pos < json.size()) {
        const auto byte = static_cast<unsigned char>(json[pos]);
        if (byte >= 0x80) {
            append_non_ascii(out, json, pos);
        } else if (byte == 0x7F) {
            append_u00(out, byte);
            ++pos;
        } else {
            out.push_back(json[pos++]);
        }
    }
}

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_quoted(out, text);
    return out;
}

void JsonWriter::newline_and_indent() {
    out_.push_back('\n');
    out_.append(levels_.size() * 2, ' ');
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    assert(!level.is_object && "object members need a key first");
    if (level.has_members) out_.push_back(',');
    level.has_members = true;
    if (layout_ == Layout::Indented) newline_and_indent();
}

void JsonWriter::open(char bracket, bool is_object) {
    before_value();
    out_.push_back(bracket);
    levels_.push_back(Level{is_object});
}

void JsonWriter::close(char bracket) {
    assert(!levels_.empty() && !after_key_);
    const bool had_members = levels_.back().has_members;
    levels_.pop_back();
    if (layout_ == Layout::Indented && had_members) newline_and_indent();
    out_.push_back(bracket);
}

JsonWriter& JsonWriter::begin_object() {
    open('{', true);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    assert(!levels_.empty() && levels_.back().is_object);
    close('}');
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    open('[', false);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    assert(!levels_.empty() && !levels_.back().is_object);
    close(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    assert(!levels_.empty() && levels_.back().is_object && !after_key_);
    Level& level = levels_.back();
    if (level.has_members) out_.push_back(',');
    level.has_members = true;
    if (layout_ == Layout::Indented) newline_and_indent();
    append_json_quoted(out_, name);
    out_.append(layout_ == Layout::Indented ? ": " : ":");
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
    before_value();
    append_json_quoted(out_, value);
    return *this;
}

JsonWriter& JsonWriter::number(double value) {
    before_value();
    out_.append(f64_json_text(value));
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
    before_value();
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, end);
    return *this;
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t value) {
    before_value();
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, end);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    before_value();
    out_.append(value ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_.append("null");
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    before_value();
    append_json_raw(out_, json);
    return *this;
}

void append_compact_json(std::string& out, simdjson::dom::element value) {
    using simdjson::dom::element_type;
    switch (value.type()) {
        case element_type::ARRAY: {
            const simdjson::dom::array items = value.get_array().value_unsafe();
            out.push_back('[');
            bool first = true;
            for (simdjson::dom::element item : items) {
                if (!first) out.push_back(',');
                first = false;
                append_compact_json(out, item);
            }
            out.push_back(']');
            return;
        }
        case element_type::OBJECT: {
            const simdjson::dom::object members = value.get_object().value_unsafe();
            out.push_back('{');
            bool first = true;
            for (auto field : members) {
                if (!first) out.push_back(',');
                first = false;
                append_json_quoted(out, field.key);
                out.push_back(':');
                append_compact_json(out, field.value);
            }
            out.push_back('}');
            return;
        }
        case element_type::INT64:
        case element_type::UINT64: {
            char buf[24];
            const auto [end, ec] = value.type() == element_type::INT64
                                       ? std::to_chars(buf, buf + sizeof buf, value.get_int64().value_unsafe())
                                       : std::to_chars(buf, buf + sizeof buf, value.get_uint64().value_unsafe());
            out.append(buf, end);
            return;
        }
        case element_type::DOUBLE: {
            const double number_value = value.get_double().value_unsafe();
            if (auto literal = big_integer_literal(number_value)) return append_json_raw(out, *literal);
            out.append(f64_json_text(number_value));
            return;
        }
        case element_type::STRING: return append_json_quoted(out, value.get_string().value_unsafe());
        case element_type::BOOL: out.append(value.get_bool().value_unsafe() ? "true" : "false"); return;
        case element_type::NULL_VALUE: out.append("null"); return;
    }
    out.append("null");
}

JsonWriter& JsonWriter::element(simdjson::dom::element value) {
    using simdjson::dom::element_type;
    if (layout_ == Layout::Compact) {
        before_value();
        append_compact_json(out_, value);
        return *this;
    }
    switch (value.type()) {
        case element_type::ARRAY: {
            // Held in a local: value_unsafe() on a temporary result returns a reference into it.
            const simdjson::dom::array items = value.get_array().value_unsafe();
            begin_array();
            for (simdjson::dom::element item : items) element(item);
            return end_array();
        }
        case element_type::OBJECT: {
            const simdjson::dom::object members = value.get_object().value_unsafe();
            begin_object();
            for (auto field : members) {
                key(field.key);
                element(field.value);
            }
            return end_object();
        }
        case element_type::INT64: return integer(value.get_int64().value_unsafe());
        case element_type::UINT64: return unsigned_integer(value.get_uint64().value_unsafe());
        case element_type::DOUBLE: {
            // An integer beyond 64 bits that the reader widened is written as it was received.
            const double number_value = value.get_double().value_unsafe();
            if (auto literal = big_integer_literal(number_value)) return raw(*literal);
            return number(number_value);
        }
        case element_type::STRING: return string(value.get_string().value_unsafe());
        case element_type::BOOL: return boolean(value.get_bool().value_unsafe());
        case element_type::NULL_VALUE: return null();
    }
    return null();
}

JsonWriter& JsonWriter::opt_string(const std::optional<std::string>& value) {
    return value ? string(*value) : null();
}

JsonWriter& JsonWriter::opt_number(const std::optional<double>& value) {
    return value ? number(*value) : null();
}

JsonWriter& JsonWriter::opt_integer(const std::optional<std::int64_t>& value) {
    return value ? integer(*value) : null();
}

JsonWriter& JsonWriter::opt_boolean(const std::optional<bool>& value) {
    return value ? boolean(*value) : null();
}

}  // namespace corvane::util
