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
        const char32_t cp = util::next_utf8_lossy(text, pos);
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
