// The front end's one handle: forwards to the current session while the link is up, refuses
// with NotConnected (sending nothing) while it is down, never turns a dead link into an empty
// success, tells the layer about refused sessions, and remembers what a new session needs.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fakes.h"
#include "session/link_handle.h"

namespace corvane::session {
namespace {

using testing::FakeHandle;

// Operations are listed once in a table and run against one LinkHandle in different link states:
// detached, attached, replaced by a newer session, and attached to a session whose own link has
// died. FakeHandle records the calls that reach it, so the tests compare those records with the
// table as well as looking at the returned errors. The fixture collects what the handle reports
// upwards, the refusals and the disconnect requests.
struct Op {
    const char* name;
    // An empty optional means the call succeeded, so EXPECT_FALSE on the result asserts success
    // and ASSERT_TRUE asserts a failure.
    std::function<std::optional<Error>(BrokerHandle&)> call;  // the error, if it failed
};

// Reduces results with different value types to one type, so that a single table can hold every
// operation. The value itself is dropped; tests that need it must call the handle directly.
template <class R>
std::optional<Error> error_of(R result) {
    if (result) return std::nullopt;
    return result.error();
}

// Every operation that reaches the broker, each with the call its fake records.
std::vector<std::pair<Op, std::string>> operations() {
    // The close_holding lambda captures this by value because the lambdas run after operations()
    // has returned.
    Position held;
    held.symbol = "AAPL";
    held.quantity = 10.0;
    // The order matters: UpForwardsEachOperationOnceToTheCurrentSession runs the rows from top to
    // bottom and compares the whole list of recorded calls, so the second string must match the
    // fake's record exactly.
    return {
        {{"place_order", [](BrokerHandle& h) { return error_of(h.place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt)); }}, "place_order AAPL"},
        {{"cancel_order", [](BrokerHandle& h) { return error_of(h.cancel_order("A1", "77")); }}, "cancel_order 77"},
        {{"close_position", [](BrokerHandle& h) { return error_of(h.close_position("P1", "AAPL")); }}, "close_position P1"},
        {{"close_holding", [held](BrokerHandle& h) { return error_of(h.close_holding(held, 5.0)); }}, "close_holding"},
        {{"search_symbol", [](BrokerHandle& h) { return error_of(h.search_symbol("AA")); }}, "search_symbol AA"},
        {{"get_instrument_info", [](BrokerHandle& h) { return error_of(h.get_instrument_info("AAPL")); }}, "get_instrument_info AAPL"},
        {{"switch_account", [](BrokerHandle& h) { return error_of(h.switch_account("A2")); }}, "switch_account A2"},
        {{"subscribe_quotes", [](BrokerHandle& h) { return error_of(h.subscribe_quotes({"AAPL"})); }}, "subscribe_quotes AAPL"},
        {{"watch_quotes", [](BrokerHandle& h) { return error_of(h.watch_quotes({"AAPL", "MSFT"})); }}, "watch_quotes AAPL,MSFT"},
        {{"get_positions", [](BrokerHandle& h) { return error_of(h.get_positions()); }}, "get_positions"},
        {{"get_orders", [](BrokerHandle& h) { return error_of(h.get_orders()); }}, "get_orders"},
        {{"request_order_history", [](BrokerHandle& h) { return error_of(h.request_order_history(1, 2)); }}, "request_order_history"},
        {{"keep_alive", [](BrokerHandle& h) { return error_of(h.keep_alive()); }}, "keep_alive"},
    };
}

struct Refusal {
    std::uint64_t generation;
    std::string text;
};

class LinkHandleTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture, so a handle must not be used after its test ends. The
    // "A1" passed here is the account selected before any session is attached.
    std::shared_ptr<LinkHandle> make() {
        return std::make_shared<LinkHandle>(
            "fake", BrokerCapabilities{{orders::OrderType::Market}, {orders::TimeInForce::Day}, true}, std::optional<std::string>("A1"),
            [this](std::uint64_t g, const Error& e) { refusals.push_back({g, e.display()}); },
            [this] { ++disconnects; });
    }
    std::vector<Refusal> refusals;
    int disconnects = 0;
};

TEST_F(LinkHandleTest, DownRefusesEveryOperationWithoutSendingAnything) {
    auto handle = make();
    auto inner = std::make_shared<FakeHandle>();
    // A session is attached first so that there is one the handle could wrongly call after detach;
    // the empty call list at the end would prove little without it.
    handle->attach(inner, 1);
    handle->detach("reconnecting (attempt 2): connection refused");
    for (const auto& [op, call] : operations()) {
        SCOPED_TRACE(op.name);
        const auto error = op.call(*handle);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ErrorKind::NotConnected);
        // The reason given to detach comes back word for word after the "not connected: " prefix.
        EXPECT_EQ(error->display(), "not connected: reconnecting (attempt 2): connection refused");
    }
    EXPECT_TRUE(inner->calls().empty());
    EXPECT_FALSE(handle->connected());
    // What does not reach the broker still answers.
    EXPECT_EQ(handle->broker_name(), "fake");
    EXPECT_EQ(handle->capabilities().order_types, std::vector<orders::OrderType>{orders::OrderType::Market});
}

TEST_F(LinkHandleTest, UpForwardsEachOperationOnceToTheCurrentSession) {
    auto handle = make();
    auto first = std::make_shared<FakeHandle>();
    auto second = std::make_shared<FakeHandle>();
    handle->attach(first, 1);
    // One call goes to the first session before it is replaced. Its record must still hold that
    // single entry at the end, which shows that nothing sent after the second attach leaks back to
    // it.
    EXPECT_TRUE(handle->place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt));
    handle->attach(second, 2);
    std::vector<std::string> expected;
    for (const auto& [op, call] : operations()) {
        SCOPED_TRACE(op.name);
        EXPECT_FALSE(op.call(*handle));
        expected.push_back(call);
    }
    EXPECT_EQ(first->calls(), std::vector<std::string>{"place_order AAPL"});
    EXPECT_EQ(second->calls(), expected);
    EXPECT_TRUE(handle->connected());
}

TEST_F(LinkHandleTest, AReadFromALinkThatWentDownIsNotAnEmptySuccess) {
    auto handle = make();
    auto inner = std::make_shared<FakeHandle>();
    handle->attach(inner, 1);
    // No detach follows, so the handle still holds this session and has to notice the dead link by
    // itself.
    inner->link_up = false;  // e.g. TWS closed the socket; its snapshot answered nothing
    for (const auto& [op, call] : operations()) {
        const std::string name = op.name;
        // These four return data, where an empty answer could be mistaken for "nothing there".
        // request_order_history is not among them and must still report success.
        const bool reads = name == "get_positions" || name == "get_orders" || name == "search_symbol" ||
                           name == "get_instrument_info";
        SCOPED_TRACE(name);
        const auto error = op.call(*handle);
        if (reads) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), ErrorKind::NotConnected);
        } else {
            // Orders and the rest report what the back end said, unchanged.
            EXPECT_FALSE(error);
        }
    }
    // False although detach was never called: the state of the attached session's link counts too.
    EXPECT_FALSE(handle->connected());
}

// A refused session, and a request that went unanswered (the site may have stopped answering),
// are told to the layer for a check of the session.
TEST_F(LinkHandleTest, RefusedSessionsAreToldWithTheirGenerationAndPassedOnUnchanged) {
    struct Case {
        Error error;
        bool refused;
        // Defaults to the value of refused, so a row with two values expects both to agree. The
        // last row gives all three: an unknown outcome is not a refusal (false) but is still told
        // to the layer (true).
        bool told = refused;
    };
    // The 500 and config rows carry the words "HTTP 401" in their text on purpose: neither counts
    // as a refusal, so a plain search for those words would fail here.
    const std::vector<Case> cases = {
        {Error::http(http_status_text(401, "https://s/api/orders/single", "{}")), true},
        {Error::http(http_status_text(403, "https://s/api/suggest?text=A", R"({"errorCode":"CSRF"})")), true},
        {Error::http(http_status_text(404, "https://s/api/instruments/info", "")), false},
        {Error::http(http_status_text(500, "https://s/api/orders/single", "HTTP 401 from inside the body")), false},
        {Error::http("Couldn't connect to server"), false},
        {Error::config("HTTP 401 from a config text"), false},
        {Error::outcome_unknown("the request timed out"), false, true},
    };
    auto handle = make();
    auto inner = std::make_shared<FakeHandle>();
    // The generation is an arbitrary 7, so a handle reporting a default or a simple count of
    // attaches would not pass by chance.
    handle->attach(inner, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.display());
        EXPECT_EQ(session_refused(c.error), c.refused);
        // All cases share one handle and one list, so the reports of the previous case must go
        // before the count is checked.
        refusals.clear();
        inner->fail_next(c.error);
        auto placed = handle->place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY", std::nullopt, std::nullopt);
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error(), c.error);
        ASSERT_EQ(refusals.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(refusals[0].generation, 7u);
            EXPECT_EQ(refusals[0].text, c.error.display());
        }
    }
}

TEST_F(LinkHandleTest, RemembersTheWatchedQuotesAndTheSelectedAccount) {
    auto handle = make();
    auto inner = std::make_shared<FakeHandle>();
    EXPECT_EQ(handle->selected_account(), "A1");
    EXPECT_FALSE(handle->watched());

    handle->attach(inner, 1);
    // From here watched() would give AAPL; the later request for MSFT and SPY replaces that set
    // and does not add to it.
    ASSERT_TRUE(handle->watch_quotes({"AAPL"}));
    inner->fail_next(Error::http("refused"));
    EXPECT_FALSE(handle->switch_account("A9"));
    EXPECT_EQ(handle->selected_account(), "A1");  // a refused switch selects nothing
    ASSERT_TRUE(handle->switch_account("A2"));
    EXPECT_EQ(handle->selected_account(), "A2");

    // Asked while down: refused now, but the next session is given the latest set.
    handle->detach("lost");
    EXPECT_FALSE(handle->subscribe_quotes({"MSFT", "SPY"}));
    // The two requests made while down differ: the quote set is remembered although the call
    // failed, while the account stays A2 because a failed switch leaves the selection alone.
    EXPECT_EQ(handle->watched(), (std::vector<std::string>{"MSFT", "SPY"}));
    EXPECT_FALSE(handle->switch_account("A3"));
    EXPECT_EQ(handle->selected_account(), "A2");

    handle->disconnect();
    EXPECT_EQ(disconnects, 1);
    // The session was detached earlier, so the zero also shows that detach does not disconnect it.
    EXPECT_EQ(inner->disconnects, 0);  // the layer ends the session, not the handle
}

}  // namespace
}  // namespace corvane::session
