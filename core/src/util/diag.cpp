#include "util/diag.h"

#include <cerrno>
#include <mutex>

#include <unistd.h>

#include "util/safe_text.h"

namespace corvane::util {

namespace {

std::mutex& diag_mutex() {
    static std::mutex mutex;
    return mutex;
}

DiagSink& diag_sink() {
    static DiagSink sink;
    return sink;
}

// One write(2) for the whole line when the kernel takes it; the rest on a short write. Any error
// (closed descriptor, full device, broken pipe) ends the attempt silently.
void write_stderr(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void set_diag_sink(DiagSink sink) {
    std::lock_guard lock(diag_mutex());
    diag_sink() = std::move(sink);
}

void diag_write(std::string_view raw_line) noexcept {
    try {
        // Lines carry server texts (error bodies, symbols, TWS messages): made safe here, once,
        // for standard error and every sink (the terminal's pane and its log file).
        const std::string line = terminal_safe(raw_line, LineBreaks::Keep);
        std::lock_guard lock(diag_mutex());
        if (const DiagSink& sink = diag_sink()) {
            sink(line);
            return;
        }
        std::string whole;
        whole.reserve(line.size() + 1);
        whole.append(line).push_back('\n');
        write_stderr(whole);
    } catch (const std::exception&) {
        // Out of memory, or a sink that failed: this line is lost, the caller is not.
    }
}

}  // namespace corvane::util
