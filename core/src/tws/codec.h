#pragma once
// The TWS wire codec: length-prefixed frames, NUL-terminated text fields, and the value
// spellings both directions use (unset ints and doubles, decimals, booleans, \uXXXX escapes).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace corvane::tws {

// Frames longer than this are treated as a broken stream, as IB's own clients do.
inline constexpr std::size_t kMaxFrameLength = 0xFFFFFF;

// The texts TWS and IB's clients use for "unset".
inline constexpr std::string_view kUnsetIntText = "2147483647";
inline constexpr std::string_view kUnsetDoubleText = "1.7976931348623157e+308";

// 4-byte big-endian length followed by the payload.
std::string frame(std::string_view payload);

// The opening bytes of a connection: "API\0" and one frame holding "v<min>..<max>" (no NUL).
std::string handshake_bytes(int min_version, int max_version);

// Splits a byte stream into frame payloads; TCP may cut frames anywhere.
class FrameSplitter {
public:
    void append(std::string_view bytes);
    // The next complete payload, valid until the next call of append or next (it points into
    // the splitter's buffer); nullopt while more bytes are needed; an error when the stream
    // announces an impossible frame length (the stream cannot be resynchronised after that).
    Result<std::optional<std::string_view>> next();

private:
    std::string buffer_;
    std::size_t start_ = 0;
};

// Builds one request payload. Request text is printable ASCII: a NUL would split the field and
// shift every later one, and TWS takes no other text, so anything else is refused rather than
// sent. The error names the field (`name` when given, else its position in the message).
class FieldWriter {
public:
    FieldWriter& add(std::string_view text);
    FieldWriter& add(const char* text) { return add(std::string_view(text)); }
    // A text field whose refusal should name it ("symbol", "pattern", "account").
    FieldWriter& add_text(std::string_view name, std::string_view text);
    FieldWriter& add(int value);
    FieldWriter& add(std::int64_t value);
    FieldWriter& add(bool value);
    // Shortest round-trip positional text with a decimal point, never an exponent ("0.0",
    // "150.25", "100000.0"): TWS reads plain decimal text.
    FieldWriter& add_double(double value);
    // Empty when absent.
    FieldWriter& add_double(std::optional<double> value);
    // Plain decimal text for quantities ("100", "0.5", "100000"), never an exponent.
    FieldWriter& add_decimal(double value);
    FieldWriter& add_empty(int count = 1);

    // The payload, or the reason a field could not be written.
    Result<std::string> finish() &&;

private:
    FieldWriter& append(std::string_view text, std::string_view name);

    std::string payload_;
    int fields_ = 0;
    std::optional<std::string> invalid_;
};

// Reads the fields of one payload in order. Reading past the last field or a field that does
// not parse marks the reader failed; every later read returns a neutral value, so a decoder
// reads its layout straight through and checks ok() once at the end. The field separators are
// found in one pass when the reader is made, so that reading or skipping a field is an index.
class FieldReader {
public:
    explicit FieldReader(std::string_view payload);
    FieldReader(const FieldReader&) = delete;  // field_ends_ may point into the reader itself
    FieldReader& operator=(const FieldReader&) = delete;

    bool ok() const { return !failure_; }
    const std::string& failure() const { return *failure_; }
    bool at_end() const { return failure_ || static_cast<std::size_t>(next_field_) >= fields_; }

    // Inline, as every field of every message passes here.
    std::string_view raw() {
        const auto index = static_cast<std::size_t>(next_field_);
        if (failure_ || index >= fields_) return past_end();
        field_ = next_field_++;
        const std::size_t start = index == 0 ? 0 : field_end(index - 1) + 1;
        return payload_.substr(start, field_end(index) - start);
    }
    std::string str() { return std::string(raw()); }
    // Text with TWS's \uXXXX escapes turned into UTF-8.
    std::string escaped_str();
    // The same into `out`, whose buffer is reused.
    void escaped_str_into(std::string& out);
    void skip(int count = 1);

    int int32() {                             // empty -> 0
        const std::string_view text = raw();
        if (text.empty()) return 0;
        // A plain non-negative number of up to nine digits: the common case, read here.
        if (text.size() <= 9) {
            int v = 0;
            std::size_t i = 0;
            for (; i < text.size(); ++i) {
                const auto digit = static_cast<unsigned>(text[i]) - '0';
                if (digit > 9) break;
                v = v * 10 + static_cast<int>(digit);
            }
            if (i == text.size()) return v;
        }
        return int32_of(text);
    }
    std::optional<int> int32_unset();         // empty or 2147483647 -> absent
    std::int64_t int64();                     // empty -> 0
    bool boolean();                           // integer != 0; empty -> false
    double dbl();                             // empty -> 0
    std::optional<double> dbl_unset();        // empty or DBL_MAX -> absent
    std::optional<double> dbl_max_unset();    // empty -> 0, DBL_MAX -> absent
    std::optional<double> decimal();          // ',' stripped; empty and sentinels -> absent

    // A count of repeated blocks; negative counts fail the reader.
    int count();

    // Marks the message undecodable (first reason wins); the reason names the index of the
    // field read last, where decoding stopped.
    void fail(std::string why);

private:
    // The text as an integer in [min, max]; otherwise the reader fails ("not <what>: ...").
    // Written to `out` (no optional in the way: its copies through the stack cost a
    // store-forwarding stall on every field); false when the reader failed.
    bool integer_in(std::string_view text, std::int64_t min, std::int64_t max, std::string_view what,
                    std::int64_t& out);
    // The text as a number; otherwise the reader fails.
    bool number(std::string_view text, double& out);

    void add_field_end(std::size_t end);
    std::string_view past_end();  // the read of a field the payload lacks (or after a failure)
    int int32_of(std::string_view text);  // any other 32-bit integer text
    std::uint32_t field_end(std::size_t index) const { return field_ends_[index]; }

    // Where each field ends (its NUL, or the payload's end for a last field without one): in
    // ends_ while they fit, else all of them in more_ends_.
    static constexpr std::size_t kInlineFields = 256;
    std::string_view payload_;
    std::size_t fields_ = 0;
    std::uint32_t ends_[kInlineFields];
    std::vector<std::uint32_t> more_ends_;
    const std::uint32_t* field_ends_ = ends_;  // ends_ or more_ends_.data()
    int next_field_ = 0;  // index of the next field in the payload (0: the message id)
    int field_ = 0;       // index of the field read last: failures name it
    std::optional<std::string> failure_;
};

// TWS escapes non-ASCII characters as \uXXXX (UTF-16 units); surrogate pairs are joined, a
// lone surrogate becomes U+FFFD, and anything that is not a complete escape stays as it is.
std::string decode_unicode_escapes(std::string_view text);
// The same into `out` (replacing its text; its buffer is reused).
void decode_unicode_escapes_into(std::string_view text, std::string& out);

// The entries of a `separator`-separated list, in order, empty entries dropped (TWS leaves
// trailing separators in account lists and trading hours).
std::vector<std::string> split_list(std::string_view text, char separator);

// Number parsing shared by the reader and the back end: the whole text must parse; one
// leading sign, "+" or "-"; "inf" and "nan" spellings are accepted here (TWS writes Infinity).
std::optional<std::int64_t> parse_int64(std::string_view text);
std::optional<double> parse_double(std::string_view text);

}  // namespace corvane::tws
