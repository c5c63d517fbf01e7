#include "run.h"

#include <cstdlib>

#include <fmt/format.h>

#include "config.h"
#include "connect.h"
#include "json_reports.h"
#include "output.h"
#include "probe_history.h"
#include "reports.h"
#include "util/diag.h"

namespace corvane::cli {

namespace {

std::string render(Command command, const AppState& state) {
    switch (command) {
        case Command::Status: return render_status(state);
        case Command::Positions: return render_positions(state);
        case Command::Orders: return render_orders(state);
        case Command::Accounts: return render_accounts(state);
        case Command::ProbeHistory: break;
    }
    return {};
}

std::string render_json(Command command, const AppState& state) {
    switch (command) {
        case Command::Status: return render_status_json(state);
        case Command::Positions: return render_positions_json(state);
        case Command::Orders: return render_orders_json(state);
        case Command::Accounts: return render_accounts_json(state);
        case Command::ProbeHistory: break;
    }
    return {};
}

}  // namespace

int run(Command command, std::optional<std::string> config_path, Format format) {
    const auto config = Config::load(std::move(config_path));
    if (!config) {
        util::diag("Error loading config: {}", config_failure_text(config.error()));
        return 1;
    }

    util::diag("Connecting to {}...", connect_target(*config));
    auto session = corvane::connect(*config);
    if (!session) {
        util::diag("Connection failed: {}", session.error());
        return 1;
    }

    if (command == Command::ProbeHistory) {
        const int status = run_probe_history(*session);
        // The stream threads are left running and end with the process. A normal exit would
        // run OpenSSL's and the program's static teardown while they may still be inside it
        // (a stream thread closing its connection needs OpenSSL's random generator), so the
        // process ends here; its output is written unbuffered.
        std::_Exit(status);
    }

    const std::string report = format == Format::Json ? render_json(command, session->state)
                                                      : render(command, session->state);
    if (auto written = write_output(report); !written) {
        return output_failed(written.error());
    }
    return 0;
}

}  // namespace corvane::cli
