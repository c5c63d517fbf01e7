#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace corvane::util {

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::optional<char32_t> next_utf8(std::string_view text, std::size_t& pos) {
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
        return std::nullopt;
    }
    std::size_t i = pos + 1;
    for (std::size_t k = 1; k < length; ++k, ++i) {
        const unsigned char b = i < text.size() ? byte(i) : 0;
        const bool ok = i < text.size() && (k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF));
        if (!ok) {
            pos = i;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    return cp;
}

char32_t next_utf8_lossy(std::string_view text, std::size_t& pos) {
    return next_utf8(text, pos).value_or(U'\uFFFD');
}

bool is_valid_utf8(std::string_view text) {
    const std::size_t n = text.size();
    std::size_t pos = 0;
    while (pos < n) {
        // Pushed messages are nearly all ASCII: step over it 32 bytes at a time, then eight.
        while (n - pos >= 32) {
            std::uint64_t words[4];
            std::memcpy(words, text.data() + pos, sizeof words);
            if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080u) break;
            pos += 32;
        }
        while (n - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + pos, sizeof word);
            if (word & 0x8080808080808080u) break;
            pos += 8;
        }
        if (pos == n) break;
        if (!next_utf8(text, pos)) return false;
    }
    return true;
}

}  // namespace corvane::util
