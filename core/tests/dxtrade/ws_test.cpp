// The push channel's connector URL, upgrade request and handshake, the latter against the
// DXtrade simulator (sim/dxtrade/server.js).

#include "dxtrade/ws.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <simdjson.h>

#include "dxtrade/sim_fixture.h"
#include "support/refusing_port.h"

namespace corvane::dxtrade::ws {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using corvane::testing::DxTradeSim;
using namespace std::chrono_literals;

constexpr std::string_view kQuery =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new"
    "&guest-mode=false";

const std::string kTrackingId = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

// Short windows for component tests; the fixed ones have tests of their own below.
const HandshakeTimings kFast{2000ms, 400ms, 150ms};

std::string scenario(std::string_view connections) {
    return std::string(R"({"atmosphere":{"connections":[)") + std::string(connections) + "]}}";
}

constexpr std::string_view kAccounts =
    R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":1001,"accountCode":"D1","paperMoney":true},)"
    R"("availableAccounts":[{"id":1001,"accountCode":"D1","paperMoney":true},{"id":"1002","paperMoney":true}]}})";

std::string quote(std::string_view symbol, double bid) {
    return R"({"type":"QUOTE","body":[{"symbol":")" + std::string(symbol) + R"(","bid":)" + std::to_string(bid) +
           "}]}";
}

// `text` as the inside of a JSON string literal (the envelopes here have no other specials).
std::string json_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// A port on 127.0.0.1 with nothing listening (bound, then released).
TEST(ConnectorUrl, RewritesTheSchemeAndAppendsTheQuery) {
    struct Case {
        const char* base;
        std::string url;
    } cases[] = {
        {"https://trade.example.com", "wss://trade.example.com" + std::string(kQuery)},
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080" + std::string(kQuery)},
        {"https://h.example:8443/dx/web", "wss://h.example:8443/dx/web" + std::string(kQuery)},
        // A plain text replacement over the whole string.
        {"https://a.example/x?to=http://b", "wss://a.example/x?to=ws://b" + std::string(kQuery)},
        {"https://a/https://b", "wss://a/wss://b" + std::string(kQuery)},
    };
    for (const auto& c : cases) EXPECT_EQ(connector_url(c.base), c.url) << c.base;
}

TEST(HostValue, IsTheAuthorityOfTheBaseUrl) {
    struct Case {
        const char* base;
        const char* host;
    } cases[] = {
        {"https://trade.example.com", "trade.example.com"},
        {"http://127.0.0.1:8080", "127.0.0.1:8080"},
        {"https://h.example:8443/dx/web", "h.example:8443"},
        {"trade.example.com/dx", "trade.example.com"},
        {"trade.example.com", "trade.example.com"},
        {"https://", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(host_value(c.base), c.host) << c.base;
}

TEST(UpgradeRequest, HasExactlyTheSevenHeadersInOrder) {
    auto request = upgrade_request("https://h.example:8443/dx", "JSESSIONID=abc; dxtrade=xyz");
    ASSERT_TRUE(request) << request.error().display();
    EXPECT_EQ(request->url, "wss://h.example:8443/dx" + std::string(kQuery));
    ASSERT_EQ(request->headers.size(), 7u);
    using H = std::pair<std::string, std::string>;
    EXPECT_EQ(request->headers[0], (H{"Host", "h.example:8443"}));
    EXPECT_EQ(request->headers[1], (H{"Cookie", "JSESSIONID=abc; dxtrade=xyz"}));
    EXPECT_EQ(request->headers[2], (H{"Origin", "https://h.example:8443/dx"}));
    EXPECT_EQ(request->headers[3], (H{"Connection", "Upgrade"}));
    EXPECT_EQ(request->headers[4], (H{"Upgrade", "websocket"}));
    EXPECT_EQ(request->headers[5], (H{"Sec-WebSocket-Version", "13"}));
    EXPECT_EQ(request->headers[6].first, "Sec-WebSocket-Key");
    const std::string& key = request->headers[6].second;
    ASSERT_EQ(key.size(), 24u);
    EXPECT_TRUE(key.ends_with("==")) << key;

    auto again = upgrade_request("https://h.example:8443/dx", "c=1");
    ASSERT_TRUE(again);
    EXPECT_NE(again->headers[6].second, key);
}

TEST(UpgradeRequest, FailsWhenItCannotBeBuilt) {
    struct Case {
        const char* base;
        const char* cookie;
    } cases[] = {
        {"https://h.example", "session=s3cret\r\nX-Injected: 1"},
        {"https://h.example", "session=s3cret\x01"},
        {"https://bad host.example", "c=1"},
        {"https://h.example\n", "c=1"},
    };
    for (const auto& c : cases) {
        auto request = upgrade_request(c.base, c.cookie);
        ASSERT_FALSE(request) << c.base;
        EXPECT_EQ(request.error().kind(), ErrorKind::WebSocket);
        EXPECT_THAT(request.error().message(), StartsWith("Failed to build WS request: "));
        EXPECT_THAT(request.error().message(), ::testing::Not(HasSubstr("s3cret")));

        auto failed = handshake(c.base, c.cookie, kFast);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), request.error());
    }
    // A tab is allowed in a header value.
    EXPECT_TRUE(upgrade_request("https://h.example", "a=1;\tb=2"));
}

// ---- Handshake against the simulator ----

struct Record {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
};

std::vector<Record> records_of(const DxTradeSim& sim) {
    std::vector<Record> out;
    simdjson::dom::parser parser;
    for (const auto& line : sim.records()) {
        simdjson::dom::element e = parser.parse(line).value();
        Record r{std::string(e["method"].get_string().value()), std::string(e["path"].get_string().value()), {}};
        // Held in a local: value() of a temporary result would leave the loop's range dangling.
        simdjson::dom::array headers = e["headers"].get_array().value();
        for (simdjson::dom::element pair : headers)
            r.headers.emplace_back(std::string(pair.at(0).get_string().value()),
                                   std::string(pair.at(1).get_string().value()));
        out.push_back(std::move(r));
    }
    return out;
}

TEST(Handshake, GathersTheFirstSnapshotAndSendsTheUpgradeAsTheSiteExpects) {
    auto sim = DxTradeSim::start(scenario(R"({
        "trackingId": ")" + kTrackingId + R"(",
        "frames": [
          {"delay": 20, "messages": [)" + std::string(kAccounts) + R"(]},
          {"delay": 20, "messages": [
             {"type":"INSTRUMENTS","body":[{"id":42,"symbol":"AAPL"}]},
             {"type":"ACCOUNT_METRICS","accountId":1001,"body":{"allMetrics":{"equity":100.5}}},
             {"type":"POSITIONS","accountId":1001,"body":[{"uid":"p1","positionKey":{"instrumentId":42},"quantity":3}]},
             {"type":"ORDERS","accountId":"1001","body":[{"orderId":7,"quantity":-1}]},
             )" + quote("AAPL", 1.5) + R"(]}
        ]})"));
    ASSERT_TRUE(sim) << sim.error();
    const std::string base = (*sim)->base_url();

    auto result = handshake(base, "JSESSIONID=abc; dx=1", kFast);
    ASSERT_TRUE(result) << result.error().display();
    const AppState& state = result->state;
    EXPECT_EQ(state.connection_status, "Connected");
    EXPECT_EQ(result->tracking_id, kTrackingId);
    ASSERT_EQ(state.current_account_id(), "1001");
    ASSERT_EQ(state.accounts.size(), 2u);
    EXPECT_EQ(state.accounts[1].id, "1002");
    ASSERT_TRUE(state.metrics);
    EXPECT_EQ(state.metrics->equity, 100.5);
    ASSERT_EQ(state.positions.size(), 1u);
    EXPECT_EQ(state.positions[0].symbol, "AAPL");
    ASSERT_EQ(state.orders.size(), 1u);
    EXPECT_EQ(state.orders[0].side, "SELL");
    EXPECT_EQ(state.quotes.at("AAPL").bid, 1.5);

    auto records = records_of(**sim);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].method, "GET");
    EXPECT_EQ(records[0].path, kQuery);
    std::vector<std::string> names;
    for (const auto& [name, value] : records[0].headers) names.push_back(name);
    EXPECT_THAT(names, ElementsAre("Host", "Cookie", "Origin", "Connection", "Upgrade", "Sec-WebSocket-Version",
                                   "Sec-WebSocket-Key"));
    EXPECT_EQ(records[0].headers[0].second, "127.0.0.1:" + std::to_string((*sim)->port()));
    EXPECT_EQ(records[0].headers[1].second, "JSESSIONID=abc; dx=1");
    EXPECT_EQ(records[0].headers[2].second, base);
}

TEST(Handshake, StopsReadingShortlyAfterTheAccountsFrame) {
    // QUOTE B comes long after the extra reading: it stays in the connection.
    auto sim = DxTradeSim::start(scenario(R"({"frames": [
        {"delay": 20, "messages": [)" + std::string(kAccounts) + R"(]},
        {"delay": 50, "messages": [)" + quote("A", 1) + R"(]},
        {"delay": 3000, "messages": [)" + quote("B", 2) + R"(]}]})"));
    ASSERT_TRUE(sim) << sim.error();
    auto result = handshake((*sim)->base_url(), "c=1", kFast);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(result->state.quotes.contains("A"));
    EXPECT_FALSE(result->state.quotes.contains("B"));
    EXPECT_EQ(result->tracking_id, "");
}

TEST(Handshake, AccountsThatFailToDecodeDoNotEndTheWindow) {
    // After a broken ACCOUNTS body the handshake reads on until the window closes.
    auto sim = DxTradeSim::start(scenario(R"({"frames": [
        {"delay": 20, "messages": [{"type":"ACCOUNTS","body":{"availableAccounts":[{"accountCode":"no id"}]}}]},
        {"delay": 800, "messages": [)" + quote("LATE", 1) + R"(]}]})"));
    ASSERT_TRUE(sim) << sim.error();
    auto result = handshake((*sim)->base_url(), "c=1", HandshakeTimings{1500ms, 100ms, 150ms});
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(result->state.quotes.contains("LATE"));
    EXPECT_FALSE(result->state.current_account);
}

TEST(Handshake, TrackingIdRules) {
    const std::string id1 = "11111111-1111-1111-1111-111111111111";
    const std::string id2 = "22222222-2222-2222-2222-222222222222";
    struct Case {
        const char* name;
        std::string frames;
        std::string expected;
    } cases[] = {
        // Before ACCOUNTS a later id replaces an earlier one.
        {"main phase replaces",
         R"({"text":")" + id1 + R"(|0|X|"},{"delay":20,"text":")" + id2 + R"(|"},{"delay":20,"messages":[)" +
             std::string(kAccounts) + "]}",
         id2},
        // After ACCOUNTS only a missing id is filled, and only once.
        {"extra phase fills once",
         R"({"messages":[)" + std::string(kAccounts) + R"(]},{"delay":20,"text":")" + id1 +
             R"(|"},{"delay":20,"text":")" + id2 + R"(|"})",
         id1},
        {"extra phase keeps the id held",
         R"({"text":")" + id1 + R"(|"},{"delay":20,"messages":[)" + std::string(kAccounts) +
             R"(]},{"delay":20,"text":")" + id2 + R"(|"})",
         id1},
        // The id and ACCOUNTS in one frame.
        {"same frame", R"({"text":")" + id2 + "|" + json_escaped(kAccounts) + R"(|"})", id2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = DxTradeSim::start(scenario(R"({"frames":[)" + c.frames + "]}"));
        ASSERT_TRUE(sim) << sim.error();
        auto result = handshake((*sim)->base_url(), "c=1", kFast);
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->tracking_id, c.expected);
        EXPECT_EQ(result->state.current_account_id(), "1001");
    }
}

// A channel that ends within the window fails the handshake with the cause: an empty snapshot
// would pass for an empty account, and one cut after the accounts would lack what followed
// them (orders, positions). A live channel that stays silent through the window succeeds.
TEST(Handshake, EndsOfTheConnection) {
    const std::string closed = "WebSocket error: Connection closed normally before any ACCOUNTS message";
    const std::string reset =
        "WebSocket error: WebSocket protocol error: Connection reset without closing handshake "
        "before any ACCOUNTS message";
    const std::string quote_frame = R"({"messages":[)" + quote("Q", 1) + "]}";
    const std::string accounts_frame = R"({"messages":[)" + std::string(kAccounts) + "]}";
    struct Case {
        const char* name;
        std::string script;
        std::optional<std::string> error;
    } cases[] = {
        {"close right after the upgrade", R"({"end":"close"})", closed},
        {"drop right after the upgrade", R"({"end":"destroy"})", reset},
        {"close after a frame", R"({"frames":[)" + quote_frame + R"(],"end":"close","endDelay":20})", closed},
        {"drop after a frame", R"({"frames":[)" + quote_frame + R"(],"end":"destroy","endDelay":20})", reset},
        {"close after the accounts", R"({"frames":[)" + accounts_frame + "," + quote_frame +
                                         R"(],"end":"close","endDelay":20})",
         "WebSocket error: Connection closed normally after the ACCOUNTS message"},
        {"drop after the accounts", R"({"frames":[)" + accounts_frame + R"(],"end":"destroy","endDelay":20})",
         "WebSocket error: WebSocket protocol error: Connection reset without closing handshake "
         "after the ACCOUNTS message"},
        {"silent", R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = DxTradeSim::start(scenario(c.script));
        ASSERT_TRUE(sim) << sim.error();
        auto result = handshake((*sim)->base_url(), "c=1", HandshakeTimings{600ms, 100ms, 150ms});
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), ErrorKind::WebSocket);
            EXPECT_EQ(result.error().display(), *c.error);
            continue;
        }
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->state.connection_status, "Connected");
        EXPECT_FALSE(result->state.current_account);
        EXPECT_EQ(result->tracking_id, "");
    }
}

// A message beyond the size limit fails the handshake with the limit named, before and after
// the accounts alike (the account's ORDERS list after ACCOUNTS is the large one); within the
// limit it is taken.
TEST(Handshake, AMessageOverTheSizeLimitFailsWithItsCause) {
    const std::string big = R"({"type":"ORDERS","accountId":1001,"body":[)" + [] {
        std::string orders;
        for (int i = 0; i < 40; ++i) orders += std::string(i ? "," : "") + R"({"orderId":")" + std::to_string(i) + R"("})";
        return orders;
    }() + "]}";
    const std::string accounts_frame = R"({"messages":[)" + std::string(kAccounts) + "]}";
    const std::string big_frame = R"({"delay":20,"messages":[)" + big + "]}";
    struct Case {
        const char* name;
        std::string frames;
        std::size_t limit;
        std::optional<std::string> error_part;
    } cases[] = {
        {"after the accounts", accounts_frame + "," + big_frame, 512, "after the ACCOUNTS message"},
        {"before the accounts", big_frame + "," + accounts_frame, 512, "before any ACCOUNTS message"},
        {"within the limit", accounts_frame + "," + big_frame, 4096, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = DxTradeSim::start(scenario(R"({"frames":[)" + c.frames + "]}"));
        ASSERT_TRUE(sim) << sim.error();
        auto result = handshake((*sim)->base_url(), "c=1", HandshakeTimings{1000ms, 300ms, 150ms}, push_limits(c.limit));
        if (c.error_part) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), ErrorKind::WebSocket);
            EXPECT_THAT(result.error().display(), HasSubstr("exceeds the limit of 512 bytes"));
            EXPECT_THAT(result.error().display(), HasSubstr(*c.error_part));
            continue;
        }
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->state.orders.size(), 40u);
    }
}

// The reading after the accounts ends at its own deadline on a quiet channel, not one read
// timeout later.
TEST(Handshake, QuietChannelAfterTheAccountsEndsAtTheDeadline) {
    auto sim = DxTradeSim::start(scenario(R"({"frames":[{"messages":[)" + std::string(kAccounts) + "]}]}"));
    ASSERT_TRUE(sim) << sim.error();
    const auto start = std::chrono::steady_clock::now();
    auto result = handshake((*sim)->base_url(), "c=1", HandshakeTimings{3000ms, 200ms, 2000ms});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->state.current_account_id(), "1001");
    EXPECT_LT(elapsed, 1500ms);
}

// A server that announces a frame and then sends one byte at a time, each within the read
// timeout, cannot hold the handshake past its window plus one read timeout.
TEST(Handshake, TricklingServerCannotStretchTheWindow) {
    auto sim = DxTradeSim::start(scenario(R"({"trickle":{"announce":100,"every":100}})"));
    ASSERT_TRUE(sim) << sim.error();
    const auto start = std::chrono::steady_clock::now();
    auto result = handshake((*sim)->base_url(), "c=1", HandshakeTimings{500ms, 100ms, 300ms});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_FALSE(result->state.current_account);
    EXPECT_LT(elapsed, 2s);
}

TEST(Handshake, ConnectFailuresAreWebSocketErrors) {
    auto refused = DxTradeSim::start(scenario(R"({"refuse":{"status":403,"body":"no"}})"));
    ASSERT_TRUE(refused) << refused.error();
    auto forbidden = handshake((*refused)->base_url(), "c=1", kFast);
    ASSERT_FALSE(forbidden);
    EXPECT_EQ(forbidden.error().kind(), ErrorKind::WebSocket);
    EXPECT_EQ(forbidden.error().display(), "WebSocket error: HTTP error: 403 Forbidden");

    const corvane::testing::RefusingPort nothing_listening(0);
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(nothing_listening.port());
    auto unreachable = handshake(nowhere, "c=1", kFast);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().message(), "URL error: Unable to connect to " + connector_url(nowhere));

    auto scheme = handshake("ftp://127.0.0.1:1", "c=1", kFast);
    ASSERT_FALSE(scheme);
    EXPECT_THAT(scheme.error().message(), StartsWith("URL error: "));
}

TEST(Handshake, FollowsARedirectToTheConnector) {
    auto sim = DxTradeSim::start(scenario(R"(
        {"redirect":{"status":302,"location":"/client/connector?moved=1"}},
        {"frames":[{"messages":[)" + std::string(kAccounts) + "]}]}"));
    ASSERT_TRUE(sim) << sim.error();
    auto result = handshake((*sim)->base_url(), "c=1", kFast);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->state.current_account_id(), "1001");
    auto records = records_of(**sim);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].path, "/client/connector?moved=1");
}

TEST(Handshake, OverTlsWithTheWssScheme) {
    auto dir = DxTradeSim::start("{}");  // only for its temporary folder
    ASSERT_TRUE(dir) << dir.error();
    const std::string cert = (*dir)->dir() + "/cert.pem";
    const std::string key = (*dir)->dir() + "/key.pem";
    const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                                  "-addext subjectAltName=DNS:localhost -keyout " +
                                  key + " -out " + cert + " 2>/dev/null";
    ASSERT_EQ(std::system(make_cert.c_str()), 0);
    ::setenv("SSL_CERT_FILE", cert.c_str(), 1);

    DxTradeSim::Options options;
    options.extra_args = {"--tls-cert", cert, "--tls-key", key};
    options.scheme = "https";
    auto sim = DxTradeSim::start(scenario(R"({"frames":[{"messages":[)" + std::string(kAccounts) + "]}]}"), options);
    ASSERT_TRUE(sim) << sim.error();
    const std::string base = "https://localhost:" + std::to_string((*sim)->port());
    auto result = handshake(base, "c=1", kFast);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->state.current_account_id(), "1001");
    auto records = records_of(**sim);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].headers[0].second, "localhost:" + std::to_string((*sim)->port()));
    EXPECT_EQ(records[0].headers[2].second, base);
}

// ---- The fixed windows (slow: about 5 and 15 seconds) ----

TEST(HandshakeFixedWindows, StopsAboutThreeSecondsAfterAccountsSentAtTwoSeconds) {
    auto sim = DxTradeSim::start(scenario(R"({"frames":[
        {"delay":2000,"messages":[)" + std::string(kAccounts) + R"(]},
        {"delay":200,"repeat":-1,"messages":[)" + quote("TICKING", 1) + "]}]}"));
    ASSERT_TRUE(sim) << sim.error();
    const auto start = std::chrono::steady_clock::now();
    auto result = handshake((*sim)->base_url(), "c=1");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->state.current_account_id(), "1001");
    EXPECT_TRUE(result->state.quotes.contains("TICKING"));
    // 2 s until ACCOUNTS plus 3 s of extra reading; quotes keep every read short.
    EXPECT_GE(elapsed, 4900ms);
    EXPECT_LT(elapsed, 8000ms);
}

TEST(HandshakeFixedWindows, SilentServerReturnsAtTheEndOfTheWindow) {
    auto sim = DxTradeSim::start(scenario("{}"));
    ASSERT_TRUE(sim) << sim.error();
    const auto start = std::chrono::steady_clock::now();
    auto result = handshake((*sim)->base_url(), "c=1");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->state.connection_status, "Connected");
    EXPECT_EQ(result->tracking_id, "");
    EXPECT_FALSE(result->state.current_account);
    // The 12 s window ends a read waiting at its end (the read timeout is 15 s).
    EXPECT_GE(elapsed, 11900ms);
    EXPECT_LT(elapsed, 14000ms);
}

}  // namespace
}  // namespace corvane::dxtrade::ws
