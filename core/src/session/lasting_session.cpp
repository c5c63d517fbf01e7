/*
 * Makes the first connection on the caller's thread, then hands that session to a reconnector and
 * returns its lasting handle with the receiving end of the event channel.
 */
#include "session/lasting_session.h"

#include <utility>

#include "session/reconnector.h"

namespace corvane::session {

LastingSession::LastingSession(AppState s, std::shared_ptr<BrokerHandle> h, Receiver<BrokerEvent> e,
                         std::unique_ptr<Reconnector> r)
    : state(std::move(s)), handle(std::move(h)), events(std::move(e)), reconnector(std::move(r)) {}
// Defaulted here, where Reconnector is a complete type, because the unique_ptr member must be able
// to delete it.
LastingSession::LastingSession(LastingSession&&) noexcept = default;
LastingSession& LastingSession::operator=(LastingSession&&) noexcept = default;
LastingSession::~LastingSession() = default;

Result<LastingSession> open(Config config, LinkTimings timings, Connector connect) {
    auto first = connect(config);
    if (!first) return std::unexpected(std::move(first.error()));
    auto [sender, receiver] = make_channel<BrokerEvent>();
    auto reconnector = std::make_unique<Reconnector>(std::move(config), timings, std::move(connect), std::move(sender));
    // The session is started before its state is moved out below, so start still sees the whole
    // snapshot.
    if (auto started = reconnector->start(*first); !started) return std::unexpected(started.error());
    std::shared_ptr<BrokerHandle> handle = reconnector->handle();
    return LastingSession(std::move(first->state), std::move(handle), std::move(receiver), std::move(reconnector));
}

}  // namespace corvane::session
