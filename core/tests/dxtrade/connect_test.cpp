// dxtrade::connect against the DXtrade simulator: the order of the requests and their headers,
// the account switch and second handshake, the live-account guard, and every way a connect
// fails. The push channel's windows are shortened; the 2-second switch wait too.

#include "dxtrade/dxtrade.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include "dxtrade/base_url.h"
#include "dxtrade/handle.h"
#include "dxtrade/headers.h"
#include "sim_fixture.h"
#include "sim_records.h"
#include "util/diag.h"

namespace corvane::dxtrade {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using corvane::testing::DxTradeSim;
using corvane::testing::on_the_wire;
using corvane::testing::parse_records;
using corvane::testing::SimRequest;

constexpr std::string_view kHistoryPath = "/api/orders/historyToOrders";
constexpr std::string_view kFirstTracking = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kSecondTracking = "22222222-2222-4222-8222-222222222222";

class FakeStore : public CredentialStore {
public:
    std::map<std::string, std::string, std::less<>> entries;
    std::expected<void, std::string> set(std::string_view entry, std::string_view secret) override {
        entries[std::string(entry)] = std::string(secret);
        return {};
    }
    std::expected<std::string, std::string> get(std::string_view entry) override {
        auto it = entries.find(entry);
        if (it == entries.end()) return std::unexpected(std::string(kMissingEntryText));
        return it->second;
    }
};

std::string account(int id, std::string_view paper) {
    return fmt::format(R"({{"id": {}, "accountCode": "DX{}", "currency": "USD"{}}})", id, id,
                       paper.empty() ? "" : fmt::format(R"(, "paperMoney": {})", paper));
}

// One push connection: its tracking id, an ACCOUNTS message naming `current` (if any) and
// the frames in `later`.
std::string script(std::string_view tracking, std::optional<std::string> current,
                   std::string_view later = "") {
    std::string frames;
    if (current)
        frames = fmt::format(
            R"({{"delay": 50, "messages": [{{"type": "ACCOUNTS", "accountId": null, "body": {{
              "currentAccount": {}, "availableAccounts": [{}, {}, {}, {}]}}}}]}})",
            *current, account(1001, "true"), account(1002, "true"), account(1003, "false"),
            account(1004, ""));
    if (!later.empty()) frames += (frames.empty() ? "" : ", ") + std::string(later);
    return fmt::format(R"({{"trackingId": "{}", "frames": [{}]}})", tracking, frames);
}

const std::string kLateQuote =
    R"({"delay": 1500, "messages": [{"type": "QUOTE", "accountId": null, "body": [
        {"symbol": "AAPL", "bid": 191.42, "ask": 191.45, "markPrice": 191.43, "date": 1797345000000}]}]})";

struct SiteOptions {
    std::string login_extra = "";  // more members of "login"
    std::string first = script(kFirstTracking, account(1001, "true"));
    std::string extra = "";        // more top-level members
};

std::string site(const SiteOptions& o) {
    return fmt::format(R"({{
  "login": {{"username": "user", "password": "pw", "csrfToken": "csrf-xyz",
             "pageCookies": ["JSESSIONID=p1; Path=/"],
             "cookies": ["DXT_SESSION=s1; Path=/; HttpOnly"]{}}},
  "atmosphere": {{
    "connections": [{}],
    "byAccount": {{"1002": [{}], "1003": [{}]}}
  }}{}
}})",
                       o.login_extra, o.first,
                       script(kSecondTracking, account(1002, "true"), kLateQuote),
                       script(kSecondTracking, account(1003, "false")), o.extra);
}

class ConnectTest : public ::testing::Test {
protected:
    void start(const SiteOptions& options = {}) {
        auto sim = DxTradeSim::start(site(options));
        ASSERT_TRUE(sim) << sim.error();
        sim_ = std::move(*sim);
        config_.broker.base_url = sim_->base_url();
    }

    Result<BrokerSession> connect() { return dxtrade::connect(config_, store_, timings()); }

    static ConnectTimings timings() {
        ConnectTimings t;
        t.switch_wait = std::chrono::milliseconds(100);
        t.history_wait = std::chrono::milliseconds(300);
        t.handshake.window = std::chrono::milliseconds(2000);
        t.handshake.after_accounts = std::chrono::milliseconds(300);
        t.handshake.read_timeout = std::chrono::milliseconds(500);
        return t;
    }

    std::vector<SimRequest> requests() const { return parse_records(sim_->records()); }
    std::vector<std::string> request_lines() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) {
            std::string path = r.path.starts_with("/client/connector") ? "/client/connector" : r.path;
            // The history's window is the day's: its times are checked where they matter.
            if (path.starts_with(kHistoryPath)) path = kHistoryPath;
            out.push_back(r.method + " " + path);
        }
        return out;
    }

    std::unique_ptr<DxTradeSim> sim_;
    Config config_;
    FakeStore store_ = [] {
        FakeStore s;
        s.entries = {{"username", "user"}, {"password", "pw"}};
        return s;
    }();
};

TEST_F(ConnectTest, LogsInSnapshotsAndSwitchesToTheCurrentAccount) {
    start();
    config_.broker.base_url = sim_->base_url() + "//";
    ::testing::internal::CaptureStderr();
    auto session = connect();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(err, "");

    const std::string base = sim_->base_url();
    auto reqs = requests();
    // The day's history is asked for once the account is settled.
    EXPECT_THAT(request_lines(), ElementsAre("GET /", "POST /api/auth/login", "GET /client/connector",
                                             "POST /api/accounts/switch?accountId=1001",
                                             "POST /api/orders/historyToOrders"));
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_THAT(reqs[4].path, ::testing::MatchesRegex("/api/orders/historyToOrders\\?from=[0-9]+&to=[0-9]+"));
    EXPECT_EQ(reqs[0].headers, on_the_wire(sim_->port(), login_page_headers(), std::nullopt));
    const std::string login_body = R"({"password":"pw","username":"user"})";
    EXPECT_EQ(reqs[1].body, login_body);
    EXPECT_EQ(reqs[1].headers,
              on_the_wire(sim_->port(), login_headers(base, "JSESSIONID=p1"), login_body.size()));
    EXPECT_EQ(reqs[2].header("Cookie"), "DXT_SESSION=s1; JSESSIONID=p1");
    EXPECT_EQ(reqs[2].header("Origin"), base);
    EXPECT_EQ(reqs[3].headers,
              on_the_wire(sim_->port(),
                          account_switch_headers(base, "csrf-xyz", "DXT_SESSION=s1; JSESSIONID=p1"), 0));

    ASSERT_TRUE(session->state.current_account);
    EXPECT_EQ(session->state.current_account->id, "1001");
    EXPECT_EQ(session->state.accounts.size(), 4u);
    EXPECT_EQ(session->state.connection_status, "Connected");
    auto handle = std::dynamic_pointer_cast<DxTradeHandle>(session->handle);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->base_url(), base);
    EXPECT_EQ(handle->csrf_token(), "csrf-xyz");
    EXPECT_EQ(handle->tracking_id(), kFirstTracking);
    EXPECT_EQ(handle->account_id(), "1001");
    EXPECT_EQ(handle->broker_name(), "dxtrade");
    EXPECT_TRUE(session->streamer);
}

TEST_F(ConnectTest, ConfiguredOtherAccountGetsASecondHandshake) {
    start();
    config_.account.id = "1002";
    auto session = connect();
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_THAT(request_lines(),
                ElementsAre("GET /", "POST /api/auth/login", "GET /client/connector",
                            "POST /api/accounts/switch?accountId=1002", "GET /client/connector",
                            "POST /api/orders/historyToOrders"));
    ASSERT_TRUE(session->state.current_account);
    EXPECT_EQ(session->state.current_account->id, "1002");
    auto handle = std::dynamic_pointer_cast<DxTradeHandle>(session->handle);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->tracking_id(), kSecondTracking);
    EXPECT_EQ(handle->account_id(), "1002");

    // The streamer owns the second, still open connection: its late quote arrives.
    auto started = std::move(session->streamer)->start();
    ASSERT_TRUE(started) << started.error().display();
    bool quoted = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!quoted && std::chrono::steady_clock::now() < deadline) {
        auto event = started->events.recv_until(deadline);
        if (!event) break;
        if (auto* update = std::get_if<events::PriceUpdate>(&*event))
            quoted = update->quote.symbol == "AAPL";
    }
    EXPECT_TRUE(quoted);
    // With the site gone the thread's read fails at once; it must not outlive the test.
    sim_->stop();
    started->thread.join();
}

// An order whose answer never came: the configured order timeout bounds the wait, and the
// session's stream tells what became of it once the site lists it (the site pushes the order
// before the timeout, while the request is still out).
TEST_F(ConnectTest, TheStreamTellsWhatBecameOfAnOrderWhoseAnswerNeverCame) {
    start({.extra = R"(,"responses": {"POST /api/orders/single": {"trade": true, "delayMs": 20000}})"});
    config_.broker.order_timeout_ms = 400;
    auto session = connect();
    ASSERT_TRUE(session) << session.error().display();
    auto started = std::move(session->streamer)->start();
    ASSERT_TRUE(started) << started.error().display();

    std::mutex mutex;
    std::vector<std::string> lines;
    util::set_diag_sink([&](std::string_view line) {
        std::lock_guard lock(mutex);
        if (line.starts_with("[order] gwt-uid-")) lines.emplace_back(line);
    });
    auto placed = session->handle->place_order("AAPL", "BUY", 1, "LIMIT", 1.0, "GTC", std::nullopt, std::nullopt);
    std::string request_id;
    for (const auto& r : requests()) {
        if (r.path != "/api/orders/single") continue;
        const auto at = r.body.find("gwt-uid-");
        request_id = r.body.substr(at, r.body.find('"', at) - at);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    auto told = [&] {
        std::lock_guard lock(mutex);
        return !lines.empty();
    };
    while (!told() && std::chrono::steady_clock::now() < deadline)
        (void)started->events.recv_until(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    util::set_diag_sink({});

    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), Error::outcome_unknown(fmt::format("order {}: no answer within 400 ms", request_id)));
    EXPECT_THAT(request_id, ::testing::MatchesRegex(fmt::format("gwt-uid-[1-9][0-9]{{3}}-{}", kFirstTracking)));
    EXPECT_THAT(lines, ElementsAre(fmt::format("[order] {} reached the site: order 500001 WORKING", request_id)));
    sim_->stop();
    started->thread.join();
}

// A limit at the ask whose answer is lost fills at once, so the working list never shows it: the
// order's final update (where the site sends one) or else its position settles it.
TEST_F(ConnectTest, AnOrderThatFilledAtOnceWithItsAnswerLostIsSettled) {
    const std::string book = R"({"delay": 20, "messages": [
        {"type": "INSTRUMENTS", "accountId": null, "body": [{"id": 3001, "symbol": "AAPL", "priceIncrement": 0.01}]},
        {"type": "POSITIONS", "accountId": 1001, "body": [{"accountId": "1001",
          "positionKey": {"instrumentId": 3001, "positionCode": "77810"}, "quantity": 100, "costBasis": 189.5}]},
        {"type": "ORDERS", "accountId": 1001, "body": []},
        {"type": "QUOTE", "accountId": null, "body": [{"symbol": "AAPL", "bid": 191.42, "ask": 191.45}]}]})";
    struct Case {
        const char* name;
        const char* market;
        std::string line;  // after the request id
    } cases[] = {
        {"from the position", "{}", " (BUY 1 AAPL) filled 1: the position in AAPL moved 100 → 101 since it went out"},
        {"from the final update", R"({"finalUpdates": true})", " reached the site: order 500001 COMPLETED, filled 1 @ 191.45"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start({.first = script(kFirstTracking, account(1001, "true"), book),
               .extra = fmt::format(R"(,"market": {},
                   "responses": {{"POST /api/orders/single": {{"trade": true, "drop": true}}}})",
                                    c.market)});
        auto session = connect();
        ASSERT_TRUE(session) << session.error().display();
        auto started = std::move(session->streamer)->start();
        ASSERT_TRUE(started) << started.error().display();
        std::mutex mutex;
        std::vector<std::string> lines;
        util::set_diag_sink([&](std::string_view line) {
            std::lock_guard lock(mutex);
            if (line.starts_with("[order] gwt-uid-")) lines.emplace_back(line);
        });
        auto placed = session->handle->place_order("AAPL", "BUY", 1, "LIMIT", 191.45, "DAY", std::nullopt, std::nullopt);
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error().kind(), ErrorKind::OutcomeUnknown);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto told = [&] {
            std::lock_guard lock(mutex);
            return !lines.empty();
        };
        while (!told() && std::chrono::steady_clock::now() < deadline)
            (void)started->events.recv_until(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
        util::set_diag_sink({});
        std::string request_id;
        for (const auto& r : requests()) {
            if (r.path != "/api/orders/single") continue;
            const auto at = r.body.find("gwt-uid-");
            request_id = r.body.substr(at, r.body.find('"', at) - at);
        }
        EXPECT_THAT(lines, ElementsAre("[order] " + request_id + c.line));
        sim_->stop();
        started->thread.join();
    }
}

TEST_F(ConnectTest, ConfiguredCurrentAccountSwitchesWithoutReconnecting) {
    start();
    config_.account.id = "1001";
    auto session = connect();
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_THAT(request_lines(), ElementsAre("GET /", "POST /api/auth/login", "GET /client/connector",
                                             "POST /api/accounts/switch?accountId=1001",
                                             "POST /api/orders/historyToOrders"));
}

TEST_F(ConnectTest, PageWithoutCsrfTagLeadsToAnEmptyToken) {
    start({.login_extra = R"(, "csrfToken": null)"});
    auto session = connect();
    ASSERT_TRUE(session) << session.error().display();
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[1].path, "/api/auth/login");
    EXPECT_EQ(reqs[3].header("X-CSRF-Token"), "");
    auto handle = std::dynamic_pointer_cast<DxTradeHandle>(session->handle);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->csrf_token(), "");
}

TEST_F(ConnectTest, SwitchRefusedIsReportedAndConnectGoesOn) {
    start({.extra = R"(, "switch": {"status": 500, "body": "switch unavailable"})"});
    ::testing::internal::CaptureStderr();
    auto session = connect();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(err, "[auth] switch_account got 500 for account 1001: switch unavailable\n");
}

TEST_F(ConnectTest, MissingCredentialsFailBeforeAnyRequest) {
    struct Case {
        std::map<std::string, std::string, std::less<>> entries;
        std::string message;
    };
    const Case cases[] = {
        {{}, "Failed to load username from keyring: No matching entry found in secure storage"},
        {{{"password", "pw"}},
         "Failed to load username from keyring: No matching entry found in secure storage"},
        {{{"username", "user"}},
         "Failed to load password from keyring: No matching entry found in secure storage"},
    };
    start();
    for (const auto& c : cases) {
        store_.entries = c.entries;
        auto session = connect();
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error(), Error::config(c.message));
    }
    EXPECT_TRUE(sim_->records().empty());
}

TEST_F(ConnectTest, LoginFailures) {
    struct Case {
        std::string login_extra;
        std::string password;
        ErrorKind kind;
        std::string message;  // "{base}" stands for the base URL
    };
    const Case cases[] = {
        {"", "wrong", ErrorKind::Http,
         R"(HTTP 401 from {base}/api/auth/login: {"errorCode":"AUTHENTICATION_FAILED","description":"Invalid username or password"})"},
        {R"(, "body": {"loginInfoTO": {"successful": false, "message": "Locked"}})", "pw",
         ErrorKind::Login,
         "Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": false,\n    \"message\": \"Locked\"\n  }\n}"},
        {R"(, "body": {"loginInfoTO": {"successful": "true"}})", "pw", ErrorKind::Login,
         "Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": \"true\"\n  }\n}"},
        {R"(, "status": 503, "body": "down for maintenance")", "pw", ErrorKind::Http,
         "HTTP 503 from {base}/api/auth/login: down for maintenance"},
        {R"(, "pageStatus": 502)", "pw", ErrorKind::Http, "HTTP 502 from {base}/: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.login_extra);
        start({.login_extra = c.login_extra});
        store_.entries["password"] = c.password;
        auto session = connect();
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().kind(), c.kind);
        std::string expected = c.message;
        if (auto at = expected.find("{base}"); at != std::string::npos)
            expected.replace(at, 6, sim_->base_url());
        if (c.message.ends_with(": "))
            EXPECT_THAT(session.error().message(), StartsWith(expected));
        else
            EXPECT_EQ(session.error().message(), expected);
        for (const auto& line : request_lines()) EXPECT_FALSE(line.starts_with("GET /client"));
    }
}

TEST_F(ConnectTest, LoginAnswerThatIsNotJson) {
    start({.login_extra = R"(, "body": "<html>oops</html>")"});
    auto session = connect();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), ErrorKind::Io);
    EXPECT_THAT(session.error().message(), StartsWith("Failed to read JSON: "));
}

TEST_F(ConnectTest, LiveAccountGuard) {
    struct Case {
        std::optional<std::string> current;
        bool allow_live;
        std::optional<Error> error;
    };
    const Case cases[] = {
        {account(1003, "false"), false, Error::live_account_guard("1003", false)},
        {account(1004, ""), false, Error::live_account_guard("1004", std::nullopt)},
        {std::nullopt, false, Error::no_current_account()},
        {account(1003, "false"), true, std::nullopt},
        {std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current.value_or("no current account"));
        start({.first = script(kFirstTracking, c.current)});
        config_.account.allow_live = c.allow_live;
        auto session = connect();
        if (c.error) {
            ASSERT_FALSE(session);
            EXPECT_EQ(session.error(), *c.error);
        } else {
            ASSERT_TRUE(session) << session.error().display();
            auto handle = std::dynamic_pointer_cast<DxTradeHandle>(session->handle);
            ASSERT_TRUE(handle);
            EXPECT_EQ(handle->account_id().has_value(), c.current.has_value());
        }
        // Without a current account there is nothing to switch to; a refused session asks no
        // history.
        EXPECT_EQ(request_lines().size(), (c.current ? 4u : 3u) + (c.error ? 0u : 1u));
    }
}

// The guard judges the snapshot after the switch: a paper account at login, then a live one
// after switching to the configured account.
TEST_F(ConnectTest, LiveAccountGuardUsesTheSecondSnapshot) {
    for (const bool allow_live : {false, true}) {
        SCOPED_TRACE(allow_live);
        start();
        config_.account.id = "1003";
        config_.account.allow_live = allow_live;
        auto session = connect();
        std::vector<std::string> expected = {"GET /", "POST /api/auth/login", "GET /client/connector",
                                             "POST /api/accounts/switch?accountId=1003", "GET /client/connector"};
        if (allow_live) expected.emplace_back("POST /api/orders/historyToOrders");
        EXPECT_EQ(request_lines(), expected);
        if (!allow_live) {
            ASSERT_FALSE(session);
            EXPECT_EQ(session.error(), Error::live_account_guard("1003", false));
            continue;
        }
        ASSERT_TRUE(session) << session.error().display();
        ASSERT_TRUE(session->state.current_account);
        EXPECT_EQ(session->state.current_account->id, "1003");
    }
}

TEST_F(ConnectTest, RefusedUpgradeIsAWebSocketError) {
    start({.first = R"({"refuse": {"status": 403, "body": "no"}})"});
    auto session = connect();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), ErrorKind::WebSocket);
    EXPECT_THAT(session.error().message(), HasSubstr("403"));
}

TEST_F(ConnectTest, NothingListeningIsAnHttpError) {
    start();
    sim_->stop();
    auto session = connect();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), ErrorKind::Http);
    EXPECT_THAT(session.error().message(), HasSubstr(std::to_string(sim_->port())));
}

// The login carries the password: https only, unless the site is this machine (the simulator)
// or the configuration accepts plain http by name.
TEST(BaseUrl, HttpsOnlyUnlessLoopbackOrAllowed) {
    struct Case {
        const char* url;
        bool allow_insecure_http;
        const char* refusal;  // a part of the error, or null when accepted
    };
    const Case cases[] = {
        {"https://trade.example.com", false, nullptr},
        {"HTTPS://trade.example.com:8443/", false, nullptr},
        {"http://127.0.0.1:8080", false, nullptr},
        {"http://127.8.9.10", false, nullptr},
        {"http://localhost:3000/", false, nullptr},
        {"http://[::1]:3000", false, nullptr},
        {"http://trade.example.com", true, nullptr},
        {"http://trade.example.com", false, "allow_insecure_http = true"},
        {"http://128.0.0.1", false, "unencrypted"},
        {"http://127.0.0.1.evil.example", false, "unencrypted"},
        {"http://user@127.0.0.1@evil.example", false, "unencrypted"},
        {"http://[::2]", false, "unencrypted"},
        {"trade.example.com", false, "write it as https://host"},
        {"127.0.0.1:8080", true, "write it as https://host"},
        {"", false, "write it as https://host"},
        {"https://", false, "write it as https://host"},
        {"ftp://trade.example.com", true, "only https:// is spoken"},
        {"wss://trade.example.com", false, "only https:// is spoken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const Status checked = check_base_url(c.url, c.allow_insecure_http);
        if (!c.refusal) {
            EXPECT_TRUE(checked) << checked.error().display();
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind(), ErrorKind::Config);
        EXPECT_THAT(checked.error().message(), HasSubstr(c.refusal));
    }
}

// Refused before any request: the simulator, reachable at the scheme-less address, sees nothing,
// and a host that does not resolve is refused rather than looked up.
TEST_F(ConnectTest, AddressWithoutHttpsOrSchemeIsRefusedBeforeAnyRequest) {
    start();
    const std::string scheme_less = sim_->base_url().substr(sim_->base_url().find("://") + 3);
    for (const std::string& url : {std::string("http://corvane-no-such-site.invalid:9/"), scheme_less}) {
        SCOPED_TRACE(url);
        config_.broker.base_url = url;
        auto session = connect();
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().kind(), ErrorKind::Config);
        EXPECT_THAT(session.error().message(), HasSubstr(url));
        EXPECT_THAT(session.error().message(), ::testing::Not(HasSubstr("resolve")));
    }
    EXPECT_THAT(connect().error().message(), HasSubstr("write it as https://host"));
    EXPECT_TRUE(sim_->records().empty());
}

// Once logged in the process holds the password's traces, the cookies and the token: it is no
// longer dumpable (no core file, no /proc/PID/mem for the user's other processes).
TEST_F(ConnectTest, ProcessIsNotDumpableAfterTheLogin) {
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
    start();
    auto session = connect();
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace corvane::dxtrade
