/*
 * Converts between raw bytes on the wire and the typed values that requests and messages carry.
 * Incoming bytes are gathered by FrameSplitter::append, next() hands out one payload at a time,
 * and a FieldReader walks that payload field by field. Payloads and raw() texts are views, so the
 * bytes beneath them must stay put until the values are copied out. Outgoing values go through
 * FieldWriter, and frame() puts the length before a finished payload. Reader and writer both keep
 * their first error and carry on, so callers can check once at the end.
 */
#include "tws/codec.h"

#include <charconv>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "util/float_text.h"
#include "util/utf8.h"

namespace corvane::tws {

namespace {

void append_be32(std::string& out, std::uint32_t n) {
    out.push_back(static_cast<char>((n >> 24) & 0xFF));
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
}

// Each byte goes through unsigned char first: a plain char of 0x80 or more could be negative, and
// its sign bits would spill over the higher bytes. The bytes 00 00 01 02 give 258.
std::uint32_t read_be32(const char* p) {
    auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

bool is_sentinel_int(std::int64_t v) { return v == INT_MAX; }

// The UTF-16 unit of a complete "\uXXXX" at text[i], if there is one.
std::optional<std::uint32_t> escape_at(std::string_view text, std::size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
    std::uint32_t unit = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i + 2, text.data() + i + 6, unit, 16);
    if (ec != std::errc() || ptr != text.data() + i + 6) return std::nullopt;
    return unit;
}

}  // namespace

std::string frame(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    // The length counts the payload alone, not its own four bytes, which matches how
    // FrameSplitter::next reads it.
    append_be32(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

std::string handshake_bytes(int min_version, int max_version) {
    // The explicit length 4 keeps the NUL, which a plain C string conversion would drop. These
    // four bytes stand before the first frame and have no length prefix themselves.
    std::string out("API\0", 4);
    out += frame(fmt::format("v{}..{}", min_version, max_version));
    return out;
}

void FrameSplitter::append(std::string_view bytes) {
    // Drop consumed bytes once they dominate, so the buffer does not grow with the session.
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
        // Erasing only when at least half the buffer is consumed means no more bytes are moved
        // than were dropped. With 60 of 100 bytes consumed, 40 move; with 10 of 100, nothing does
        // yet.
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

Result<std::optional<std::string_view>> FrameSplitter::next() {
    // The payload returned last is no longer needed: an all-consumed buffer starts over.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    const std::size_t available = buffer_.size() - start_;
    if (available < 4) return std::nullopt;
    const std::uint32_t length = read_be32(buffer_.data() + start_);
    // Checked before waiting for the body, so an impossible length fails at once instead of
    // buffering towards it. start_ is not advanced, so later calls meet the same header and return
    // the same error.
    if (length > kMaxFrameLength)
        return std::unexpected(
            Error::io(fmt::format("TWS sent a frame of {} bytes (limit {})", length,
                                  kMaxFrameLength)));
    // The subtraction cannot wrap, as at least four bytes are present here. start_ still points at
    // the header, so the next call reads the length again.
    if (available - 4 < length) return std::nullopt;
    const std::string_view payload = std::string_view(buffer_).substr(start_ + 4, length);
    // Consuming only moves the offset; the bytes stay in buffer_, which keeps the returned view
    // valid. A zero-length frame yields an empty view, which is distinct from nullopt.
    start_ += 4 + length;
    return payload;
}

FieldWriter& FieldWriter::add(std::string_view text) { return append(text, {}); }

FieldWriter& FieldWriter::add_text(std::string_view name, std::string_view text) {
    return append(text, name);
}

// Every non-empty field passes through here. The counter goes up before the check, so an unnamed
// field is reported by its position counted from 1. Refused text is still appended, which does no
// harm because finish() returns the error instead of the payload.
FieldWriter& FieldWriter::append(std::string_view text, std::string_view name) {
    ++fields_;
    for (unsigned char c : text) {
        // Accepts 0x20 to 0x7E. DEL (0x7F) falls through and is reported as a control character,
        // and bytes from 0x80 up as non-ASCII.
        if (c >= 0x20 && c < 0x7F) continue;
        if (!invalid_) {
            const std::string field =
                name.empty() ? fmt::format("request field {}", fields_) : std::string(name);
            invalid_ = c >= 0x80 ? fmt::format("{} is not ASCII text: '{}' (TWS takes ASCII only)",
                                               field, text)
                                 : fmt::format("{} contains a control character (0x{:02x})",
                                               field, c);
        }
        break;
    }
    payload_.append(text);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::add(int value) { return add(std::string_view(fmt::format("{}", value))); }

FieldWriter& FieldWriter::add(std::int64_t value) {
    return add(std::string_view(fmt::format("{}", value)));
}

FieldWriter& FieldWriter::add(bool value) { return add(std::string_view(value ? "1" : "0")); }

FieldWriter& FieldWriter::add_double(double value) {
    std::string text = util::f64_plain_text(value);
    // A whole number gets its point here, so 100000 becomes "100000.0" while 150.25 is unchanged.
    // The finite check keeps ".0" off infinity and NaN texts.
    if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
    return add(std::string_view(text));
}

FieldWriter& FieldWriter::add_double(std::optional<double> value) {
    return value ? add_double(*value) : add_empty();
}

FieldWriter& FieldWriter::add_decimal(double value) {
    return add(std::string_view(util::f64_plain_text(value)));
}

FieldWriter& FieldWriter::add_empty(int count) {
    // An empty field is just its NUL. Counting it keeps the positions in later error messages
    // right. The count must not be negative, since it becomes an unsigned length.
    fields_ += count;
    payload_.append(static_cast<std::size_t>(count), '\0');
    return *this;
}

// Callable only on an rvalue because it moves the payload out; the writer is not meant to be used
// afterwards.
Result<std::string> FieldWriter::finish() && {
    if (invalid_) return std::unexpected(Error::config(*invalid_));
    return std::move(payload_);
}

// Records the offset of each field's end without copying the payload, which must therefore outlive
// the reader. A payload of "4", NUL, "27", NUL stores the ends 1 and 4.
FieldReader::FieldReader(std::string_view payload) : payload_(payload) {
    const char* p = payload.data();
    const std::size_t n = payload.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: fields are short, and a call per field would cost more than this.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Bit k of the mask is set when byte i + k is NUL.
        auto nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
        if (fields_ + 16 <= kInlineFields) {  // room for a whole block's fields: no check per field
            // Clearing the lowest set bit each round yields the ends in ascending order, which
            // field_end() relies on: a mask of 1001 at i = 16 stores 16 and 19.
            for (; nuls != 0; nuls &= nuls - 1)
                ends_[fields_++] = static_cast<std::uint32_t>(i + static_cast<std::size_t>(__builtin_ctz(nuls)));
        } else {
            for (; nuls != 0; nuls &= nuls - 1) add_field_end(i + static_cast<std::size_t>(__builtin_ctz(nuls)));
        }
    }
#endif
    // Handles the last bytes short of a full block, or the whole payload when SSE2 is not
    // available.
    for (; i < n; ++i) {
        if (p[i] == '\0') add_field_end(i);
    }
    // A last field without its NUL.
    const std::size_t last_start = fields_ == 0 ? 0 : field_end(fields_ - 1) + 1;
    // When the payload ends in a NUL, last_start equals n and no extra empty field is added. An
    // empty payload has no fields at all.
    if (last_start < n) add_field_end(n);
}

void FieldReader::add_field_end(std::size_t end) {
    if (fields_ < kInlineFields) {
        ends_[fields_++] = static_cast<std::uint32_t>(end);
        return;
    }
    // The 257th field copies the 256 inline ends across, so the vector holds them all and
    // field_end() needs no branch.
    if (more_ends_.empty()) more_ends_.assign(ends_, ends_ + kInlineFields);
    more_ends_.push_back(static_cast<std::uint32_t>(end));
    // Set again after each push, because push_back may have moved the vector's storage.
    field_ends_ = more_ends_.data();
    ++fields_;
}

void FieldReader::fail(std::string why) {
    if (!failure_) failure_ = fmt::format("{} (field {})", why, field_);
}

// Advances field_ before failing so that the message names the missing field: after five fields (0
// to 4), the next read reports field 5. Once failed, nothing moves and the first reason stands.
std::string_view FieldReader::past_end() {
    if (failure_) return {};
    field_ = next_field_++;
    fail("message ends before a required field");
    return {};
}

std::string FieldReader::escaped_str() { return decode_unicode_escapes(raw()); }

void FieldReader::escaped_str_into(std::string& out) { decode_unicode_escapes_into(raw(), out); }

void FieldReader::skip(int count) {
    if (count <= 0 || failure_) return;
    // Within the payload: an index step; past its end: field by field, so the failure names
    // the same field as reading would.
    if (static_cast<std::size_t>(next_field_) + static_cast<std::size_t>(count) <= fields_) {
        next_field_ += count;
        // Leaves field_ as if the last skipped field had been read, so a later fail() names the
        // right index.
        field_ = next_field_ - 1;
        return;
    }
    for (int i = 0; i < count && ok(); ++i) raw();
}

namespace {

// Up to 18 digits after one optional sign cannot overflow: the common case, read directly;
// false sends anything else to the full parser (and its refusals).
bool short_integer(std::string_view text, std::int64_t& out) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
    // The largest 18-digit value, 999999999999999999, is below the 64-bit limit of about 9.22e18.
    // Empty text and a lone sign are turned away here too.
    if (i == text.size() || text.size() - i > 18) return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        // A character below '0' wraps round to a huge unsigned value, so the single test against 9
        // rejects both sides.
        const auto digit = static_cast<unsigned>(text[i]) - '0';
        if (digit > 9) return false;
        v = v * 10 + static_cast<std::int64_t>(digit);
    }
    out = negative ? -v : v;
    return true;
}

}  // namespace

// Parses at 64 bits and then applies the range, so "3000000000" is a valid number yet fails as a
// 32-bit integer. `out` is written only on success.
bool FieldReader::integer_in(std::string_view text, std::int64_t min, std::int64_t max, std::string_view what,
                             std::int64_t& out) {
    std::int64_t v = 0;
    bool parsed = short_integer(text, v);
    if (!parsed) {
        if (auto full = parse_int64(text)) {
            v = *full;
            parsed = true;
        }
    }
    if (!parsed || v < min || v > max) {
        fail(fmt::format("not {}: '{}'", what, text));
        return false;
    }
    out = v;
    return true;
}

bool FieldReader::number(std::string_view text, double& out) {
    auto v = parse_double(text);
    if (!v) {
        fail(fmt::format("not a number: '{}'", text));
        return false;
    }
    out = *v;
    return true;
}

// Takes what the inline int32() leaves over: signed text such as "-5", ten digits or more, and
// text that is no number, which fails the reader and gives 0.
int FieldReader::int32_of(std::string_view text) {
    std::int64_t v = 0;
    if (!integer_in(text, INT_MIN, INT_MAX, "a 32-bit integer", v)) return 0;
    return static_cast<int>(v);
}

std::optional<int> FieldReader::int32_unset() {
    std::string_view text = raw();
    std::int64_t v = 0;
    // All three cases give absent, but only unparsable or out-of-range text fails the reader.
    if (text.empty() || !integer_in(text, INT_MIN, INT_MAX, "a 32-bit integer", v) || is_sentinel_int(v))
        return std::nullopt;
    return static_cast<int>(v);
}

std::int64_t FieldReader::int64() {
    std::string_view text = raw();
    std::int64_t v = 0;
    if (text.empty() || !integer_in(text, INT64_MIN, INT64_MAX, "an integer", v)) return 0;
    return v;
}

bool FieldReader::boolean() {
    std::string_view text = raw();
    std::int64_t v = 0;
    if (text.empty() || !integer_in(text, INT64_MIN, INT64_MAX, "a boolean", v)) return false;
    return v != 0;
}

double FieldReader::dbl() {
    std::string_view text = raw();
    double v = 0;
    if (text.empty() || !number(text, v)) return 0;
    return v;
}

std::optional<double> FieldReader::dbl_unset() {
    std::string_view text = raw();
    double v = 0;
    // Exact comparison works because the text 1.7976931348623157e+308 parses to precisely DBL_MAX.
    if (text.empty() || !number(text, v) || v == DBL_MAX) return std::nullopt;
    return v;
}

std::optional<double> FieldReader::dbl_max_unset() {
    std::string_view text = raw();
    // Here an empty field means zero, unlike dbl_unset(). A reader that has already failed also
    // lands here, since raw() then returns empty text.
    if (text.empty()) return 0.0;
    double v = 0;
    if (!number(text, v) || v == DBL_MAX) return std::nullopt;
    return v;
}

std::optional<double> FieldReader::decimal() {
    const std::string_view text = raw();
    // Thousands separators are rare: a stripped copy only when there is one.
    std::string stripped;
    std::string_view plain = text;
    if (text.find(',') != std::string_view::npos) {
        for (char c : text)
            if (c != ',') stripped.push_back(c);
        // `plain` now views `stripped`, which is why that string is declared outside this block.
        // "1,234.5" is parsed as "1234.5".
        plain = stripped;
    }
    // Sentinels are compared as text, after the commas are gone, so "2147483647.0" would count as
    // an ordinary value.
    if (plain.empty() || plain == "2147483647" || plain == "9223372036854775807" ||
        plain == "-9223372036854775808")
        return std::nullopt;
    auto v = parse_double(plain);
    if (!v) {
        fail(fmt::format("not a decimal: '{}'", text));
        return std::nullopt;
    }
    if (*v == DBL_MAX) return std::nullopt;
    return v;
}

int FieldReader::count() {
    int n = int32();
    if (n < 0) {
        fail(fmt::format("negative count {}", n));
        // Zero lets a decoder's loop over repeated blocks run no rounds after the failure.
        return 0;
    }
    return n;
}

std::vector<std::string> split_list(std::string_view text, char separator) {
    std::vector<std::string> entries;
    while (!text.empty()) {
        const std::size_t end = text.find(separator);
        // Without a further separator `end` is npos and substr takes the rest. "A,,B," gives A and
        // B.
        std::string_view entry = text.substr(0, end);
        if (!entry.empty()) entries.emplace_back(entry);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return entries;
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars accepts a minus by itself, so without this test "+-5" would parse as -5.
        if (!text.empty() && text.front() == '-') return std::nullopt;  // one sign only
    }
    if (text.empty()) return std::nullopt;
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The pointer check refuses trailing text such as "12x"; the error code covers values beyond
    // 64 bits.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> parse_double(std::string_view text) {
    // from_chars takes no "+"; a second sign after it stays an error.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::string decode_unicode_escapes(std::string_view text) {
    std::string out;
    decode_unicode_escapes_into(text, out);
    return out;
}

// `text` must not view `out`: once there is a backslash, `out` is cleared and refilled while
// `text` is still being read.
void decode_unicode_escapes_into(std::string_view text, std::string& out) {
    if (text.find('\\') == std::string_view::npos) {
        out = text;
        return;
    }
    out.clear();
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto unit = escape_at(text, i);
        if (!unit) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        i += 6;
        std::uint32_t cp = *unit;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            auto low = escape_at(text, i);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                i += 6;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        util::append_utf8(out, static_cast<char32_t>(cp));
    }
}

}  // namespace corvane::tws
