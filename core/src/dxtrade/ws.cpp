#include "dxtrade/ws.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "dxtrade/liveness.h"
#include "dxtrade/mapping.h"

namespace corvane::dxtrade::ws {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kConnectorQuery =
    "/client/connector?X-Atmosphere-tracking-id={}&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new"
    "&guest-mode=false";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

struct PhaseEnd {
    enum class Kind { Deadline, Ended, Accounts } kind;
    std::string cause;  // why the channel ended, for Ended
};

// One reading phase of the handshake. The main phase takes every tracking id and ends at the
// first frame with an ACCOUNTS message; the extra phase only fills a missing tracking id. A quiet
// channel ends the phase at its deadline; a message already on its way then gets at most one read
// timeout more, however slowly the server sends (a partly received frame stays in the
// connection).
PhaseEnd read_phase(net::WebSocket& connection, AppState& state, std::string& tracking_id,
                    Clock::time_point deadline, std::chrono::milliseconds read_timeout, bool main_phase) {
    Clock::time_point limit = deadline;
    connection.set_read_deadline(limit);
    while (true) {
        auto message = connection.read();
        if (!message) {
            if (!message.error().timed_out) return {PhaseEnd::Kind::Ended, std::move(message.error().text)};
            if (Clock::now() < limit) continue;
            if (limit == deadline && connection.receiving()) {
                limit = deadline + read_timeout;
                connection.set_read_deadline(limit);
                continue;
            }
            return {PhaseEnd::Kind::Deadline, {}};
        }
        if (message->kind == net::WsMessageKind::Close) {
            return {PhaseEnd::Kind::Ended, "Connection closed normally"};
        }
        if (message->kind == net::WsMessageKind::Text) {
            auto frame = types::parse_atmosphere_frame(message->data);
            if (frame.tracking_id && (main_phase || tracking_id.empty())) tracking_id = std::move(*frame.tracking_id);
            bool accounts = false;
            for (auto& m : frame.messages) {
                accounts = accounts || std::holds_alternative<types::messages::Accounts>(m);
                apply_message(state, std::move(m));
            }
            if (main_phase && accounts) return {PhaseEnd::Kind::Accounts, {}};
        }
        if (Clock::now() > deadline) return {PhaseEnd::Kind::Deadline, {}};
    }
}

// At most this many events wait for the frames buffered behind them.
constexpr std::size_t kMaxBatch = 4096;

std::int64_t wall_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// What the stream thread keeps across frames.
struct StreamContext {
    OutcomeWatch* outcomes = nullptr;
    FillTracker fills;
    // Until then, a history answer the connect stopped waiting for may still come.
    std::optional<Clock::time_point> late_history_until;
};

// The connect's history answer, come late: a list only of finished orders would stand in for
// the working ones.
bool late_history_answer(StreamContext& context, const types::messages::Orders& orders) {
    if (!context.late_history_until) return false;
    if (Clock::now() > *context.late_history_until) {
        context.late_history_until.reset();
        return false;
    }
    if (orders.orders.empty() || std::ranges::any_of(orders.orders, corvane::types::is_pending)) return false;
    context.late_history_until.reset();
    return true;
}

void append_frame_events(const std::string& text, std::vector<BrokerEvent>& batch, StreamContext& context) {
    auto frame = types::parse_atmosphere_frame(text);
    for (auto& message : frame.messages) {
        std::vector<Fill> fills;
        if (const auto* orders = std::get_if<types::messages::Orders>(&message)) {
            if (context.outcomes) context.outcomes->observe(orders->account_id, orders->orders);
            if (late_history_answer(context, *orders)) continue;
            fills = context.fills.observe(orders->account_id, orders->orders, wall_ms());
        }
        if (context.outcomes)
            if (const auto* positions = std::get_if<types::messages::Positions>(&message)) {
                context.outcomes->observe_positions(positions->account_id, positions->positions);
                std::ranges::move(context.outcomes->take_fills(), std::back_inserter(fills));
            }
        types::append_broker_events(std::move(message), batch);
        if (!fills.empty()) batch.emplace_back(events::Fills{std::move(fills)});
    }
}

// Why a watched stream stopped; empty when the receiver went away (not a loss).
std::string read_loop(net::WebSocket& connection, Sender<BrokerEvent>& sender,
                      std::optional<PushLiveness>& liveness, StreamContext& context) {
    // The events of a frame wait while the next frame is already received, so a burst costs one
    // channel send (and at most one wake-up) per socket read rather than per frame; nothing
    // waits while the stream thread waits for the peer.
    std::vector<BrokerEvent> batch;
    std::string cause;
    while (true) {
        if ((!connection.message_buffered() || batch.size() >= kMaxBatch) && !sender.send_all(batch)) return {};
        auto message = connection.read();
        if (context.outcomes) {
            context.outcomes->expire(OutcomeWatch::Clock::now());
            // Fills an order's answer completed after its position had already moved.
            if (auto fills = context.outcomes->take_fills(); !fills.empty()) batch.emplace_back(events::Fills{std::move(fills)});
        }
        if (!message) {
            if (!message.error().timed_out) {
                cause = "push channel: " + message.error().text;
                break;
            }
            if (!sender.send(events::Tick{})) return {};
            if (!liveness) continue;
            const auto action = liveness->on_quiet(PushLiveness::Clock::now());
            if (action == PushLiveness::Action::Lost) {
                cause = liveness->silence_text();
                break;
            }
            if (action == PushLiveness::Action::Ping) {
                if (auto sent = connection.send_ping(); !sent) {
                    cause = "push channel: " + sent.error().message();
                    break;
                }
            }
            continue;
        }
        if (liveness) liveness->heard(PushLiveness::Clock::now());
        if (message->kind == net::WsMessageKind::Close) {
            cause = "the site closed the push channel";
            break;
        }
        if (message->kind != net::WsMessageKind::Text) continue;
        append_frame_events(message->data, batch, context);
    }
    sender.send_all(batch);
    return cause;
}

void run_stream(net::WebSocket connection, Sender<BrokerEvent> sender, LinkWatch watch,
                std::shared_ptr<OutcomeWatch> outcomes, FillTracker fills,
                std::optional<Clock::time_point> late_history_until) {
    std::optional<PushLiveness> liveness;
    if (watch.report) liveness.emplace(watch, PushLiveness::Clock::now());
    StreamContext context{outcomes.get(), std::move(fills), late_history_until};
    const std::string cause = read_loop(connection, sender, liveness, context);
    connection.close();
    if (outcomes) outcomes->end();
    // Told while this thread still holds its sender, so the cause is known before the channel
    // reports its end.
    if (!cause.empty() && watch.report) watch.report({LinkSignalKind::Lost, cause});
}

}  // namespace

std::string connector_url(std::string_view base_url) {
    std::string url = replace_all(std::string(base_url), "https://", "wss://");
    url = replace_all(std::move(url), "http://", "ws://");
    return url + fmt::format(fmt::runtime(kConnectorQuery), kInitialTrackingId);
}

std::string host_value(std::string_view base_url) {
    std::string_view rest = base_url;
    if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) rest.remove_prefix(scheme_end + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

Result<net::WsUpgradeRequest> upgrade_request(std::string_view base_url, std::string_view cookie_header,
                                              const std::optional<std::string>& ca_file) {
    net::WsUpgradeRequest request;
    request.url = connector_url(base_url);
    request.ca_file = ca_file;
    request.headers = {
        {"Host", host_value(base_url)},
        {"Cookie", std::string(cookie_header)},
        {"Origin", std::string(base_url)},
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", net::make_websocket_key()},
    };
    if (auto valid = net::validate_upgrade_request(request); !valid)
        return std::unexpected(Error::websocket("Failed to build WS request: " + valid.error().message()));
    return request;
}

void set_read_timeout(net::WebSocket& connection, std::chrono::milliseconds timeout) {
    (void)connection.set_read_timeout(timeout);
}

net::WsLimits push_limits(std::size_t max_message) {
    net::WsLimits limits;
    limits.max_message = max_message;
    // The site may send a whole message as one frame.
    limits.max_frame = max_message;
    return limits;
}

Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie_header,
                                  const HandshakeTimings& timings, const net::WsLimits& limits,
                                  const std::optional<std::string>& ca_file) {
    auto request = upgrade_request(base_url, cookie_header, ca_file);
    if (!request) return std::unexpected(std::move(request.error()));
    auto connection = net::WebSocket::connect(*request, limits);
    if (!connection) return std::unexpected(std::move(connection.error()));

    AppState state;
    std::string tracking_id;
    set_read_timeout(*connection, timings.read_timeout);
    const auto end = read_phase(*connection, state, tracking_id, Clock::now() + timings.window,
                                timings.read_timeout, true);
    // A channel that ended before telling the accounts would pass for an empty account.
    if (end.kind == PhaseEnd::Kind::Ended) {
        return std::unexpected(
            Error::websocket(fmt::format("{} before any ACCOUNTS message", end.cause)));
    }
    if (end.kind == PhaseEnd::Kind::Accounts) {
        // A read that fails now (a message over the size limit, a reset) would leave the
        // snapshot short of what followed the accounts: the handshake fails with its cause.
        const auto extra =
            read_phase(*connection, state, tracking_id, Clock::now() + timings.after_accounts,
                       timings.read_timeout, false);
        if (extra.kind == PhaseEnd::Kind::Ended) {
            return std::unexpected(
                Error::websocket(fmt::format("{} after the ACCOUNTS message", extra.cause)));
        }
    }
    connection->set_read_deadline(std::nullopt);
    state.connection_status = "Connected";
    return HandshakeResult{std::move(state), std::move(tracking_id), std::move(*connection)};
}

ThreadHandle stream(net::WebSocket connection, Sender<BrokerEvent> sender, LinkWatch watch,
                    std::shared_ptr<OutcomeWatch> outcomes, FillTracker fills,
                    std::optional<std::chrono::steady_clock::time_point> late_history_until) {
    return ThreadHandle(std::thread(run_stream, std::move(connection), std::move(sender), std::move(watch),
                                    std::move(outcomes), std::move(fills), late_history_until));
}

void apply_message(AppState& state, types::DxTradeMessage message) {
    std::vector<BrokerEvent> events;
    types::append_broker_events(std::move(message), events);
    for (auto& event : events) state.apply(std::move(event));
}

}  // namespace corvane::dxtrade::ws
