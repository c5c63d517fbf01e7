#pragma once
// The curses terminal: set up in full-screen mode on construction and put back as it was on
// destruction, also when the program ends by an error or a signal. Reads keys and draws text
// by display width in the theme's styles.

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "keys.h"
#include "theme.h"

namespace corvane::tui {

struct Input {
    enum class Type { None, Key, Up, Down, Left, Right, PageUp, PageDown, Home, End, Tab, BackTab, Enter, Escape, Backspace, Resize };
    Input() = default;
    Input(Type t, Key k = {}) : type(t), key(k) {}

    Type type = Type::None;
    Key key;  // when type is Key
};

// The number of the SIGINT, SIGTERM or SIGHUP that arrived (0: none) once
// install_signal_handlers ran; the screen loop ends on it.
extern std::atomic<int> g_signal;
void install_signal_handlers();

class Terminal {
public:
    static std::expected<std::unique_ptr<Terminal>, std::string> open(ThemeName theme);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int rows() const;
    int cols() const;

    // Waits up to `timeout_ms` for a key.
    Input read(int timeout_ms);

    void clear();
    // Writes `text` cut/padded to `width` columns at (row, col) in the role's style.
    void put(int row, int col, std::string_view text, int width, Role role, bool right_align = false);
    void present();
    void beep();

private:
    explicit Terminal(ThemeName theme);
    int attributes(Role role) const;

    ThemeName theme_;
    bool colour_ = false;
};

}  // namespace corvane::tui
