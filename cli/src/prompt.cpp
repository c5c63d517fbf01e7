#include "prompt.h"

#include <unistd.h>

#include <fmt/format.h>

#include "util/ascii.h"

namespace corvane::cli {

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool confirm(std::string_view question, std::FILE* in, std::FILE* out) {
    fmt::print(out, "{} [y/N] ", question);
    std::fflush(out);
    std::string line;
    // One line, however long; a line cut short by the end of input still counts.
    for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) line.push_back(static_cast<char>(c));
    const std::string_view answer = util::trim(line);
    return util::iequals(answer, "y") || util::iequals(answer, "yes");
}

std::string account_label(std::string_view account_id, bool paper) {
    return fmt::format("{} ({})", account_id, paper ? "PAPER" : "LIVE");
}

}  // namespace corvane::cli
