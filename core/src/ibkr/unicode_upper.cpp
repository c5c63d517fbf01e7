#include "ibkr/unicode_upper.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "util/utf8.h"

namespace corvane::ibkr {

namespace {

struct Mapping {
    char32_t from;
    std::array<char32_t, 3> to;  // unused slots are 0
};

constexpr Mapping kUpper[] = {
#include "ibkr/unicode_upper_table.inc"
};

static_assert(std::is_sorted(std::begin(kUpper), std::end(kUpper),
                             [](const Mapping& a, const Mapping& b) { return a.from < b.from; }));

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[pos] and advances pos. An invalid sequence (stray
// continuation byte, overlong form, surrogate, beyond U+10FFFF, truncation) yields U+FFFD and
// consumes its maximal invalid prefix, at least one byte.
char32_t decode_one(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;  // no overlong forms
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;  // no overlong forms
        if (lead == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
    } else {
        ++pos;
        return kReplacement;
    }
    std::size_t i = pos + 1;
    for (std::size_t k = 1; k < length; ++k, ++i) {
        const unsigned char b = i < text.size() ? byte(i) : 0;
        const bool ok = i < text.size() && (k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF));
        if (!ok) {
            pos = i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    return cp;
}

const Mapping* find_mapping(char32_t cp) {
    const auto it = std::lower_bound(std::begin(kUpper), std::end(kUpper), cp,
                                     [](const Mapping& m, char32_t c) { return m.from < c; });
    return it != std::end(kUpper) && it->from == cp ? &*it : nullptr;
}

}  // namespace

std::string to_upper_full(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {  // ASCII fast path
            out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
            ++pos;
            continue;
        }
        const char32_t cp = decode_one(text, pos);
        if (const Mapping* m = find_mapping(cp)) {
            for (char32_t u : m->to)
                if (u != 0) util::append_utf8(out, u);
        } else {
            util::append_utf8(out, cp);
        }
    }
    return out;
}

}  // namespace corvane::ibkr
