// Connecting to a scripted TWS: the handshake bytes, readiness, and every way it can fail.

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "fake_tws.h"
#include "tws/client.h"
#include "vectors.h"

namespace corvane::tws {
namespace {

using testing::FakeTws;

std::future<Result<std::unique_ptr<Client>>> connect_async(std::uint16_t port,
                                                           ConnectOptions options = {}) {
    return std::async(std::launch::async, [port, options] {
        return Client::connect("127.0.0.1", port, 2001, options);
    });
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(Connect, HandshakeBytesAndReadyState) {
    FakeTws server;
    auto pending = connect_async(server.port());
    server.accept();
    const std::string hex =
        testing::read_text(testing::vectors_dir() + "/c2s_handshake_v100-193.hex");
    EXPECT_EQ(server.read_handshake(), testing::from_hex(hex));
    server.send_hello(193);
    EXPECT_EQ(server.read_frame(), (std::vector<std::string>{"71", "2", "2001", ""}));
    EXPECT_EQ(server.last_frame(), testing::load_vector("c2s_start_api_v193").bytes);
    server.send({"15", "1", "DU111,DU222,"});
    server.send({"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""});
    server.send({"9", "1", "42"});

    auto client = pending.get();
    ASSERT_TRUE(client.has_value()) << client.error().message();
    EXPECT_TRUE((*client)->is_connected());
    EXPECT_EQ((*client)->server_version(), 193);
    EXPECT_EQ((*client)->connection_time(), "20240102 10:00:00 EST");
    EXPECT_EQ((*client)->client_id(), 2001);
    EXPECT_EQ((*client)->managed_accounts().value(), (std::vector<std::string>{"DU111", "DU222"}));
    EXPECT_EQ((*client)->next_order_id(), 42);
    EXPECT_EQ((*client)->next_order_id(), 43);
}

TEST(Connect, AcceptsEveryVersionInRangeAndAddressForms) {
    for (int version : {100, 150, 193}) {
        SCOPED_TRACE(version);
        FakeTws server;
        auto pending = std::async(std::launch::async, [&] {
            return Client::connect("127.0.0.1:" + std::to_string(server.port()), 7);
        });
        auto start_api = server.complete_handshake(version);
        EXPECT_EQ(start_api[2], "7");
        auto client = pending.get();
        ASSERT_TRUE(client.has_value()) << client.error().message();
        EXPECT_EQ((*client)->server_version(), version);
    }
}

TEST(Connect, RejectsMalformedAddresses) {
    for (const char* address : {"127.0.0.1", "127.0.0.1:", ":4002", "127.0.0.1:0",
                                "127.0.0.1:65536", "127.0.0.1:40x2", "[::1]4002"}) {
        auto client = Client::connect(address, 1);
        ASSERT_FALSE(client.has_value()) << address;
        EXPECT_TRUE(contains(client.error().message(), "expected host:port")) << address;
    }
}

TEST(Connect, NothingListeningIsRefused) {
    std::uint16_t port;
    {
        FakeTws closed;  // take a free port, then stop listening on it
        port = closed.port();
    }
    auto client = Client::connect("127.0.0.1", port, 2001);
    ASSERT_FALSE(client.has_value());
    EXPECT_TRUE(contains(client.error().message(), "Connection refused")) << client.error().message();
    EXPECT_TRUE(contains(client.error().message(), std::to_string(port)));
}

// What the fake server does after accepting, and what the error must say.
struct Failure {
    const char* name;
    void (*script)(FakeTws&);
    std::vector<std::string> texts;
};

// Hello, START_API read, then TWS's 326 refusal.
void refuse_client_id(FakeTws& s) {
    s.read_handshake();
    s.send_hello(193);
    s.read_frame();
    s.send({"4", "2", "-1", "326",
            "Unable to connect as the client id is already in use. Retry with a unique client id.",
            ""});
}

TEST(Connect, HandshakeFailures) {
    const std::vector<Failure> failures = {
        {"peer drops after the preamble",
         [](FakeTws& s) {
             s.read_handshake();
             s.drop_client();
         },
         {"connection reset", "fill whole buffer"}},
        {"client id in use",
         [](FakeTws& s) {
             refuse_client_id(s);
             s.drop_client();
         },
         {"326", "client id is already in use", "connection reset", "fill whole buffer"}},
        {"client id in use, socket left open", refuse_client_id,
         {"TWS error 326", "client id is already in use", "managed accounts", "timed out"}},
        {"no reply at all",
         [](FakeTws& s) { s.read_handshake(); },
         {"no handshake reply", "250 ms", "timed out"}},
        {"no accounts after START_API",
         [](FakeTws& s) {
             s.read_handshake();
             s.send_hello(193);
             s.read_frame();
             s.send({"9", "1", "42"});
         },
         {"managed accounts", "timed out"}},
        {"server version too old",
         [](FakeTws& s) {
             s.read_handshake();
             s.send_hello(99);
         },
         {"unsupported server version 99"}},
        {"server version too new",
         [](FakeTws& s) {
             s.read_handshake();
             s.send_hello(194);
         },
         {"unsupported server version 194"}},
        {"garbage hello",
         [](FakeTws& s) {
             s.read_handshake();
             s.send_raw(frame(std::string("hello\0", 6)));
         },
         {"malformed handshake reply"}},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        FakeTws server;
        ConnectOptions options;
        options.handshake_timeout = std::chrono::milliseconds(250);
        auto pending = connect_async(server.port(), options);
        server.accept();
        f.script(server);
        auto client = pending.get();
        ASSERT_FALSE(client.has_value());
        for (const auto& text : f.texts)
            EXPECT_TRUE(contains(client.error().message(), text))
                << "missing '" << text << "' in: " << client.error().message();
    }
}

}  // namespace
}  // namespace corvane::tws
