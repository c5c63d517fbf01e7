#include "text_input.h"

#include "util/utf8.h"

namespace corvane::tui {

bool edit_text(std::string& text, const Input& in) {
    if (in.type == Input::Type::Backspace) {
        while (!text.empty()) {
            const auto c = static_cast<unsigned char>(text.back());
            text.pop_back();
            if ((c & 0xC0) != 0x80) break;  // stop after the lead byte
        }
        return true;
    }
    if (in.type == Input::Type::Key && !in.key.alt && in.key.kind == Key::Kind::Char && in.key.ch >= 0x20 &&
        in.key.ch != 0x7F) {
        util::append_utf8(text, in.key.ch);
        return true;
    }
    return false;
}

}  // namespace corvane::tui
