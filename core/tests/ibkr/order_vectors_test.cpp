// Typed order requests on the wire: each request, mapped as the IBKR back end maps it and
// written at server versions 144 and 193, gives the bytes of its PLACE_ORDER vector
// (core/tests/tws/vectors/c2s_place_order_*; written from the protocol facts and cross-checked
// against a public TWS client by make_order_vectors.js). Also the handle itself: a bracket
// goes out as its three legs and a modify under the order's own id, each byte for byte.

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/handle.h"
#include "ibkr/order_build.h"
#include "tws/requests.h"
#include "tws/vectors.h"
#include "tws_peer.h"

namespace corvane::ibkr {
namespace {

using orders::OrderRequest;
using orders::OrderType;
using orders::Side;
using orders::TimeInForce;

std::string order_vectors_dir() { return std::string(CORVANE_SOURCE_DIR) + "/core/tests/tws/vectors"; }

// Returns the whole frame, including its four-byte length prefix. Comparisons against a bare
// payload drop the prefix with substr(4); comparisons against a frame read off the socket keep it.
std::string vector_bytes(const std::string& name) {
    return tws::testing::load_vector(name, order_vectors_dir()).bytes;
}

// Leaves every price, trail and date unset, so a case states just what its order type needs on top
// of 100 AAPL.
OrderRequest aapl(Side side, OrderType type, TimeInForce tif, std::string ref) {
    OrderRequest r;
    r.account_id = "DU111";
    r.symbol = "AAPL";
    r.side = side;
    r.type = type;
    r.time_in_force = tif;
    r.quantity = 100;
    r.client_ref = std::move(ref);
    return r;
}

// The name is the middle part of the vector's file name, and the order is a function, so the
// request is mapped when the test asks for it.
struct Case {
    const char* name;
    int order_id;
    std::function<tws::Order()> order;
};

std::vector<Case> cases() {
    // Takes the request by value: the setter fills in the case's own copy before it is mapped to a
    // TWS order.
    const auto with = [](OrderRequest r, std::function<void(OrderRequest&)> set) {
        set(r);
        return tws_order(r);
    };
    return {
        {"stp", 42, [&] { return with(aapl(Side::Sell, OrderType::Stop, TimeInForce::Gtc, "cv-stp"),
                                     [](OrderRequest& r) { r.stop_price = 145.5; }); }},
        {"stp_lmt", 42, [&] { return with(aapl(Side::Sell, OrderType::StopLimit, TimeInForce::Day, "cv-stplmt"),
                                         [](OrderRequest& r) { r.stop_price = 145.5; r.limit_price = 145; }); }},
        {"trail", 42, [&] { return with(aapl(Side::Sell, OrderType::TrailingStop, TimeInForce::Day, "cv-trail"),
                                       [](OrderRequest& r) { r.trail_amount = 1.25; r.stop_price = 148.75; }); }},
        {"trail_pct", 42, [&] { return with(aapl(Side::Buy, OrderType::TrailingStop, TimeInForce::Gtc, "cv-trailpct"),
                                           [](OrderRequest& r) { r.trail_percent = 2; r.outside_rth = true; }); }},
        {"trail_limit", 42, [&] {
             // For a trailing stop limit, limit_price holds the limit's offset from the stop, here
             // 0.1, and not a price. The stop starts at 148.75 and trails by 1.25.
             return with(aapl(Side::Sell, OrderType::TrailingStopLimit, TimeInForce::Day, "cv-traillmt"),
                         [](OrderRequest& r) { r.trail_amount = 1.25; r.stop_price = 148.75; r.limit_price = 0.1; });
         }},
        {"lmt_gtd", 42, [&] { return with(aapl(Side::Buy, OrderType::Limit, TimeInForce::Gtd, "cv-gtd"),
                                         [](OrderRequest& r) { r.limit_price = 150.25; r.good_till = "20270105 16:00:00"; }); }},
        // The LMT order of the reference vectors, moved to 151: the same request, changed.
        {"modify", 42, [&] {
             // Starts from the request as first placed, at 150.25, and applies a change that names
             // just the limit price. The fields left empty keep their old values, so the vector
             // must still show 100 shares, DAY and the reference cv-lmt, now at 151.
             OrderRequest r = aapl(Side::Buy, OrderType::Limit, TimeInForce::Day, "cv-lmt");
             r.limit_price = 150.25;
             return tws_order(apply_changes(r, {.limit_price = 151.0, .stop_price = std::nullopt,
                                                .quantity = std::nullopt, .time_in_force = std::nullopt,
                                                .trail_amount = std::nullopt, .trail_percent = std::nullopt, .client_ref = {}}));
         }},
    };
}

TEST(IbkrOrderVectors, EachOrderTypeIsWrittenAsItsVectorAtBothServerVersions) {
    // Seven cases at two versions make 14 vectors. The file name joins both, as in
    // c2s_place_order_stp_lmt_v144.
    for (const int version : {144, 193}) {
        for (const auto& c : cases()) {
            const std::string name = fmt::format("c2s_place_order_{}_v{}", c.name, version);
            auto payload = tws::requests::place_order(version, c.order_id, tws::Contract::us_stock("AAPL"), c.order());
            ASSERT_TRUE(payload) << name << ": " << payload.error().display();
            const std::string expected = vector_bytes(name);
            // The field-by-field comparison comes first because its failure output shows which
            // field differs; the byte comparison after it is the one that decides. The payload
            // carries no length prefix, so the vector's is cut off.
            EXPECT_EQ(tws::testing::split_fields(*payload), tws::testing::split_fields(expected.substr(4))) << name;
            EXPECT_EQ(*payload, expected.substr(4)) << name;
        }
    }
}

// A TRAIL LIMIT's offset has no field before server version 102: refused unsent.
TEST(IbkrOrderVectors, ATrailLimitNeedsTheVersionThatCarriesItsOffset) {
    // Version 101 is the last one below the limit. The request itself maps without complaint; the
    // refusal comes from the encoder, as an error in place of a payload, so there are no bytes to
    // send.
    OrderRequest r = aapl(Side::Sell, OrderType::TrailingStopLimit, TimeInForce::Day, "x");
    r.trail_amount = 1;
    r.limit_price = 0.1;
    auto payload = tws::requests::place_order(101, 42, tws::Contract::us_stock("AAPL"), tws_order(r));
    ASSERT_FALSE(payload);
    EXPECT_EQ(payload.error().message(), "a limit offset needs server version 102");
}

// An order status as TWS sends it at the peer's version: message id 3, order id, status, filled,
// remaining, average price, perm id, parent id, last fill price, client id, why held and market
// cap price.
std::vector<std::string> order_status(int id, const char* status) {
    return {"3", std::to_string(id), status, "0", "100", "0", "1", "0", "0", "2001", "", "0"};
}

// One order id is followed from placing to changing, so the second half depends on the state the
// bracket left in the handle.
TEST(IbkrOrderVectors, TheHandleSendsABracketAsItsThreeLegsAndAModifyUnderTheSameId) {
    auto peer = testing::peer_session();
    ASSERT_TRUE(peer->handle);
    OrderRequest bracket = aapl(Side::Buy, OrderType::Limit, TimeInForce::Day, "br");
    bracket.limit_price = 150.25;
    bracket.attached = {.take_profit = 155.0, .stop_loss = 148.0};
    // The submit returns only once the legs are answered, so it runs on its own thread while this
    // one plays TWS.
    auto placed = std::async(std::launch::async, [&] { return peer->handle->submit_order(bracket); });
    for (const char* leg : {"parent", "take_profit", "stop_loss"}) {
        // Reading the frame also fixes the order of sending: parent, take-profit, stop-loss. The
        // whole frame is compared, length prefix included.
        peer->server.read_frame();
        EXPECT_EQ(peer->server.last_frame(), vector_bytes(fmt::format("c2s_place_order_bracket_{}_v193", leg))) << leg;
    }
    // Each leg gets its own answer. PreSubmitted counts as an acknowledgement just as Submitted
    // does, which matters for children that wait for their parent.
    for (const int id : {42, 43, 44}) peer->server.send(order_status(id, id == 42 ? "Submitted" : "PreSubmitted"));
    ASSERT_EQ(placed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto outcome = placed.get();
    ASSERT_TRUE(outcome) << outcome.error().display();
    ASSERT_EQ(outcome->legs.size(), 3u);
    const orders::LegRole roles[] = {orders::LegRole::Entry, orders::LegRole::TakeProfit, orders::LegRole::StopLoss};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outcome->legs[i].role, roles[i]);
        EXPECT_EQ(outcome->legs[i].kind, orders::OutcomeKind::Accepted) << outcome->legs[i].reason;
        // Ids run on from the parent's: 42, 43, 44.
        EXPECT_EQ(outcome->legs[i].order_id, std::to_string(42 + i));
    }
    // Children take the parent's reference plus a suffix, so "br" becomes "br-tp" for the
    // take-profit.
    EXPECT_EQ(outcome->legs[1].client_ref, "br-tp");

    // The parent moved to 151: PLACE_ORDER again as order 42, confirmed by TWS's description.
    Order listed;
    // Only the id and status are given. The reference "br" seen in the next frame can therefore
    // not come from this listing; the handle has to supply it from what it knows of order 42.
    listed.orderId = "42";
    listed.status = "WORKING";
    auto modified = std::async(std::launch::async, [&] {
        return peer->handle->modify_order(listed, {.limit_price = 151.0, .stop_price = std::nullopt,
                                                   .quantity = std::nullopt, .time_in_force = std::nullopt,
                                                   .trail_amount = std::nullopt, .trail_percent = std::nullopt, .client_ref = {}});
    });
    // Positions count from the message id at 0: 1 is the order id, 19 the limit price and 26 the
    // order reference.
    const auto fields = peer->server.read_frame();
    EXPECT_EQ(fields.at(1), "42");
    EXPECT_EQ(fields.at(19), "151.0");
    EXPECT_EQ(fields.at(26), "br");
    peer->server.send(order_status(42, "Submitted"));  // a status alone does not confirm a change
    EXPECT_EQ(modified.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Replays a stored description of the order, the message that does complete the change.
    peer->server.send(tws::testing::split_fields(
        tws::testing::load_vector("s2c_open_order_lmt_v193").payload()));
    ASSERT_EQ(modified.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto leg = modified.get();
    ASSERT_TRUE(leg) << leg.error().display();
    EXPECT_EQ(leg->kind, orders::OutcomeKind::Accepted) << leg->reason;
    EXPECT_EQ(leg->order_id, "42");
}

}  // namespace
}  // namespace corvane::ibkr
