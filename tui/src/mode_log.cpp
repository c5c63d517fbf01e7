// The log mode: every message of the session with its time, long lines wrapped, scrolled back
// with Up/Down/PgUp/PgDn/Home/End and searched with / (n: the next older match, N: newer).

#include <algorithm>

#include <fmt/format.h>

#include "draw.h"
#include "mode.h"
#include "screen.h"
#include "text_input.h"

namespace corvane::tui {

namespace {

class LogMode final : public Mode {
public:
    void on_input(const Input& in, Screen& s) override {
        MessageLog& log = s.log();
        if (typing_) return type(in, log);
        const std::size_t size = log.size();
        const std::size_t page = static_cast<std::size_t>(std::max(page_, 1));
        switch (in.type) {
            case Input::Type::Escape: return s.close_mode();
            case Input::Type::Up: return scroll_to(first(size) - std::min<std::size_t>(first(size), 1));
            case Input::Type::Down: return scroll_to(first(size) + 1, size);
            case Input::Type::PageUp: return scroll_to(first(size) - std::min(first(size), page));
            case Input::Type::PageDown: return scroll_to(first(size) + page, size);
            case Input::Type::Home: return scroll_to(0);
            case Input::Type::End: follow_ = true; return;
            case Input::Type::Key: break;
            default: return;
        }
        if (in.key.alt) return;
        switch (in.key.ch) {
            case 'q': return s.close_mode();
            case 'k': return on_input({Input::Type::Up}, s);
            case 'j': return on_input({Input::Type::Down}, s);
            case 'g': return on_input({Input::Type::Home}, s);
            case 'G': return on_input({Input::Type::End}, s);
            case '/': typing_ = true; query_.clear(); return;
            case 'n': return find(log, true);
            case 'N': return find(log, false);
            default: return;
        }
    }

    void draw(Terminal& t, Screen& s) override {
        MessageLog& log = s.log();
        const int top = 1, rows = t.rows() - 2, width = t.cols() - 1;
        page_ = rows;
        const std::size_t size = log.size();
        if (follow_) first_ = newest_first(log, size, rows, width);
        int row = top;
        std::size_t at = first_;
        for (const std::string& line : log.lines(first_, static_cast<std::size_t>(rows))) {
            const bool match = !query_.empty() && at == match_;
            for (const std::string& part : wrap(line, width)) {
                if (row >= top + rows) break;
                t.put(row++, 1, part, width, match ? Role::Selected : Role::Normal);
            }
            ++at;
        }
        while (row < top + rows) t.put(row++, 0, "", t.cols(), Role::Normal);
        const std::string where = follow_ ? "newest" : fmt::format("line {} of {}", first_ + 1, size);
        t.put(0, 0, fmt::format(" Message log ({})", where), t.cols(), Role::Header);
    }

    std::string footer() const override {
        if (typing_) return fmt::format(" Find in the log: {}_   (Enter find, Esc cancel)", query_);
        if (!note_.empty()) return " " + note_;
        return " Up/Down PgUp/PgDn Home/End: scroll  /: find  n/N: older/newer  Esc: back";
    }

private:
    std::size_t first(std::size_t size) const { return std::min(first_, size == 0 ? 0 : size - 1); }

    void scroll_to(std::size_t line, std::size_t size = SIZE_MAX) {
        follow_ = false;
        first_ = size == SIZE_MAX ? line : std::min(line, size == 0 ? 0 : size - 1);
    }

    // The first line to show so that the newest lines fill the rows.
    static std::size_t newest_first(const MessageLog& log, std::size_t size, int rows, int width) {
        std::size_t first = size;
        int used = 0;
        const auto tail = log.lines(size > static_cast<std::size_t>(rows) ? size - rows : 0, static_cast<std::size_t>(rows));
        for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
            used += static_cast<int>(wrap(*it, width).size());
            if (used > rows) break;
            --first;
        }
        return first == size && size > 0 ? size - 1 : first;
    }

    void type(const Input& in, MessageLog& log) {
        if (in.type == Input::Type::Escape) {
            typing_ = false;
            return;
        }
        if (in.type == Input::Type::Enter) {
            typing_ = false;
            return find(log, true);
        }
        edit_text(query_, in);
    }

    void find(MessageLog& log, bool older) {
        if (query_.empty()) return;
        const std::size_t from = follow_ ? log.size() : (match_ == SIZE_MAX ? first_ : match_);
        const auto hit = log.find(query_, from, older);
        if (!hit) {
            note_ = fmt::format("\"{}\" not found", query_);
            return;
        }
        note_.clear();
        match_ = *hit;
        scroll_to(*hit);
    }

    bool follow_ = true;
    std::size_t first_ = 0;
    int page_ = 10;
    bool typing_ = false;
    std::string query_;
    std::size_t match_ = SIZE_MAX;
    std::string note_;
};

}  // namespace

std::unique_ptr<Mode> log_mode() { return std::make_unique<LogMode>(); }

}  // namespace corvane::tui
