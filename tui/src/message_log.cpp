#include "message_log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include "util/errno_text.h"
#include "util/safe_text.h"

namespace corvane::tui {

namespace {

// Local time with milliseconds: "2026-12-15 17:42:03.118".
std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms % 1000);
}

}  // namespace

MessageLog::~MessageLog() {
    if (file_) std::fclose(file_);
}

std::optional<std::string> MessageLog::open_debug_log(const std::string& path) {
    // The log holds account ids, orders and server texts: the owner's only. A file that exists
    // keeps its mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return util::errno_text(errno);
    std::FILE* file = ::fdopen(fd, "a");
    if (!file) {
        const int err = errno;
        ::close(fd);
        return util::errno_text(err);
    }
    std::lock_guard lock(mutex_);
    if (file_) std::fclose(file_);
    file_ = file;
    return std::nullopt;
}

void MessageLog::add(std::string_view raw_line) {
    // Request results carry broker texts too; the pane and the file (replayed by `tail -f` on a
    // terminal) get them escaped.
    const std::string line = util::terminal_safe(raw_line, util::LineBreaks::Keep);
    const std::string stamp = timestamp();
    std::string record = fmt::format("{} {}\n", stamp, line);
    std::lock_guard lock(mutex_);
    // The pane shows the clock time only; the file keeps the date and milliseconds.
    lines_.push_back(fmt::format("{} {}", stamp.substr(11, 8), line));
    if (lines_.size() > capacity_) lines_.pop_front();
    ++version_;
    if (file_) {
        // A full disk loses the file's copy of the line, never the pane's.
        std::fwrite(record.data(), 1, record.size(), file_);
        std::fflush(file_);
    }
}

std::vector<std::string> MessageLog::newest(std::size_t count) const {
    std::lock_guard lock(mutex_);
    const std::size_t n = std::min(count, lines_.size());
    return {lines_.end() - static_cast<std::ptrdiff_t>(n), lines_.end()};
}

std::size_t MessageLog::size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::vector<std::string> MessageLog::lines(std::size_t first, std::size_t count) const {
    std::lock_guard lock(mutex_);
    if (first >= lines_.size()) return {};
    const std::size_t last = first + std::min(count, lines_.size() - first);
    return {lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.begin() + static_cast<std::ptrdiff_t>(last)};
}

std::optional<std::size_t> MessageLog::find(std::string_view text, std::size_t from, bool backward) const {
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    const auto holds = [&](const std::string& line) {
        return !std::ranges::search(line, text, [&](char a, char b) { return lower(a) == lower(b); }).empty();
    };
    std::lock_guard lock(mutex_);
    const std::size_t n = lines_.size();
    if (n == 0 || text.empty()) return std::nullopt;
    // Backward from `n` starts at the newest line.
    from = std::min(from, backward ? n : n - 1);
    for (std::size_t step = 1; step <= n; ++step) {
        const std::size_t at = backward ? (from + n - step) % n : (from + step) % n;
        if (holds(lines_[at])) return at;
    }
    return std::nullopt;
}

std::uint64_t MessageLog::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

}  // namespace corvane::tui
