#pragma once
// An IbkrHandle connected to the scripted TWS stand-in of the tws tests, for replies the
// simulator does not script (odd cancel outcomes, silence, broken frames). The test thread
// plays TWS; the handle's calls run on another thread.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "ibkr/handle.h"
#include "tws/client.h"
#include "tws/fake_tws.h"

namespace corvane::testing {

struct PeerSession {
    tws::testing::FakeTws server;
    std::shared_ptr<ibkr::IbkrHandle> handle;  // null when the connect failed
};

// Connects a client through the whole handshake and wraps it in a handle for account DU111.
inline std::unique_ptr<PeerSession> peer_session(
    std::chrono::milliseconds snapshot_idle_limit = ibkr::kSnapshotIdleLimit,
    std::chrono::milliseconds order_timeout = std::chrono::milliseconds(kDefaultOrderTimeoutMs)) {
    auto s = std::make_unique<PeerSession>();
    auto pending = std::async(std::launch::async, [port = s->server.port()] {
        return tws::Client::connect("127.0.0.1", port, 2001);
    });
    s->server.complete_handshake();
    auto client = pending.get();
    EXPECT_TRUE(client) << client.error().display();
    if (client)
        s->handle = std::make_shared<ibkr::IbkrHandle>(std::make_shared<std::atomic<bool>>(false),
                                                 std::shared_ptr<tws::Client>(std::move(*client)),
                                                 "DU111", snapshot_idle_limit, ibkr::SessionClientIds{}, order_timeout);
    return s;
}

}  // namespace corvane::testing
