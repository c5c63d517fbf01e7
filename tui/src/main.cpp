// corvane-tui: the interactive trading terminal. Parses the command line and hands over to
// tui::run_app.

#include <clocale>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "app.h"
#include "git_commit.h"
#include "util/no_dump.h"
#include "util/safe_text.h"

int main(int argc, char** argv) {
    // The configuration may hold the password, and the login's session cookies follow.
    corvane::util::keep_out_of_dumps();
    // Curses draws UTF-8 symbols and descriptions by their display width only in a UTF-8 locale.
    std::setlocale(LC_ALL, "");

    CLI::App app{"Corvane Trader terminal", "corvane-tui"};
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version",
                         std::string("corvane-tui " CORVANE_VERSION " (" CORVANE_GIT_COMMIT ")"),
                         "Print version");
    std::string config_path;
    CLI::Option* config_option =
        app.add_option("-c,--config", config_path, "Path to config file")->type_name("CONFIG");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // An unknown word is echoed in the error: shown escaped, as any outside text.
        std::ostringstream errors;
        const int code = app.exit(e, std::cout, errors);
        std::cerr << corvane::util::terminal_safe(errors.str(), corvane::util::LineBreaks::Keep);
        return code == 0 ? 0 : 2;
    }
    std::optional<std::string> path;
    if (config_option->count() > 0) path = config_path;
    return corvane::tui::run_app(std::move(path));
}
