#pragma once
// The message pane's lines: every diagnostic of the core and every result or error of a
// request, newest last, and copied to the debug log file when one is configured (which keeps
// them all). The log view scrolls back through the newest kCapacity lines: a day of faults
// must not grow the process without bound.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tui {

class MessageLog {
public:
    static constexpr std::size_t kCapacity = 10000;

    explicit MessageLog(std::size_t capacity = kCapacity) : capacity_(capacity) {}
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    // Appends every later line, with a timestamp, to `path`; the error text on failure.
    std::optional<std::string> open_debug_log(const std::string& path);

    // Safe from any thread, also from inside the diagnostic writer.
    void add(std::string_view line);

    // The newest `count` lines, oldest first.
    std::vector<std::string> newest(std::size_t count) const;

    std::size_t size() const;
    // Up to `count` lines from line `first` (0 is the oldest kept), oldest first.
    std::vector<std::string> lines(std::size_t first, std::size_t count) const;
    // The nearest line before `from` (backward) or after it holding `text`, ignoring ASCII case;
    // the search wraps around once.
    std::optional<std::size_t> find(std::string_view text, std::size_t from, bool backward) const;

    // Grows with every line; the screen redraws when it moved.
    std::uint64_t version() const;

private:
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::uint64_t version_ = 0;
    std::FILE* file_ = nullptr;
};

}  // namespace corvane::tui
