// The connected client against a scripted TWS: request routing, end markers, cancels, the
// order-update stream, and what happens to subscriptions when the connection goes away.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_tws.h"
#include "tws/client.h"
#include "vectors.h"

namespace corvane::tws {
namespace {

using namespace std::chrono_literals;
using testing::FakeTws;
using testing::load_vector;

constexpr auto kWait = 5s;  // bound on every read that should succeed

// Client::connect blocks until the handshake is answered, so it runs on another thread while this
// one plays the server. A failed connect is reported here and gives null, which callers must check
// before using the client.
std::unique_ptr<Client> connect_to(FakeTws& server, int version = 193) {
    auto pending = std::async(std::launch::async, [&server] {
        return Client::connect("127.0.0.1", server.port(), 2001);
    });
    server.complete_handshake(version);
    auto result = pending.get();
    if (!result) ADD_FAILURE() << result.error().message();
    return result ? std::move(*result) : nullptr;
}

// A recorded message with some fields replaced (request ids differ per run).
std::vector<std::string> vector_fields(
    const std::string& name, const std::vector<std::pair<std::string, std::string>>& replace) {
    // Replacement goes by field name and leaves the recorded order of the values alone. Every
    // field with a matching name is changed, and a name the recording lacks is silently ignored.
    auto v = load_vector(name);
    for (auto& [field, value] : v.fields)
        for (const auto& [name_to_replace, new_value] : replace)
            if (field == name_to_replace) value = new_value;
    return v.values();
}

// Waits for one item. On a timeout or an ended stream it records a failure and returns a default
// T, so the test carries on and T must be default constructible.
template <class T>
T next_item(Subscription<T>& sub) {
    auto item = sub.next_for(kWait);
    if (!item) {
        ADD_FAILURE() << "no item: " << static_cast<int>(item.error());
        return T{};
    }
    return *item;
}

// Requires that the queue is already drained, because items still queued are handed out before the
// end. A timeout also comes back as an error, hence the separate check for Ended.
template <class T>
void expect_ended(Subscription<T>& sub, EndReason reason) {
    auto item = sub.next_for(kWait);
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error(), NextError::Ended);
    EXPECT_EQ(sub.end_reason(), reason);
}

// One scripted server and one client per test. Connecting is left to the test body, so that a test
// can choose the server version first; version 193 matches the recordings named v193.
class ClientTest : public ::testing::Test {
protected:
    void connect(int version = 193) {
        client = connect_to(server, version);
        ASSERT_TRUE(client);
    }

    void send_vector(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& replace = {}) {
        server.send(vector_fields(name, replace));
    }

    // Declared before the client so that it is destroyed after it: members go in reverse order,
    // and the client closes its side while the server still exists.
    FakeTws server;
    std::unique_ptr<Client> client;
};

// TWS runs one position subscription per connection: CANCEL_POSITIONS stops it, also an answer
// to a REQ_POSITIONS it has not sent yet. Callers on several threads subscribe and cancel over
// and over; a subscriber whose request was stopped by another caller's cancel would wait for an
// end marker that never comes.
TEST_F(ClientTest, PositionRequestsAndCancelsReachTwsInRoutingOrder) {
    connect();
    std::atomic<bool> done{false};
    // Plays TWS on its own thread: 61 asks for positions and is answered with end marker 62 about
    // 2 ms later, while 64 cancels. The delay leaves room for one caller's cancel to overtake
    // another caller's request.
    std::thread tws([&] {
        using Clock = std::chrono::steady_clock;
        std::deque<Clock::time_point> answers_due;  // one end marker per pending request
        while (!done) {
            // With no answer due, it polls in 5 ms steps so that the done flag is noticed soon.
            // Otherwise it waits only until the oldest answer is due.
            const auto wait = answers_due.empty()
                                  ? 5ms
                                  : std::chrono::duration_cast<std::chrono::milliseconds>(
                                        answers_due.front() - Clock::now());
            // An answer may already be overdue, which makes the wait negative; it is raised to
            // zero so that the call just checks and returns.
            if (server.client_sent_something(static_cast<int>(std::max(wait, 0ms).count()))) {
                const auto request = server.read_frame();
                if (request.at(0) == "61") answers_due.push_back(Clock::now() + 2ms);
                // One cancel wipes every pending answer, whoever asked. If the client let a 64 go
                // out after a newer subscriber's 61, that subscriber would get no marker here.
                if (request.at(0) == "64") answers_due.clear();
            }
            while (!answers_due.empty() && answers_due.front() <= Clock::now()) {
                server.send({"62", "1"});
                answers_due.pop_front();
            }
        }
    });
    std::atomic<int> stranded{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                // Each round drops its subscription at the end of the loop body, which cancels it.
                // Three callers with 100 rounds each thus mix up to 300 requests with cancels from
                // other threads.
                auto sub = client->req_positions();
                if (!sub) {
                    ADD_FAILURE() << sub.error().message();
                    return;
                }
                // One second is far more than the 2 ms answer delay, so running out of time means
                // that the request was stopped by someone else's cancel.
                auto end = sub->next_for(1s);
                if (!end) ++stranded;
            }
        });
    // The callers are joined before the flag is set, because the fake TWS must keep answering
    // until the last of them has its marker.
    for (auto& c : callers) c.join();
    done = true;
    tws.join();
    EXPECT_EQ(stranded.load(), 0);
}

TEST_F(ClientTest, AccountSummaryRoutesByRequestIdAndCancels) {
    connect();
    auto sub = client->req_account_summary("All", "NetLiquidation,$LEDGER:ALL");
    ASSERT_TRUE(sub.has_value());
    const auto request = server.read_frame();
    ASSERT_EQ(request.size(), 5u);
    EXPECT_EQ(request[0], "62");
    EXPECT_EQ(request[3], "All");
    const std::string id = request[2];

    // Sent ahead of the real rows: if it were routed to this subscription, the first item would
    // carry DU999 instead of DU111.
    server.send({"63", "1", "1", "DU999", "NetLiquidation", "1", "USD"});  // someone else's id
    send_vector("s2c_account_summary", {{"reqId", id}});
    send_vector("s2c_account_summary_ledger", {{"reqId", id}});
    send_vector("s2c_account_summary_end", {{"reqId", id}});

    auto first = next_item(*sub);
    ASSERT_TRUE(std::holds_alternative<AccountSummaryRow>(first));
    EXPECT_EQ(std::get<AccountSummaryRow>(first).account, "DU111");
    auto ledger = next_item(*sub);
    ASSERT_TRUE(std::holds_alternative<AccountSummaryRow>(ledger));
    EXPECT_EQ(std::get<AccountSummaryRow>(ledger).currency, "BASE");
    EXPECT_TRUE(std::holds_alternative<SnapshotEnd>(next_item(*sub)));
    EXPECT_EQ(sub->try_next().error(), NextError::Empty);  // lives on after the end marker

    // The cancel must name the same request id on the wire. Ending by the caller's own cancel is
    // no failure, so status() still holds a value.
    sub->cancel();
    EXPECT_EQ(server.read_frame(), (std::vector<std::string>{"63", "1", id}));
    expect_ended(*sub, EndReason::Cancelled);
    EXPECT_TRUE(sub->status().has_value());
}

TEST_F(ClientTest, DroppingOrReplacingASubscriptionCancelsIt) {
    connect();
    {
        auto sub = client->req_pnl("DU111", "");
        ASSERT_TRUE(sub.has_value());
        const auto first = server.read_frame();
        // The id differs per run, so the frame's own second field is used in the expectation; the
        // message type, the account and the empty last field are what is really compared.
        EXPECT_EQ(first, (std::vector<std::string>{"92", first[1], "DU111", ""}));
        // The right-hand side runs before the assignment, so the new request reaches the server
        // first and the cancel of the old one follows. The ids must differ, or that cancel would
        // stop the replacement.
        sub = client->req_pnl("DU222", "");  // the old subscription is cancelled on assignment
        const auto second = server.read_frame();
        EXPECT_EQ(second[2], "DU222");
        EXPECT_EQ(server.read_frame(), (std::vector<std::string>{"93", first[1]}));
        EXPECT_NE(second[1], first[1]);
    }
    // and the replacement when it goes out of scope
    EXPECT_EQ(server.read_frame()[0], "93");
}

TEST_F(ClientTest, PnlUpdatesWhileSubscribed) {
    connect();
    auto sub = client->req_pnl("DU111", "");
    ASSERT_TRUE(sub.has_value());
    const std::string id = server.read_frame()[1];
    send_vector("s2c_pnl_v193", {{"reqId", id}});
    // Only the daily value is replaced, so the second update still has the recorded 250.75. Both
    // are sent before the first read, which shows that updates queue up and a newer one does not
    // overwrite an older one.
    send_vector("s2c_pnl_v193", {{"reqId", id}, {"dailyPnL", "3.5"}});
    EXPECT_EQ(next_item(*sub).daily_pnl, -12.5);
    auto second = next_item(*sub);
    EXPECT_EQ(second.daily_pnl, 3.5);
    EXPECT_EQ(second.unrealized_pnl, 250.75);
    EXPECT_FALSE(second.realized_pnl.has_value());
}

TEST_F(ClientTest, RequestErrorsEndTheRequestButNoticesDoNot) {
    connect();
    auto details = client->req_contract_details(Contract::us_stock("NOPE"));
    ASSERT_TRUE(details.has_value());
    const auto request = server.read_frame();
    EXPECT_EQ(request[4], "NOPE");
    const std::string id = request[2];
    // Both messages carry the request's id, so the code alone decides: 2158 is a notice and leaves
    // the request running, 200 ends it.
    server.send({"4", "2", id, "2158", "Sec-def data farm connection is OK:secdefnj", ""});
    server.send({"4", "2", id, "200", "No security definition has been found for the request", ""});
    // collect() gives the broker's error in place of a list. The code and text are in its message,
    // and the subscription keeps the code separately for callers that branch on it.
    auto all = details->collect();
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error().kind(), ErrorKind::Broker);
    EXPECT_NE(all.error().message().find("200"), std::string::npos);
    EXPECT_NE(all.error().message().find("No security definition"), std::string::npos);
    ASSERT_TRUE(details->error().has_value());
    EXPECT_EQ(details->error()->code, 200);
    EXPECT_EQ(details->end_reason(), EndReason::Error);
}

TEST_F(ClientTest, ContractDetailsAndSymbolSearchComplete) {
    connect();
    auto details = client->req_contract_details(Contract::us_stock("AAPL"));
    ASSERT_TRUE(details.has_value());
    const auto request = server.read_frame();
    // The request's own id is put into the recording, so this compares every other field with the
    // reference layout.
    EXPECT_EQ(request, vector_fields("c2s_req_contract_data_v193_official", {{"reqId", request[2]}}));
    send_vector("s2c_contract_data_v193", {{"reqId", request[2]}});
    send_vector("s2c_contract_data_end", {{"reqId", request[2]}});
    // The end marker completes the request and is not among the collected items, which leaves the
    // one contract.
    auto all = details->collect();
    ASSERT_TRUE(all.has_value()) << all.error().message();
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].long_name, "APPLE INC");
    EXPECT_EQ(details->end_reason(), EndReason::Completed);

    auto symbols = client->req_matching_symbols("AAP");
    ASSERT_TRUE(symbols.has_value());
    const auto search = server.read_frame();
    EXPECT_EQ(search[2], "AAP");
    // A single message carries the whole hit list, so the request completes without an end marker.
    // Its id is at index 1, not at index 2 as in the contract request.
    send_vector("s2c_symbol_samples_v193", {{"reqId", search[1]}});
    auto hits = symbols->collect();
    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ((*hits)[1].contract.currency, "MXN");
}

TEST_F(ClientTest, FeaturesMissingFromOldServersAreRefusedWithoutSending) {
    // Version 107 is one short of the 108 that symbol search needs and well below the 127 for PnL.
    // Each error has to name the version it needs.
    connect(107);
    auto pnl = client->req_pnl("DU111", "");
    ASSERT_FALSE(pnl.has_value());
    EXPECT_NE(pnl.error().message().find("127"), std::string::npos);
    auto symbols = client->req_matching_symbols("AAP");
    ASSERT_FALSE(symbols.has_value());
    EXPECT_NE(symbols.error().message().find("108"), std::string::npos);
    // The refusal must be made before anything is written; 100 ms without a byte from the client
    // is taken as proof.
    EXPECT_FALSE(server.client_sent_something(100));
}

TEST_F(ClientTest, PositionsSnapshotThenUpdatesAndSharedCancel) {
    connect();
    auto first = client->req_positions();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(server.read_frame(), (std::vector<std::string>{"61", "1"}));
    // A second subscriber before the first answer: it must skip the first end marker and take
    // only the rows of its own request.
    auto second = client->req_positions();
    ASSERT_TRUE(second.has_value());
    server.read_frame();

    // Positions 1 and 2 tell the two answers apart. The first subscriber sees both rows with its
    // marker between them, while the second starts at row 2 and takes the second marker as its
    // own.
    send_vector("s2c_position", {{"position", "1"}});
    send_vector("s2c_position_end");
    send_vector("s2c_position", {{"position", "2"}});
    send_vector("s2c_position_end");

    EXPECT_EQ(std::get<PositionRow>(next_item(*first)).position, 1);
    EXPECT_TRUE(std::holds_alternative<SnapshotEnd>(next_item(*first)));
    EXPECT_EQ(std::get<PositionRow>(next_item(*first)).position, 2);  // later rows are updates

    EXPECT_EQ(std::get<PositionRow>(next_item(*second)).position, 2);
    EXPECT_TRUE(std::holds_alternative<SnapshotEnd>(next_item(*second)));

    first->cancel();
    EXPECT_FALSE(server.client_sent_something(100));  // the other subscriber still listens
    // Only the last listener's cancel goes out as 64, since TWS would otherwise stop the rows for
    // the subscriber that remains.
    second->cancel();
    EXPECT_EQ(server.read_frame(), (std::vector<std::string>{"64", "1"}));
}

TEST_F(ClientTest, OpenOrdersSnapshotAndTheOrderUpdateStreamShareMessages) {
    connect();
    // The update stream sends no request of its own: the first frame the server reads afterwards
    // is the snapshot's 16.
    auto updates = client->order_updates();
    ASSERT_TRUE(updates.has_value());
    auto snapshot = client->req_all_open_orders();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(server.read_frame(), (std::vector<std::string>{"16", "1"}));

    send_vector("s2c_open_order_lmt_v193");
    send_vector("s2c_order_status_v193");
    send_vector("s2c_open_order_end");
    send_vector("s2c_execution_data_v193");
    send_vector("s2c_commission_report");
    send_vector("s2c_err_2104_v193");

    // The snapshot takes the order and its status and completes at the end marker. What follows
    // the marker goes to the update stream alone.
    auto orders = snapshot->collect();
    ASSERT_TRUE(orders.has_value());
    ASSERT_EQ(orders->size(), 2u);
    EXPECT_EQ(std::get<OpenOrder>((*orders)[0]).order_id, 42);
    EXPECT_EQ(std::get<OrderStatus>((*orders)[1]).status, "Submitted");

    // The stream gets its own copy of the order and status, then the execution, the commission and
    // the notice. The snapshot's end marker is not passed on, or it would turn up between them.
    EXPECT_TRUE(std::holds_alternative<OpenOrder>(next_item(*updates)));
    EXPECT_TRUE(std::holds_alternative<OrderStatus>(next_item(*updates)));
    EXPECT_EQ(std::get<Execution>(next_item(*updates)).exec_id, "0000e0d5.65a1b2c3.01.01");
    EXPECT_EQ(std::get<CommissionReport>(next_item(*updates)).commission, 1.0);
    auto notice = std::get<ErrorMessage>(next_item(*updates));
    EXPECT_TRUE(notice.is_notice());
    EXPECT_EQ(updates->try_next().error(), NextError::Empty);
}

TEST_F(ClientTest, PlaceOrderSendsTheReferenceLayout) {
    connect();
    Order order;
    order.action = "BUY";
    order.total_quantity = 100;
    order.order_type = "LMT";
    order.lmt_price = 150.25;
    order.tif = "DAY";
    order.account = "DU111";
    // The id is part of the bytes compared below, so it must be the one in the recording. A fresh
    // connection hands out 42, the id given in the handshake.
    const int id = client->next_order_id();
    ASSERT_TRUE(client->place_order(id, Contract::us_stock("AAPL"), order).has_value());
    // Read for its side effect: last_frame() then holds the raw bytes. Comparing bytes rather than
    // fields also catches differences in how numbers and empty fields are written.
    server.read_frame();
    EXPECT_EQ(server.last_frame(), load_vector("c2s_place_order_lmt_v193_official").bytes);
}

// How a cancel's reply stream ends: what TWS sends after CANCEL_ORDER, which replies the
// stream yields, and why it ended.
struct CancelCase {
    const char* name;
    std::vector<std::vector<std::string>> replies;
    // Applied after all the replies are sent, so the client can still read them before it sees the
    // close.
    bool drop_connection;
    std::vector<std::string> expected;  // "status:<text>" or "error:<code>"
    EndReason reason;
};

// Turns either kind of reply into a short text, so a whole stream can be compared as one list and
// a mismatch is readable.
std::string describe(const CancelReply& reply) {
    if (auto* s = std::get_if<OrderStatus>(&reply)) return "status:" + s->status;
    return "error:" + std::to_string(std::get<ErrorMessage>(reply).code);
}

TEST(CancelOrder, ReplyStreamsEnd) {
    // Field 1 is the order id and field 2 the status; the variants below change just one of them
    // each.
    const std::vector<std::string> cancelled = {"3", "42", "Cancelled", "0", "100", "0",
                                                "1", "0",  "0",         "2001", "", "0"};
    std::vector<std::string> pending_cancel = cancelled;
    pending_cancel[2] = "PendingCancel";
    std::vector<std::string> other_order = cancelled;
    other_order[1] = "7";
    // Error 202, a Cancelled status and error 10147 each end the stream as completed, and whatever
    // comes after is not delivered: in the first case the Cancelled status is left out.
    // PendingCancel and warning 399 are passed on without ending it, and order 7's status is
    // filtered out.
    const std::vector<CancelCase> cases = {
        {"202 first", {{"4", "2", "42", "202", "Order Canceled - reason:", ""}, cancelled},
         false, {"error:202"}, EndReason::Completed},
        {"status first", {pending_cancel, other_order, cancelled},
         false, {"status:PendingCancel", "status:Cancelled"}, EndReason::Completed},
        {"unknown order",
         {{"4", "2", "42", "10147", "OrderId 42 that needs to be cancelled is not found.", ""}},
         false, {"error:10147"}, EndReason::Completed},
        {"only a warning, then the connection closes",
         {{"4", "2", "42", "399", "Order message: warning", ""}},
         true, {"error:399"}, EndReason::Disconnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTws server;
        auto client = connect_to(server);
        ASSERT_TRUE(client);
        auto replies = client->cancel_order(42);
        ASSERT_TRUE(replies.has_value());
        server.read_frame();
        EXPECT_EQ(server.last_frame(), load_vector("c2s_cancel_order_v193").bytes);
        for (const auto& r : c.replies) server.send(r);
        if (c.drop_connection) server.drop_client();

        // The loop stops at any error, a timeout included. The end reason checked afterwards tells
        // a stream that really ended from one that merely fell silent.
        std::vector<std::string> seen;
        while (auto item = replies->next_for(kWait)) seen.push_back(describe(*item));
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(replies->end_reason(), c.reason);
    }
}

TEST_F(ClientTest, ReleasingTheClientWakesBlockedReaders) {
    connect();
    auto pnl = client->req_pnl("DU111", "");
    ASSERT_TRUE(pnl.has_value());
    auto updates = client->order_updates();
    ASSERT_TRUE(updates.has_value());
    // Takes the PnL request off the socket, so that the read at the end of the test meets the
    // closed connection and not this frame.
    server.read_frame();

    // next() has no time bound, so only the client's release can wake this reader. Were it not
    // woken, the future would not become ready within the wait below.
    auto blocked = std::async(std::launch::async, [&] { return pnl->next(); });
    EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);  // really blocked
    client.reset();
    ASSERT_EQ(blocked.wait_for(kWait), std::future_status::ready);
    auto result = blocked.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), NextError::Ended);
    EXPECT_EQ(pnl->end_reason(), EndReason::Disconnected);
    EXPECT_EQ(pnl->status().error().kind(), ErrorKind::Io);
    EXPECT_EQ(updates->try_next().error(), NextError::Ended);
    pnl->cancel();  // the client is gone: nothing to tell, nothing to crash
    EXPECT_THROW(server.read_frame(), std::runtime_error);  // the socket was closed
}

TEST_F(ClientTest, ExplicitDisconnectEndsEverythingAndRefusesRequests) {
    connect();
    auto updates = client->order_updates();
    ASSERT_TRUE(updates.has_value());
    client->disconnect();
    // A second disconnect must be harmless.
    client->disconnect();
    EXPECT_FALSE(client->is_connected());
    expect_ended(*updates, EndReason::Disconnected);
    EXPECT_FALSE(client->req_positions().has_value());
    EXPECT_FALSE(client->order_updates().has_value());
    EXPECT_FALSE(client->managed_accounts().has_value());
    // The order is filled in like a normal market order, so that the missing connection is the
    // reason for the refusal.
    Order order;
    order.action = "BUY";
    order.total_quantity = 1;
    order.order_type = "MKT";
    EXPECT_FALSE(client->place_order(1, Contract::us_stock("AAPL"), order).has_value());
}

TEST_F(ClientTest, PeerClosingEndsSubscriptionsAsDisconnected) {
    connect();
    auto positions = client->req_positions();
    ASSERT_TRUE(positions.has_value());
    server.read_frame();
    send_vector("s2c_position");
    // The row is sent before the close, so the client has an item and a disconnect to deliver, in
    // that order.
    server.drop_client();
    EXPECT_TRUE(std::holds_alternative<PositionRow>(next_item(*positions)));  // queued rows first
    expect_ended(*positions, EndReason::Disconnected);
    EXPECT_NE(positions->status().error().message().find("closed"), std::string::npos);
    EXPECT_FALSE(client->is_connected());
    // A request made after the loss is refused at once with its own message, instead of returning
    // a subscription that could only end.
    auto later = client->req_account_summary("All", "NetLiquidation");
    ASSERT_FALSE(later.has_value());
    EXPECT_NE(later.error().message().find("not connected"), std::string::npos);
}

TEST_F(ClientTest, SkipsUnknownAndUndecodableFramesAndReassemblesSplitOnes) {
    connect();
    auto pnl = client->req_pnl("DU111", "");
    ASSERT_TRUE(pnl.has_value());
    const std::string id = server.read_frame()[1];
    server.send({"1", "6", "1", "4", "150.0", "100", "0"});  // a tick: not for this client
    server.send({"94", id, "not-a-number"});                    // dropped, connection kept
    const std::string good = frame(FakeTws::payload({"94", id, "7.25", "", ""}));
    // One byte per send means that both the length prefix and the body can arrive in pieces, and
    // the client must keep what it has until the frame is complete. Reading 7.25 as the first item
    // also shows that the two frames before it yielded nothing.
    for (char byte : good) server.send_raw(std::string(1, byte));
    auto item = pnl->next_for(kWait);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->daily_pnl, 7.25);
    EXPECT_TRUE(client->is_connected());
}

TEST_F(ClientTest, OversizedFrameBreaksTheConnection) {
    connect();
    auto updates = client->order_updates();
    ASSERT_TRUE(updates.has_value());
    // The four bytes are a big-endian length: 0x01000000 is 16777216. The explicit size keeps the
    // zero bytes in the string. No body follows, so the client must give up on the prefix alone.
    server.send_raw(std::string("\x01\x00\x00\x00", 4));
    expect_ended(*updates, EndReason::Disconnected);
    EXPECT_NE(updates->status().error().message().find("16777216"), std::string::npos);
}

TEST_F(ClientTest, NonBlockingAndTimedReads) {
    connect();
    auto pnl = client->req_pnl("DU111", "");
    ASSERT_TRUE(pnl.has_value());
    const std::string id = server.read_frame()[1];
    // An open subscription without items reports Empty when polled and Timeout after a bounded
    // wait; neither ends it, as the later read shows.
    EXPECT_EQ(pnl->try_next().error(), NextError::Empty);
    EXPECT_EQ(pnl->next_for(20ms).error(), NextError::Timeout);
    server.send({"94", id, "1", "2", "3"});
    std::expected<PnL, NextError> got = std::unexpected(NextError::Empty);
    // Polls because the reader thread delivers at its own pace: 500 tries with 10 ms between them
    // give about the same 5 s bound as kWait.
    for (int i = 0; i < 500 && !got; ++i) {
        got = pnl->try_next();
        if (!got) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->realized_pnl, 3.0);
    pnl->cancel();
    EXPECT_EQ(pnl->try_next().error(), NextError::Ended);
}

TEST_F(ClientTest, NextValidIdLaterRaisesTheCounter) {
    connect();
    EXPECT_EQ(client->next_order_id(), 42);
    auto updates = client->order_updates();  // a routed message proves the id was read first
    ASSERT_TRUE(updates.has_value());
    server.send({"9", "1", "100"});
    // Messages are handled in the order they arrive, so once this notice is readable the new id
    // before it has been applied.
    send_vector("s2c_err_2104_v193");
    next_item(*updates);
    // The counter stood at 43 after handing out 42, and 100 lifts it. Handing out 100 moves it to
    // 101, which the later 50 must not lower.
    EXPECT_EQ(client->next_order_id(), 100);
    server.send({"9", "1", "50"});  // never goes back
    send_vector("s2c_err_2104_v193");
    next_item(*updates);
    EXPECT_EQ(client->next_order_id(), 101);
}


TEST(SubscriptionQueue, SingleAndBatchReadsKeepOrderAcrossTheEnd) {
    auto state = std::make_shared<detail::SubscriptionState<int>>();
    // The null second argument means no client stands behind the subscription, so the queue is
    // tested without a connection.
    Subscription<int> sub(state, nullptr);
    // Starts with a stray 99 to show that a batch read clears the vector even when it has nothing
    // to deliver.
    std::vector<int> batch{99};
    EXPECT_EQ(sub.try_next_all(batch).error(), NextError::Empty);
    EXPECT_TRUE(batch.empty());
    for (int i : {1, 2, 3}) state->push(int{i});
    EXPECT_EQ(sub.try_next().value(), 1);
    state->push(4);
    // Item 1 was taken singly, so the batch holds the rest, including the 4 pushed after that
    // read.
    ASSERT_EQ(sub.next_all(batch).value(), 3u);
    EXPECT_EQ(batch, (std::vector<int>{2, 3, 4}));
    // The vector handed back becomes the queue's storage; items pushed next must not mix in.
    state->push(5);
    // Finishing refuses new items but keeps the queued ones: 5 is still delivered, and only then
    // do reads report the end.
    state->finish(EndReason::Completed);
    EXPECT_FALSE(state->push(6));
    EXPECT_EQ(sub.try_next_all(batch).value(), 1u);
    EXPECT_EQ(batch, (std::vector<int>{5}));
    EXPECT_EQ(sub.next_all(batch).error(), NextError::Ended);
    EXPECT_EQ(sub.try_next().error(), NextError::Ended);
}

TEST(SubscriptionQueue, BatchReadWithABoundWaits) {
    auto state = std::make_shared<detail::SubscriptionState<int>>();
    Subscription<int> sub(state, nullptr);
    std::vector<int> batch{99};
    EXPECT_EQ(sub.next_all_for(batch, std::chrono::milliseconds(1)).error(), NextError::Timeout);
    EXPECT_TRUE(batch.empty());
    std::thread pusher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i : {1, 2}) state->push(int{i});
    });
    // Woken by the first push; whatever is queued by then is taken (the second may follow).
    ASSERT_TRUE(sub.next_all_for(batch, std::chrono::seconds(5)).has_value());
    // After the join both items have surely been pushed, so if the first read took only one, the
    // second read finds exactly the other.
    pusher.join();
    std::vector<int> all = batch;
    if (all.size() == 1) {
        ASSERT_EQ(sub.next_all_for(batch, std::chrono::seconds(5)).value(), 1u);
        all.insert(all.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(all, (std::vector<int>{1, 2}));
    state->finish(EndReason::Completed);
    EXPECT_EQ(sub.next_all_for(batch, std::chrono::seconds(5)).error(), NextError::Ended);
}

// The reader thread pushes under a PushBatch: its items reach the queue in order when the batch
// ends, before an end made on the pushing thread, in parts when the batch runs long, and not at
// all once the owner has cancelled from its own thread.
TEST(SubscriptionQueue, PushBatchHandsOverInOrderAndBeforeAnEnd) {
    using State = detail::SubscriptionState<int>;
    std::vector<int> batch;
    {
        auto state = std::make_shared<State>();
        Subscription<int> sub(state, nullptr);
        {
            detail::PushBatch pushes;
            // A push under the batch already reports success although the reader can't see the
            // item yet.
            for (int i : {1, 2, 3}) EXPECT_TRUE(state->push(i));
            EXPECT_EQ(sub.try_next_all(batch).error(), NextError::Empty) << "held until the batch ends";
        }
        ASSERT_EQ(sub.try_next_all(batch).value(), 3u);
        EXPECT_EQ(batch, (std::vector<int>{1, 2, 3}));
    }
    {
        auto state = std::make_shared<State>();
        Subscription<int> sub(state, nullptr);
        {
            detail::PushBatch pushes;
            for (int i : {1, 2}) state->push(i);
            // Finishing must first hand over the held 1 and 2; otherwise the end would overtake
            // them and they would be lost.
            state->finish(EndReason::Completed);  // as the router ends a request on its reply
            EXPECT_FALSE(state->push(3));
        }
        ASSERT_EQ(sub.try_next_all(batch).value(), 2u);
        EXPECT_EQ(batch, (std::vector<int>{1, 2}));
        EXPECT_EQ(sub.try_next_all(batch).error(), NextError::Ended);
    }
    {
        auto state = std::make_shared<State>();
        Subscription<int> sub(state, nullptr);
        {
            detail::PushBatch pushes;
            state->push(1);
            // The join makes sure the cancel is complete before the next push. The held 1 must be
            // dropped when the batch ends, not delivered to a cancelled subscription.
            std::thread([&] { sub.cancel(); }).join();
            EXPECT_FALSE(state->push(2));
        }
        EXPECT_EQ(sub.try_next_all(batch).error(), NextError::Ended);
    }
    {
        auto state = std::make_shared<State>();
        Subscription<int> sub(state, nullptr);
        // One item more than the limit: the full part is readable while the batch is still open,
        // and the single item left over comes when it closes.
        const int n = static_cast<int>(State::kHeldLimit) + 1;
        std::vector<int> all;
        {
            detail::PushBatch pushes;
            for (int i = 0; i < n; ++i) state->push(i);
            ASSERT_EQ(sub.try_next_all(batch).value(), State::kHeldLimit) << "the first part, at once";
            all = batch;
        }
        ASSERT_EQ(sub.try_next_all(batch).value(), 1u);
        all.insert(all.end(), batch.begin(), batch.end());
        std::vector<int> expected(static_cast<std::size_t>(n));
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(all, expected);
    }
}

// A consumer's finished batch goes back to the pushing thread, which destroys it at its next
// hand-over (the memory is freed where it was allocated); nothing of it is delivered again.
TEST(SubscriptionQueue, FinishedBatchesAreDestroyedByThePushingThread) {
    struct Item {
        int value = 0;
        std::shared_ptr<std::vector<std::thread::id>> destroyed_on;  // absent once moved from
        Item(int v, std::shared_ptr<std::vector<std::thread::id>> log) : value(v), destroyed_on(std::move(log)) {}
        // Declaring a destructor suppresses the implicit moves, so they are asked for here.
        // Copying is thereby off, and each value is logged once, by the object that last holds it.
        Item(Item&&) = default;
        Item& operator=(Item&&) = default;
        ~Item() {
            if (destroyed_on) destroyed_on->push_back(std::this_thread::get_id());
        }
    };
    auto log = std::make_shared<std::vector<std::thread::id>>();
    auto state = std::make_shared<detail::SubscriptionState<Item>>();
    Subscription<Item> sub(state, nullptr);
    // Pushes from a short-lived thread and returns its id. The join means that the batch is handed
    // over and the log is no longer being written when the caller goes on, so the log needs no
    // lock.
    const auto push_on_a_reader = [&](std::vector<int> values) {
        std::thread::id reader;
        std::thread([&] {
            reader = std::this_thread::get_id();
            detail::PushBatch pushes;
            for (int v : values) state->push(v, log);
        }).join();
        return reader;
    };
    std::vector<Item> batch;
    push_on_a_reader({1, 2});
    ASSERT_EQ(sub.try_next_all(batch).value(), 2u);
    // This read gives the vector with 1 and 2 back to the queue in exchange for an empty one. They
    // may not be destroyed here on the consumer's thread, so the log stays empty.
    EXPECT_EQ(sub.try_next_all(batch).error(), NextError::Empty) << "1 and 2 went back, not again";
    EXPECT_TRUE(log->empty()) << "kept until the pushing thread's next hand-over";
    const std::thread::id reader = push_on_a_reader({3});
    // Two entries, both from the second reader thread: 1 and 2 were destroyed at its hand-over,
    // while 3 is still alive in the queue.
    EXPECT_EQ(*log, (std::vector<std::thread::id>{reader, reader}));
    ASSERT_EQ(sub.try_next_all(batch).value(), 1u);
    EXPECT_EQ(batch.front().value, 3);
}

TEST(SubscriptionQueue, CancelDropsWhatIsQueued) {
    auto state = std::make_shared<detail::SubscriptionState<int>>();
    Subscription<int> sub(state, nullptr);
    state->push(1);
    // Unlike finish(), a cancel discards the queued item, so the next read reports the end
    // straight away.
    sub.cancel();
    std::vector<int> batch;
    EXPECT_EQ(sub.next_all(batch).error(), NextError::Ended);
}

}  // namespace
}  // namespace corvane::tws
