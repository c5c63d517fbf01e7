#pragma once
// The message pane's lines: every diagnostic of the core and every result or error of a
// request, newest last, bounded, and copied to the debug log file when one is configured.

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
    explicit MessageLog(std::size_t capacity = 500) : capacity_(capacity) {}
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    // Appends every later line, with a timestamp, to `path`; the error text on failure.
    std::optional<std::string> open_debug_log(const std::string& path);

    // Safe from any thread, also from inside the diagnostic writer.
    void add(std::string_view line);

    // The newest `count` lines, oldest first.
    std::vector<std::string> newest(std::size_t count) const;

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
