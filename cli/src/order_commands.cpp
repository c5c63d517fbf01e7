#include "order_commands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "config.h"
#include "connect.h"
#include "exit_status.h"
#include "fill_wait.h"
#include "history_window.h"
#include "journal/recorder.h"
#include "order_plan.h"
#include "output.h"
#include "prompt.h"
#include "request_json.h"
#include "util/diag.h"
#include "util/float_text.h"
#include "util/json_writer.h"

namespace corvane::cli {

namespace {

// Longer waits belong to `watch`.
constexpr double kMaxWaitSeconds = 3600;
// How long an order command waits for a quote of its symbol (the guards' price band and a
// market order's notional are judged on it); without one they are judged without it.
constexpr auto kQuoteWait = std::chrono::seconds(2);

struct Connected {
    Config config;
    BrokerSession session;
    // The session's events once its stream runs; the process must then end without teardown.
    std::optional<Receiver<BrokerEvent>> events;
};

// Starts the session's stream once. False (and a diagnostic) when it cannot start.
bool start_stream(Connected& c) {
    if (c.events) return true;
    auto started = c.session.streamer->start();
    if (!started) {
        util::diag("Cannot start the event stream: {}", started.error());
        return false;
    }
    c.events.emplace(std::move(started->events));
    return true;
}

// A quote of `symbol` in the state, else one asked for and awaited (events taken meanwhile
// go into the state), for the guards. Nothing when none comes within the wait.
void fetch_quote(Connected& c, const std::string& symbol) {
    AppState& state = c.session.state;
    if (state.quotes.contains(symbol) || !c.session.handle->capabilities().streams_quotes) return;
    if (!start_stream(c)) return;
    if (auto asked = c.session.handle->watch_quotes({symbol}); !asked) {
        util::diag("No quote for the checks: {}", asked.error());
        return;
    }
    const auto until = std::chrono::steady_clock::now() + kQuoteWait;
    std::vector<BrokerEvent> batch;
    while (!state.quotes.contains(symbol)) {
        batch.clear();
        if (!c.events->recv_all_until(batch, until)) break;
        for (BrokerEvent& event : batch) state.apply(std::move(event));
    }
    if (!state.quotes.contains(symbol)) util::diag("No quote for {} within {} s: checked without one", symbol, kQuoteWait.count());
}

// The day's history, asked for when the awaited order left the working list unsaid: a back end
// that pushes the history on its stream tells the order's fills with it.
void ask_history(Connected& c) {
    if (!c.session.handle->capabilities().history_on_stream) return;
    const auto window = history_window(std::chrono::system_clock::now());
    if (!window) return util::diag("The day's history cannot be asked for: {}", window.error());
    if (auto asked = c.session.handle->request_order_history(window->from_ms, window->to_ms); !asked)
        util::diag("The day's history was not asked for: {}", asked.error());
}

int usage(const std::string& message) {
    util::diag("error: {}", message);
    util::diag("Run with --help for more information.");
    return kExitUsage;
}

// Sending needs a yes: --yes, or a person at the terminal to ask. Told before connecting.
std::optional<int> needs_yes(const OrderFlags& flags) {
    if (flags.dry_run || flags.yes || stdin_is_terminal()) return std::nullopt;
    return usage("standard input is not a terminal: pass --yes to send without asking (nothing was sent)");
}

std::expected<std::optional<double>, std::string> wait_seconds(const OrderFlags& flags) {
    if (!flags.wait) return std::optional<double>();
    auto seconds = parse_positive("--wait", *flags.wait);
    if (!seconds) return std::unexpected(seconds.error());
    if (*seconds > kMaxWaitSeconds) return std::unexpected(fmt::format("--wait is at most {} seconds", kMaxWaitSeconds));
    return std::optional<double>(*seconds);
}

std::optional<Connected> connect_session(std::optional<std::string> config_path) {
    auto config = Config::load(std::move(config_path));
    if (!config) {
        util::diag("Error loading config: {}", config_failure_text(config.error()));
        return std::nullopt;
    }
    util::diag("Connecting to {}...", connect_target(*config));
    auto session = corvane::connect(*config);
    if (!session) {
        util::diag("Connection failed: {}", session.error());
        return std::nullopt;
    }
    return Connected{std::move(*config), std::move(*session), std::nullopt};
}

// Ends the session: disconnect closes the link gracefully (on IBKR once TWS has read what was
// sent). Once the stream threads run, the process ends without static teardown under them.
int finish(Connected& c, int status) {
    c.session.handle->disconnect();
    if (c.events) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

// The broker's instrument for the typed symbol, as the terminal finds it: the listed one (exact,
// else the one listing that differs only in ASCII case), else asked of the broker (as typed,
// then in capitals) and added to the state. The guards judge that one, and the request names it
// as the broker spells it. Without one the instrument guard refuses.
std::optional<Instrument> resolve_instrument(Connected& c, const std::string& typed) {
    AppState& state = c.session.state;
    const Instrument* found = nullptr;
    for (const Instrument& i : state.instruments)
        if (i.symbol == typed) return i;
    for (const Instrument& i : state.instruments) {
        if (!i.symbol || !same_ascii_case_insensitive(*i.symbol, typed)) continue;
        if (found) return std::nullopt;  // two listings differ only in case: the trader must say which
        found = &i;
    }
    if (found) return *found;
    auto info = c.session.handle->get_instrument_info(typed);
    if ((!info || !info->symbol) && ascii_upper(typed) != typed) info = c.session.handle->get_instrument_info(ascii_upper(typed));
    if (!info || !info->symbol) return std::nullopt;
    state.apply(events::Instruments{{*info}});
    return *info;
}

void name_instrument(Connected& c, orders::OrderRequest& request) {
    const auto instrument = resolve_instrument(c, request.symbol);
    if (!instrument) return;
    request.symbol = *instrument->symbol;
    if (instrument->id) request.instrument_id = instrument->id;
}

int print(const std::string& text) {
    if (auto written = write_output(text); !written) return output_failed(written.error());
    return kExitOk;
}

CheckContext context_of(const Connected& c) {
    return CheckContext{c.session.state, c.session.handle->capabilities(), c.config, c.config.guards,
                        c.session.handle->connected()};
}

int report(const CommandOutcome& outcome, bool json) {
    const int printed = print(json ? render_outcome_json(outcome) : render_outcome(outcome));
    return printed != kExitOk ? printed : exit_status(status_of(outcome));
}

// Everything after the plan: the dry run, the verdict, the question, the send, the report.
int execute(Connected& c, const Plan& plan, const OrderFlags& flags, std::optional<double> wait) {
    if (flags.dry_run) {
        const int printed = print(flags.json ? render_dry_run_json(plan) : render_dry_run(plan));
        return finish(c, printed != kExitOk ? printed : plan.refusal ? kExitRefused : kExitOk);
    }
    CommandOutcome outcome;
    outcome.command = plan.command;
    outcome.account_id = plan.account_id;
    if (plan.command == "buy" || plan.command == "sell") outcome.request = plan.request;
    if (plan.refusal) {
        record_refusal(outcome, *plan.refusal);
        return finish(c, report(outcome, flags.json));
    }
    if (!flags.yes && !confirm(plan.question, stdin, stderr)) {
        record_refusal(outcome, "not confirmed at the prompt");
        return finish(c, report(outcome, flags.json));
    }
    // The stream runs before the request goes out: no fill is missed, and a back end that
    // confirms by its stream (a DXtrade replace waits for the cancel to show) hears it.
    if (!start_stream(c)) return finish(c, kExitFailure);
    plan.send(*c.session.handle, outcome);
    if (wait) {
        outcome.waited = true;
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(*wait));
        follow_fills(*c.events, outcome, until, [&c] { ask_history(c); });
        // The fills seen go into the journal's day, as the terminal's do.
        journal::Recorder::for_config(c.config.journal)->fills(outcome.fills);
    }
    return finish(c, report(outcome, flags.json));
}

std::string what_if_text(const orders::WhatIf& x) {
    std::string text;
    const auto line = [&](std::string_view name, const std::optional<double>& value) {
        if (value) text += fmt::format("{:<28}{:>14.2f}\n", name, *value);
    };
    line("Initial margin change:", x.initial_margin_change);
    line("Maintenance margin change:", x.maintenance_margin_change);
    line("Equity with loan change:", x.equity_with_loan_change);
    line("Initial margin after:", x.initial_margin_after);
    line("Maintenance margin after:", x.maintenance_margin_after);
    line("Commission:", x.commission);
    line("Minimum commission:", x.min_commission);
    line("Maximum commission:", x.max_commission);
    if (x.commission_currency) text += fmt::format("{:<28}{:>14}\n", "Commission currency:", shown(*x.commission_currency));
    if (x.warning) text += fmt::format("Warning: {}\n", shown(*x.warning));
    return text;
}

}  // namespace

int run_place(std::optional<std::string> config_path, const PlaceArgs& args, const OrderFlags& flags) {
    auto request = build_request(args);
    if (!request) return usage(request.error());
    const auto wait = wait_seconds(flags);
    if (!wait) return usage(wait.error());
    if (auto refused = needs_yes(flags)) return *refused;
    auto c = connect_session(std::move(config_path));
    if (!c) return kExitFailure;
    name_instrument(*c, *request);
    fetch_quote(*c, request->symbol);
    return execute(*c, plan_place(std::move(*request), context_of(*c)), flags, *wait);
}

int run_what_if(std::optional<std::string> config_path, const PlaceArgs& args, bool json) {
    auto request = build_request(args);
    if (!request) return usage(request.error());
    auto c = connect_session(std::move(config_path));
    if (!c) return kExitFailure;
    name_instrument(*c, *request);
    Plan plan = plan_place(std::move(*request), context_of(*c));
    const orders::OrderRequest& asked = *plan.request;
    std::optional<std::string> refusal = plan.refusal;
    if (!refusal && !c->session.handle->capabilities().what_if)
        refusal = fmt::format("{} does not answer what-if questions (IBKR does)", c->session.handle->broker_name());
    Result<orders::WhatIf> answer = std::unexpected(Error::refused(refusal.value_or("")));
    if (!refusal) answer = c->session.handle->what_if(asked);
    int status = kExitOk;
    std::string_view status_word = "answered";
    std::optional<std::string> reason;
    if (!answer) {
        CommandOutcome outcome;
        record_error(outcome, answer.error());
        status = exit_status(status_of(outcome));
        status_word = command_status_text(status_of(outcome));
        reason = answer.error().display();
    }
    std::string text;
    if (json) {
        util::JsonWriter w(util::JsonWriter::Layout::Indented);
        w.begin_object();
        w.key("command").string("what-if");
        w.key("accountId").string(plan.account_id);
        w.key("status").string(status_word);
        w.key("reason").opt_string(reason);
        w.key("request");
        orders::write_request(w, asked);
        w.key("whatIf");
        if (answer) {
            write_what_if(w, *answer);
        } else {
            w.null();
        }
        w.end_object();
        text = w.take() + "\n";
    } else if (answer) {
        text = fmt::format("What if: {} on {} (nothing is placed)\n{}", shown(orders::describe(asked)), plan.account_id,
                           what_if_text(*answer));
    } else {
        text = fmt::format("what-if: {}\n", shown(*reason));
    }
    const int printed = print(text);
    return finish(*c, printed != kExitOk ? printed : status);
}

int run_modify(std::optional<std::string> config_path, const ModifyArgs& args, const OrderFlags& flags) {
    auto changes = build_changes(args);
    if (!changes) return usage(changes.error());
    if (auto refused = needs_yes(flags)) return *refused;
    auto c = connect_session(std::move(config_path));
    if (!c) return kExitFailure;
    for (const Order& o : c->session.state.orders) {
        if (o.orderId != args.order_id && o.orderChainId != args.order_id) continue;
        const bool on_leg = !o.instrument && o.legs && !o.legs->empty();
        if (const auto& symbol = on_leg ? o.legs->front().instrument : o.instrument) {
            resolve_instrument(*c, *symbol);
            fetch_quote(*c, *symbol);
        }
        break;
    }
    return execute(*c, plan_modify(args.order_id, *changes, context_of(*c)), flags, std::nullopt);
}

int run_cancel(std::optional<std::string> config_path, const CancelArgs& args, const OrderFlags& flags) {
    if (args.all == args.order_id.has_value()) return usage("cancel takes an ORDER_ID or --all");
    if (args.order_id && args.order_id->empty()) return usage("ORDER_ID must not be empty");
    if (auto refused = needs_yes(flags)) return *refused;
    auto c = connect_session(std::move(config_path));
    if (!c) return kExitFailure;
    return execute(*c, plan_cancel(args.order_id, context_of(*c)), flags, std::nullopt);
}

int run_close(std::optional<std::string> config_path, const CloseArgs& args, const OrderFlags& flags) {
    if (args.symbol.empty()) return usage("SYMBOL must not be empty");
    std::optional<double> quantity;
    if (args.quantity) {
        auto parsed = parse_positive("--quantity", *args.quantity);
        if (!parsed) return usage(parsed.error());
        quantity = *parsed;
    }
    if (auto refused = needs_yes(flags)) return *refused;
    auto c = connect_session(std::move(config_path));
    if (!c) return kExitFailure;
    resolve_instrument(*c, args.symbol);
    fetch_quote(*c, args.symbol);
    return execute(*c, plan_close(args.symbol, quantity, context_of(*c)), flags, std::nullopt);
}

}  // namespace corvane::cli
