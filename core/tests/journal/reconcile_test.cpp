// Reconciliation: what the broker's lists tell of entries whose outcome is unknown.

#include "journal/reconcile.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane::journal {
namespace {

using orders::OutcomeKind;

// Checks how journal entries without a final outcome are settled from a broker's order list and
// fills. Small builders make an entry, an order or a fill with shared defaults, and tables of
// cases change what matters before handing them to settle or settle_listed. The checks then
// compare the outcome's kind, reason and finality, and for settle also the message for the user.
// Entry id 7 and account DU1 are part of that: the assertions and the matching of orders to
// entries rely on them. The last test goes through reconcile and a journal on disk, so it also
// covers what is written and which entries are picked.
Entry entry(EntryKind kind, std::string ref, std::optional<std::string> order_id = std::nullopt) {
    Entry e;
    e.id = 7;
    e.intent.kind = kind;
    e.intent.client_ref = std::move(ref);
    e.intent.account_id = "DU1";
    e.intent.summary = "LIMIT BUY 100 AAPL @ 190.00 DAY";
    e.intent.time_ms = 1'700'000'000'000;
    // An Unknown, non-final outcome is what makes the entry open for settling. Tests that need
    // another state overwrite outcomes.back() or clear the list.
    e.outcomes.push_back({.kind = OutcomeKind::Unknown, .order_id = std::move(order_id), .reason = "no answer",
                          .time_ms = 0, .source = OutcomeSource::Reply, .final = false});
    return e;
}

// Sets the symbol that entry() leaves alone, so that an order or fill with a matching id can still
// be told apart by its instrument.
Entry aapl(Entry e) {
    e.intent.symbol = "AAPL";
    return e;
}

// Without a reference the order can be matched by its broker id alone. Limit price and filled
// amounts stay unset, and the cases add them where the result depends on them.
Order order(std::string id, std::string status, std::optional<std::string> ref = std::nullopt) {
    Order o;
    o.orderId = std::move(id);
    o.account = "DU1";
    o.status = std::move(status);
    o.clientOrderId = std::move(ref);
    o.quantity = 100;
    return o;
}

// The empty id only satisfies order()'s parameter and is reset at once: the order must carry no id
// at all, not an empty one. That leaves the reference as the only key to match it by.
Order finished(std::string status, std::string ref) {
    Order o = order("", std::move(status), std::move(ref));
    o.orderId.reset();
    return o;
}

// One execution. Order id and reference may each be absent, so a case can show which of the two
// the match was made on.
Fill fill(std::string exec, std::optional<std::string> order_id, std::optional<std::string> ref, double qty,
          double price) {
    Fill f;
    f.execution_id = std::move(exec);
    f.order_id = std::move(order_id);
    f.order_ref = std::move(ref);
    f.account_id = "DU1";
    f.quantity = qty;
    f.price = price;
    return f;
}

// Each case settles one entry by itself against its own lists. A Place entry is found by its
// reference or by the broker id in its last outcome; a Cancel or Modify is judged by the order it
// targets.
TEST(Reconcile, WhatTheListsTellOfAPlacedOrder) {
    struct Case {
        const char* name;
        Entry e;
        std::vector<Order> orders;
        std::vector<Fill> fills;
        std::optional<OutcomeKind> kind;  // absent: not settled
        std::string tail;                 // the message after the headline
        // The id expected on the outcome, compared only where an outcome is expected. It can be
        // absent even when the lists name one: the cancel beaten by a fill expects none although
        // the fill belongs to order 5.
        std::optional<std::string> order_id;
    };
    // Built ahead of the table because it needs a status reason, which must come out after
    // "rejected: " in the message.
    Order rejected = order("5", "REJECTED", "r1");
    rejected.statusReason = "price out of band";
    // In the first case the fills of 60 and 40 at 189.98 add up to "filled 100 @ 189.98". Fill x
    // belongs to order 6 under another reference and has to stay out, or the quantity would be
    // 101.
    const Case cases[] = {
        {"filled, found by its reference in the fills", entry(EntryKind::Place, "r1"), {},
         {fill("e1", "5", "r1", 60, 189.98), fill("e2", "5", "r1", 40, 189.98), fill("x", "6", "other", 1, 1)},
         OutcomeKind::Accepted, "filled 100 @ 189.98", "5"},
        {"working, found by its reference", entry(EntryKind::Place, "r1"), {order("5", "WORKING", "r1")}, {},
         OutcomeKind::Accepted, "working (WORKING)", "5"},
        {"partly filled and working", entry(EntryKind::Place, "r1"), {order("5", "WORKING", "r1")},
         {fill("e1", "5", std::nullopt, 30, 190)}, OutcomeKind::Accepted, "working (WORKING), filled 30 @ 190.00",
         "5"},
        {"found by the broker id the lost answer had", entry(EntryKind::Place, "r1", "5"), {order("5", "CANCELLED")},
         {}, OutcomeKind::Accepted, "cancelled", "5"},
        {"rejected by the broker", entry(EntryKind::Place, "r1"), {rejected}, {}, OutcomeKind::Rejected,
         "rejected: price out of band", "5"},
        {"filled without executions listed", entry(EntryKind::Place, "r1"),
         {[] {
             // With no fills listed, quantity and price have to come from the order itself: 100
             // and 189.5 become "filled 100 @ 189.50".
             Order o = order("5", "FILLED", "r1");
             o.filledQuantity = 100;
             o.averagePrice = 189.5;
             return o;
         }()},
         {}, OutcomeKind::Accepted, "filled 100 @ 189.50", "5"},
        // The day's finished orders come without the broker's id (IBKR's completed orders).
        {"finished while away, the entry's id kept", entry(EntryKind::Place, "r1", "5"),
         {finished("CANCELLED", "r1")}, {}, OutcomeKind::Accepted, "cancelled", "5"},
        {"rejected while away, with the broker's reason", entry(EntryKind::Place, "r1"),
         {[] {
             // Neither this order nor the entry knows a broker id, so the outcome is settled
             // without one.
             Order o = finished("REJECTED", "r1");
             o.statusReason = "Margin check failed";
             return o;
         }()},
         {}, OutcomeKind::Rejected, "rejected: Margin check failed", std::nullopt},
        {"filled while away, no price listed", entry(EntryKind::Place, "r1"),
         {[] {
             // averagePrice stays unset, so the text must end after the quantity instead of
             // showing a price nobody reported.
             Order o = finished("FILLED", "r1");
             o.filledQuantity = 100;
             return o;
         }()},
         {}, OutcomeKind::Accepted, "filled 100", std::nullopt},
        {"an id of another account is not this order", entry(EntryKind::Place, "r1", "5"),
         {[] {
             // The id matches but the account is not the entry's DU1. If ids alone were compared,
             // this case would come out as accepted and working.
             Order o = order("5", "WORKING");
             o.account = "DU2";
             return o;
         }()},
         {}, std::nullopt, "not in the broker's orders nor in today's fills; still unknown", std::nullopt},
        // A site whose order ids started again gave this id to another symbol's order.
        {"an id of another symbol's order is not this order", aapl(entry(EntryKind::Place, "r1", "5")),
         {[] {
             Order o = order("5", "WORKING");
             o.instrument = "SPY";
             return o;
         }()},
         {[] {
             // The symbol has to be compared for fills as well as orders. With the id alone, this
             // fill would settle the entry as "filled 5 @ 594.91".
             Fill f = fill("e1", "5", std::nullopt, 5, 594.91);
             f.symbol = "SPY";
             return f;
         }()},
         std::nullopt, "not in the broker's orders nor in today's fills; still unknown", std::nullopt},
        {"an id of the same symbol's order is this order", aapl(entry(EntryKind::Place, "r1", "5")), {},
         {[] {
             // The counterpart of the SPY case: same id, no reference, but the symbol agrees, so
             // the fill counts.
             Fill f = fill("e1", "5", std::nullopt, 100, 189.5);
             f.symbol = "AAPL";
             return f;
         }()},
         OutcomeKind::Accepted, "filled 100 @ 189.50", "5"},
        {"nowhere", entry(EntryKind::Place, "r1"), {order("9", "WORKING", "r9")}, {}, std::nullopt,
         "not in the broker's orders nor in today's fills; still unknown", std::nullopt},
        {"a cancel that took", entry(EntryKind::Cancel, "c1"), {order("5", "CANCELLED")}, {}, OutcomeKind::Accepted,
         "cancelled", "5"},
        {"a cancel the fill beat", entry(EntryKind::Cancel, "c1"), {}, {fill("e1", "5", std::nullopt, 100, 190)},
         OutcomeKind::Rejected, "rejected: the order filled 100 @ 190.00 first", std::nullopt},
        {"a cancel of an order still working", entry(EntryKind::Cancel, "c1"), {order("5", "WORKING")}, {},
         OutcomeKind::Rejected, "rejected: the order is still working (WORKING)", "5"},
        {"a modify is not told by the lists", entry(EntryKind::Modify, "m1"), {order("5", "WORKING")}, {},
         std::nullopt, "the broker's lists do not tell; still unknown", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entry e = c.e;
        // These two kinds act on an existing order, so they need a target; "5" is the id their
        // rows use. Place entries keep none.
        if (e.intent.kind == EntryKind::Cancel || e.intent.kind == EntryKind::Modify) e.intent.target_order_id = "5";
        // An open entry yields a settlement even when the lists decide nothing: it then has a
        // message but no outcome. The 42 is the current time, expected again as the outcome's
        // time_ms.
        const auto settled = settle({e}, c.orders, c.fills, 42);
        ASSERT_EQ(settled.size(), 1u);
        const Settlement& s = settled[0];
        EXPECT_EQ(s.entry_id, 7);
        // Has to be fatal, because the block below dereferences both optionals after testing only
        // one of them.
        ASSERT_EQ(s.outcome.has_value(), c.kind.has_value());
        if (s.outcome) {
            EXPECT_EQ(s.outcome->kind, *c.kind);
            // Finality is read off the expected text. "working (WORKING)" is not final because the
            // order goes on, while "rejected: the order is still working (WORKING)" is: the cancel
            // itself is over, whatever the order does next.
            EXPECT_EQ(s.outcome->final, !c.tail.starts_with("working")) << "only a working order goes on";
            EXPECT_EQ(s.outcome->source, OutcomeSource::Reconciled);
            EXPECT_EQ(s.outcome->order_id, c.order_id);
            EXPECT_EQ(s.outcome->time_ms, 42);
        }
        EXPECT_TRUE(s.message.starts_with("order ")) << s.message;
        EXPECT_TRUE(s.message.ends_with("(outcome was unknown): " + c.tail)) << s.message;
        EXPECT_NE(s.message.find(e.intent.summary), std::string::npos);
    }
}

// A modify, a close, a cancel-all and a cancel whose target ended while no session was open,
// read against the lists and the entries that placed their orders.
TEST(Reconcile, WhatTheListsTellOfAChange) {
    // Order 5 (reference r1) and order 6 (r2), both confirmed and working when last seen; r3 was
    // rejected at once and never worked.
    auto placed = [](std::int64_t id, std::string ref, std::optional<std::string> order_id, OutcomeKind kind) {
        Entry e = entry(EntryKind::Place, std::move(ref), std::move(order_id));
        e.id = id;
        e.outcomes.back().kind = kind;
        // Only a rejected order is finished here. The accepted ones stay non-final, so settle
        // still counts them as working and may report on them too.
        e.outcomes.back().final = kind == OutcomeKind::Rejected;
        return e;
    };
    // These entries tie broker ids to references. A cancel of order 5 can be settled from a
    // finished order listed only as r1 because entry 1 holds both.
    const std::vector<Entry> before = {placed(1, "r1", "5", OutcomeKind::Accepted),
                                       placed(2, "r2", "6", OutcomeKind::Accepted),
                                       placed(3, "r3", "7", OutcomeKind::Rejected)};
    auto change = [](EntryKind kind, std::string ref, std::optional<std::string> target, std::string request = "") {
        Entry e = entry(kind, std::move(ref));
        // An id different from those of the placed orders, by which the loop below picks out the
        // change's settlement.
        e.id = 10;
        // One second after the orders were placed, so the change comes later than what it acts on.
        e.intent.time_ms += 1000;
        e.intent.target_order_id = std::move(target);
        e.intent.request_json = std::move(request);
        return e;
    };
    // Null marks a term the change leaves alone, so only the limit price of 191 is there to
    // compare with the listed order.
    const std::string to_191 = R"({"order":{"orderId":"5"},"changes":{"limitPrice":191,"stopPrice":null,"quantity":null,)"
                               R"("timeInForce":null,"trailAmount":null,"trailPercent":null}})";
    // The listed order has no trailing amount to compare with. Such a change must stay undecided,
    // not be called refused because the limit price looks unchanged.
    const std::string trail = R"({"order":{"orderId":"5"},"changes":{"limitPrice":null,"trailAmount":0.5}})";
    auto working = [](std::string id, double limit, std::optional<std::string> ref = std::nullopt) {
        Order o = order(std::move(id), "WORKING", std::move(ref));
        o.limitPrice = limit;
        return o;
    };
    // Quantity and average are set only when something filled. Called without them, as for the
    // close k1, the order has status alone and the fills must supply the numbers.
    auto done = [](std::string status, std::string ref, double filled = 0, double average = 0) {
        Order o = finished(std::move(status), std::move(ref));
        if (filled > 0) {
            o.filledQuantity = filled;
            o.averagePrice = average;
        }
        return o;
    };
    struct Case {
        const char* name;
        Entry e;
        std::vector<Order> orders;
        std::vector<Fill> fills;
        // Decides what counts as proof of a change. InPlace looks for the new terms on the same
        // order; CancelThenReplace looks for another order that carries the modify's own
        // reference.
        ModifyKind modify;
        std::optional<OutcomeKind> kind;  // absent: not settled
        std::string tail;
    };
    // For the change to 191 in place, a listed limit of 191 means accepted and 190 means rejected,
    // unless the change is marked as pending or the order is not listed; those two stay undecided.
    const Case cases[] = {
        {"a modify the order shows", change(EntryKind::Modify, "m1", "5", to_191), {working("5", 191)}, {},
         ModifyKind::InPlace, OutcomeKind::Accepted, "the order shows the change"},
        {"a modify that did not take", change(EntryKind::Modify, "m1", "5", to_191), {working("5", 190)}, {},
         ModifyKind::InPlace, OutcomeKind::Rejected,
         "rejected: the change did not take: the order still shows its old terms"},
        {"a modify the fill beat, the order finished while away",
         change(EntryKind::Modify, "m1", "5", to_191), {done("FILLED", "r1", 100, 189.5)}, {}, ModifyKind::InPlace,
         OutcomeKind::Rejected, "rejected: the order filled 100 @ 189.50 first"},
        {"a modify TWS has not answered yet", change(EntryKind::Modify, "m1", "5", to_191),
         {[&] {
             Order o = working("5", 190);
             // Apart from this flag the row equals the one for a modify that did not take. While
             // the change is pending, the old price of 190 proves nothing.
             o.pendingChange = true;
             return o;
         }()},
         {}, ModifyKind::InPlace, std::nullopt, "the broker's lists do not tell; still unknown"},
        {"a modify whose order is nowhere", change(EntryKind::Modify, "m1", "5", to_191), {}, {}, ModifyKind::InPlace,
         std::nullopt, "the broker's lists do not tell; still unknown"},
        {"a trail change the lists do not show", change(EntryKind::Modify, "m1", "5", trail), {working("5", 190)}, {},
         ModifyKind::InPlace, std::nullopt, "the broker's lists do not tell; still unknown"},
        {"a replace: the new order carries the modify's reference", change(EntryKind::Modify, "m1", "5", to_191),
         {order("5", "CANCELLED", "r1"), working("8", 191, "m1")}, {}, ModifyKind::CancelThenReplace,
         OutcomeKind::Accepted, "replaced by order 8"},
        {"a replace whose lost answer named the order: the order itself is no replacement",
         [&] {
             Entry e = change(EntryKind::Modify, "m1", "5", to_191);
             // The lost answer names the order being changed. A search for the replacement by this
             // id would find order 5 itself and report it as replaced by order 5.
             e.outcomes.back().order_id = "5";
             return e;
         }(),
         {working("5", 190, "r1")}, {}, ModifyKind::CancelThenReplace, OutcomeKind::Rejected,
         "rejected: the change did not take: the order still shows its old terms"},
        {"a replace that cancelled and placed nothing", change(EntryKind::Modify, "m1", "5", to_191),
         {order("5", "CANCELLED", "r1")}, {}, ModifyKind::CancelThenReplace, OutcomeKind::Rejected,
         "rejected: the order was cancelled for the change and no replacement is listed: it is gone"},
        {"a close is an order placed", change(EntryKind::Close, "k1", "77810"), {done("FILLED", "k1")},
         {fill("e1", "9", "k1", 10, 190)}, ModifyKind::InPlace, OutcomeKind::Accepted, "filled 10 @ 190.00"},
        {"a cancel whose order was cancelled while away", change(EntryKind::Cancel, "c1", "5"),
         {done("CANCELLED", "r1")}, {}, ModifyKind::InPlace, OutcomeKind::Accepted, "cancelled"},
        {"a cancel whose order filled while away", change(EntryKind::Cancel, "c1", "5"),
         {done("FILLED", "r1", 100, 190)}, {}, ModifyKind::InPlace, OutcomeKind::Rejected,
         "rejected: the order filled 100 @ 190.00 first"},
        {"a cancel-all that took", change(EntryKind::CancelAll, "a1", std::nullopt),
         {done("CANCELLED", "r1"), done("FILLED", "r2")}, {fill("e2", "6", "r2", 100, 190)}, ModifyKind::InPlace,
         OutcomeKind::Accepted, "order 5 cancelled; order 6 filled 100 @ 190.00"},
        {"a cancel-all with an order still working", change(EntryKind::CancelAll, "a1", std::nullopt),
         {done("CANCELLED", "r1"), working("6", 190, "r2")}, {}, ModifyKind::InPlace, OutcomeKind::Rejected,
         "rejected: still working: order 6"},
        {"a cancel-all with an order the lists do not show", change(EntryKind::CancelAll, "a1", std::nullopt),
         {done("CANCELLED", "r1")}, {}, ModifyKind::InPlace, std::nullopt,
         "the broker's lists do not tell; still unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, with the change added after the orders it may refer to.
        std::vector<Entry> entries = before;
        entries.push_back(c.e);
        const auto settled = settle(entries, c.orders, c.fills, 42, c.modify);
        // The accepted orders in the list can produce settlements of their own, for example when
        // order 5 was cancelled meanwhile, so the change is looked up by its id and not by
        // position.
        const auto s = std::ranges::find(settled, 10, &Settlement::entry_id);
        ASSERT_NE(s, settled.end());
        ASSERT_EQ(s->outcome.has_value(), c.kind.has_value()) << s->message;
        if (s->outcome) {
            EXPECT_EQ(s->outcome->kind, *c.kind);
            // Holds for rejected changes as well: a cancel-all that left order 6 working is over,
            // though order 6 is not.
            EXPECT_EQ(s->outcome->final, true) << "a change once told is done";
            EXPECT_EQ(s->outcome->source, OutcomeSource::Reconciled);
        }
        EXPECT_TRUE(s->message.ends_with("(outcome was unknown): " + c.tail)) << s->message;
    }
    // An order placed by the plain call names no account: it went to the session's, and counts.
    Entry plain = placed(4, "r4", "8", OutcomeKind::Accepted);
    plain.intent.account_id.clear();
    const auto covering = settle({plain, change(EntryKind::CancelAll, "a1", std::nullopt)},
                                 {working("8", 190, "r4")}, {}, 42);
    const auto all = std::ranges::find(covering, 10, &Settlement::entry_id);
    ASSERT_NE(all, covering.end());
    ASSERT_TRUE(all->outcome);
    // The stored reason lacks the "rejected: " that the message puts in front of it, as the table
    // above shows for the same finding.
    EXPECT_EQ(all->outcome->reason, "still working: order 8");
    // With no order of this program working on the account, a cancel-all had nothing to cancel.
    const auto alone = settle({change(EntryKind::CancelAll, "a1", std::nullopt)}, {}, {}, 42);
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_TRUE(alone[0].outcome);
    // Empty lists settle this one because the entries hold no order that could still be working.
    // In the table, an open order missing from the lists kept the cancel-all undecided.
    EXPECT_EQ(alone[0].outcome->kind, OutcomeKind::Accepted);
    EXPECT_EQ(alone[0].outcome->reason, "none of this program's orders was working");
}

// An accepted but non-final outcome keeps an entry open. It is looked at again on each run, but
// something comes back only when the lists show that the order ended.
TEST(Reconcile, AWorkingOrderIsToldOfOnlyOnceItHasEnded) {
    Entry working = entry(EntryKind::Place, "w1", "5");
    working.outcomes.back().kind = OutcomeKind::Accepted;  // confirmed, then the program ended
    // Holds the same non-final outcome with a final one after it, so the last outcome has to
    // decide whether the entry is still open.
    Entry done = working;
    done.outcomes.push_back({.kind = OutcomeKind::Accepted, .order_id = "5", .reason = "filled 100 @ 190.00",
                             .time_ms = 1, .source = OutcomeSource::Reconciled, .final = true});
    // Still working at the broker: nothing to write or tell.
    EXPECT_TRUE(settle({working}, {order("5", "WORKING", "w1")}, {}, 42).empty());
    // Missing from both lists is no proof of an end. An entry with an unknown outcome would get a
    // "still unknown" message here; a confirmed one stays silent.
    EXPECT_TRUE(settle({working}, {}, {}, 42).empty());
    // Filled meanwhile: written as final and told.
    const auto filled = settle({working, done}, {}, {fill("e1", "5", "w1", 100, 190.5)}, 42);
    ASSERT_EQ(filled.size(), 1u);  // the entry already final is not looked at
    ASSERT_TRUE(filled[0].outcome);
    EXPECT_TRUE(filled[0].outcome->final);
    // The words in brackets tell the earlier state: "was working" for a confirmed order, "outcome
    // was unknown" for a lost answer.
    EXPECT_TRUE(filled[0].message.ends_with("(was working): filled 100 @ 190.50")) << filled[0].message;
    const auto cancelled = settle({working}, {order("5", "CANCELLED", "w1")}, {}, 42);
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_TRUE(cancelled[0].outcome->final);
    EXPECT_EQ(cancelled[0].outcome->reason, "cancelled");
}

// While the session is open only an order its list shows counts, and only its end (or, for a
// lost answer, that it is there); a request still waiting for its answer is left to it.
TEST(Reconcile, WhatASessionsListTellsOfAnOrderPlaced) {
    Entry working = entry(EntryKind::Place, "w1", "5");
    working.outcomes.back().kind = OutcomeKind::Accepted;
    Entry in_flight = entry(EntryKind::Place, "w1");
    // No outcome at all means the request has had no answer yet. That differs from Unknown, where
    // the answer was lost and the list may settle it.
    in_flight.outcomes.clear();
    Order filled = order("5", "FILLED", "w1");
    filled.filledQuantity = 100;
    // Differs from the 189.89 of the fill used below, so the cases show which source gave the
    // price: the fills come first, the list's average is the fallback.
    filled.averagePrice = 189.9;
    struct Case {
        const char* name;
        Entry e;
        std::vector<Order> listed;
        std::vector<Fill> fills;
        std::optional<std::string> reason;  // absent: nothing to write
        // Compared only when there is a reason. In this table a working order is the one result
        // that is written without being final.
        bool final;
    };
    // The case with another account's list has a fill for order 5 but not the order. Here a fill
    // only adds the price; the order itself must be in the list before its end is reported.
    const Case cases[] = {
        {"working and known to be: nothing new", working, {order("5", "WORKING", "w1")}, {}, std::nullopt, false},
        {"filled, priced by the session's fills", working, {filled}, {fill("e1", "5", "w1", 100, 189.89)},
         "filled 100 @ 189.89", true},
        {"filled, priced by the list", working, {filled}, {}, "filled 100 @ 189.90", true},
        {"cancelled", working, {order("5", "CANCELLED", "w1")}, {}, "cancelled", true},
        {"another account's list, with a fill of it", working, {order("9", "WORKING", "x")},
         {fill("e1", "5", "w1", 100, 189.89)}, std::nullopt, false},
        {"a lost answer, the order working", entry(EntryKind::Place, "w1"), {order("5", "WORKING", "w1")}, {},
         "working (WORKING)", false},
        {"still waiting for its answer", in_flight, {filled}, {}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = settle_listed(c.e, c.listed, c.fills, 42);
        ASSERT_EQ(s.has_value(), c.reason.has_value());
        if (!s) continue;
        ASSERT_TRUE(s->outcome);
        EXPECT_EQ(s->outcome->reason, *c.reason);
        EXPECT_EQ(s->outcome->final, c.final);
    }
}

// Runs against a real journal: three intents are recorded, one has a fill, and reading the journal
// back shows that only this one was settled.
TEST(Reconcile, WritesWhatItFoundAndLeavesTheRestUnknown) {
    testing::TempDir dir("reconcile");
    JournalConfig config{.path = (dir.path() / "j.db").string(), .enabled = true, .required = true};
    auto recorder = Recorder::for_config(config);
    ASSERT_TRUE(recorder->journal());
    Intent found = entry(EntryKind::Place, "r1").intent;
    found.broker = "ibkr";
    // Early on purpose. The last call runs at 2000 + kReconcileWindowMs + 1, which puts the start
    // of the window at 2001, after this time, so even a matching fill for r2 then settles nothing.
    found.time_ms = 1000;
    Intent lost = found;
    lost.client_ref = "r2";
    Intent other_broker = found;
    // Same reference and time as the first intent, so the broker name alone must keep the fill
    // from settling it.
    other_broker.broker = "dxtrade";
    auto ids = recorder->journal()->record_intents({found, lost, other_broker});
    ASSERT_TRUE(ids);
    const std::vector<Fill> fills = {fill("e1", "5", "r1", 100, 189.98)};
    // The result counts entries settled, not entries looked at: r2 is in the window too, but
    // nothing in the lists matches it.
    EXPECT_EQ(reconcile(*recorder, "ibkr", {}, fills, 2000), 1u);
    auto open = recorder->journal()->unsettled(0).value();
    // The settled entry has dropped out. The two left come back in the order they were recorded,
    // which the index checks below rely on.
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].intent.client_ref, "r2");
    EXPECT_EQ(open[1].intent.broker, "dxtrade");
    auto all = recorder->journal()->entries(0).value();
    ASSERT_TRUE(all[0].last());
    EXPECT_EQ(all[0].last()->reason, "filled 100 @ 189.98");
    EXPECT_EQ(all[0].last()->source, OutcomeSource::Reconciled);
    // Outside the window nothing is looked at.
    EXPECT_EQ(reconcile(*recorder, "ibkr", {}, {fill("e9", "6", "r2", 1, 1)}, 2000 + kReconcileWindowMs + 1), 0u);
}

}  // namespace
}  // namespace corvane::journal
