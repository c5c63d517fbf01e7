#include "util/json_parse.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "util/ascii.h"

namespace corvane::util {

namespace {

// No value read from a 64-bit integer is this large; only doubles beyond it can be literals.
constexpr double kBeyondInt64 = 9.2e18;

// The documents alive on this thread, innermost last.
std::vector<const BigIntegerLiterals*>& open_documents() {
    thread_local std::vector<const BigIntegerLiterals*> stack;
    return stack;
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
// goes into `literals` with the double it becomes. Strings are skipped whole. nullopt when
// there is no such literal.
std::optional<std::string> widen_big_integers(std::string_view text, BigIntegerLiterals& literals) {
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
                literals.add(std::strtod(literal.c_str(), nullptr), token);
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

void BigIntegerLiterals::add(double value, std::string_view literal) {
    entries_.emplace_back(std::bit_cast<std::uint64_t>(value), std::string(literal));
}

std::optional<std::string_view> BigIntegerLiterals::find(double value) const {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    std::optional<std::string_view> found;
    for (const auto& [entry_bits, text] : entries_) {
        if (entry_bits != bits) continue;
        if (found && *found != text) return std::nullopt;
        found = text;
    }
    return found;
}

JsonDocument::JsonDocument(simdjson::dom::parser& parser, std::string_view text) {
    // simdjson reports an integer beyond 64 bits as a number error, like any malformed number.
    error_ = parser.parse(text.data(), text.size(), true).get(root_);
    if (error_ == simdjson::NUMBER_ERROR) {
        if (const auto widened = widen_big_integers(text, literals_)) {
            error_ = parser.parse(widened->data(), widened->size(), true).get(root_);
        }
        // A number simdjson still refuses was not a big integer: the document keeps nothing.
        if (error_ != simdjson::SUCCESS) literals_.clear();
    }
    open_documents().push_back(&literals_);
}

JsonDocument::~JsonDocument() {
    // Documents live on the call stack, so this one is normally the innermost.
    auto& stack = open_documents();
    if (const auto it = std::find(stack.rbegin(), stack.rend(), &literals_); it != stack.rend()) {
        stack.erase(std::next(it).base());
    }
}

std::optional<std::string> big_integer_literal(double value) {
    if (!(std::fabs(value) >= kBeyondInt64)) return std::nullopt;
    const auto& stack = open_documents();
    if (stack.empty()) return std::nullopt;
    if (auto literal = stack.back()->find(value)) return std::string(*literal);
    return std::nullopt;
}

}  // namespace corvane::util
