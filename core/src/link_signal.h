#pragma once
// What a back end tells a reconnecting layer about its link while a session runs: the end of
// the link with its cause, the broker's own link notices, and warnings. The layer asks for it
// with BrokerStreamer::watch_link before start(); without that call a back end reports nothing.

#include <chrono>
#include <functional>
#include <string>

namespace corvane {

enum class LinkSignalKind {
    Lost,              // the link is gone for good: a new session is needed
    BrokerDown,        // the session holds, but the broker behind it lost its own link
    Restored,          // the broker's link is back and nothing was lost
    RestoredDataLost,  // the broker's link is back, but its subscriptions are gone
    Warning,           // worth a message line, not a loss (e.g. a data farm went down)
    Renew,             // nothing is lost, but a fresh session must replace this one (a switch)
};

struct LinkSignal {
    LinkSignalKind kind;
    std::string text;  // the cause or the notice, for the user

    bool operator==(const LinkSignal&) const = default;
};

// How a back end watches its link. A zero duration switches that check off.
struct LinkWatch {
    // Push channels: a connection on which nothing at all (data, heartbeat, pong) arrived for
    // this long is lost.
    std::chrono::milliseconds silence{0};
    // Push channels: a WebSocket ping after this long without a frame, so that a quiet market
    // is told from a dead socket.
    std::chrono::milliseconds ping{0};
    // Request/reply links: a cheap request after this long without any message...
    std::chrono::milliseconds probe_after{0};
    // ...and the link is lost when nothing arrived within this long after it.
    std::chrono::milliseconds probe_timeout{0};
    // Called on the back end's threads, at most once with Lost; must not block.
    std::function<void(LinkSignal)> report;
};

}  // namespace corvane
