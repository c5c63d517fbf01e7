#include "util/json_parse.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "util/ascii.h"

namespace corvane::util {

namespace {

constexpr std::size_t kRemembered = 64;
// No value read from a 64-bit integer is this large; only doubles beyond it can be literals.
constexpr double kBeyondInt64 = 9.2e18;

struct Literal {
    std::uint64_t bits = 0;
    std::string text;
};

struct Literals {
    std::array<Literal, kRemembered> ring;
    std::size_t next = 0;

    void remember(double value, std::string_view text) {
        ring[next] = Literal{std::bit_cast<std::uint64_t>(value), std::string(text)};
        next = (next + 1) % kRemembered;
    }
};

Literals& literals() {
    thread_local Literals instance;
    return instance;
}

bool fits_64_bits(std::string_view digits) {
    if (digits.starts_with('-')) {
        std::int64_t v;
        return std::from_chars(digits.data(), digits.data() + digits.size(), v).ec == std::errc();
    }
    std::uint64_t v;
    return std::from_chars(digits.data(), digits.data() + digits.size(), v).ec == std::errc();
}

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The text with ".0" after every integer literal outside the 64-bit ranges; each such literal
// is remembered with the double it becomes. Strings are skipped whole. nullopt when there is
// no such literal.
std::optional<std::string> widen_big_integers(std::string_view text) {
    bool widened = false;
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            j = std::min(j + 1, text.size());
            out.append(text.substr(i, j - i));
            i = j;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t j = i + 1;
            while (j < text.size() && is_number_char(text[j])) ++j;
            const std::string_view token = text.substr(i, j - i);
            out.append(token);
            const std::string_view digits = token.starts_with('-') ? token.substr(1) : token;
            if (all_digits(digits) && !fits_64_bits(token)) {
                const std::string literal(token);
                literals().remember(std::strtod(literal.c_str(), nullptr), token);
                out.append(".0");
                widened = true;
            }
            i = j;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    if (!widened) return std::nullopt;
    return out;
}

}  // namespace

simdjson::error_code parse_json(simdjson::dom::parser& parser, std::string_view text,
                                simdjson::dom::element& root) {
    // simdjson reports an integer beyond 64 bits as a number error, like any malformed number.
    const auto error = parser.parse(text.data(), text.size(), true).get(root);
    if (error != simdjson::NUMBER_ERROR) return error;
    const auto widened = widen_big_integers(text);
    if (!widened) return error;
    return parser.parse(widened->data(), widened->size(), true).get(root);
}

std::optional<std::string> big_integer_literal(double value) {
    if (!(std::fabs(value) >= kBeyondInt64)) return std::nullopt;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const Literals& known = literals();
    // Newest first, so that a repeated value gives its latest literal.
    for (std::size_t k = 1; k <= kRemembered; ++k) {
        const Literal& entry = known.ring[(known.next + kRemembered - k) % kRemembered];
        if (!entry.text.empty() && entry.bits == bits) return entry.text;
    }
    return std::nullopt;
}

}  // namespace corvane::util
