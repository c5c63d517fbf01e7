#include "session/live_session.h"

#include <utility>

#include "session/reconnector.h"

namespace corvane::session {

LiveSession::LiveSession(AppState s, std::shared_ptr<BrokerHandle> h, Receiver<BrokerEvent> e,
                         std::unique_ptr<Reconnector> r)
    : state(std::move(s)), handle(std::move(h)), events(std::move(e)), reconnector(std::move(r)) {}
LiveSession::LiveSession(LiveSession&&) noexcept = default;
LiveSession& LiveSession::operator=(LiveSession&&) noexcept = default;
LiveSession::~LiveSession() = default;

Result<LiveSession> open(Config config, LinkTimings timings, Connector connect) {
    auto first = connect(config);
    if (!first) return std::unexpected(std::move(first.error()));
    auto [sender, receiver] = make_channel<BrokerEvent>();
    auto reconnector = std::make_unique<Reconnector>(std::move(config), timings, std::move(connect), std::move(sender));
    if (auto started = reconnector->start(*first); !started) return std::unexpected(started.error());
    std::shared_ptr<BrokerHandle> handle = reconnector->handle();
    return LiveSession(std::move(first->state), std::move(handle), std::move(receiver), std::move(reconnector));
}

}  // namespace corvane::session
