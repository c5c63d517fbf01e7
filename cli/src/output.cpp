#include "output.h"

#include <unistd.h>

#include <cerrno>

#include "util/diag.h"
#include "util/errno_text.h"

namespace corvane::cli {

std::expected<void, int> write_stdout(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) return std::unexpected(0);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::string> write_output(std::string_view text) {
    auto written = write_stdout(text);
    if (written) return {};
    if (written.error() == 0) return std::unexpected(std::string("short write"));
    return std::unexpected(util::errno_text(written.error()));
}

int output_failed(const std::string& reason) {
    util::diag("Failed to write output: {}", reason);
    return 1;
}

}  // namespace corvane::cli
