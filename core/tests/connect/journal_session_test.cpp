// A connect's fills against the journal: DXtrade's history tells an order's whole fill, which
// holds what the push stream told already in parts; only the rest is new, in the journal and in
// the session's state alike, and a further connect adds nothing.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connect.h"
#include "journal/recorder.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

class NoOrders final : public BrokerHandle {
public:
    Result<std::string> place_order(std::string_view, std::string_view, double, std::string_view,
                                    std::optional<double>, std::string_view, std::optional<std::string_view>,
                                    std::optional<std::string_view>, std::optional<double>) override {
        return std::unexpected(Error::refused("no orders here"));
    }
    Result<std::string> cancel_order(std::string_view, std::string_view) override {
        return std::unexpected(Error::refused("no orders here"));
    }
    Result<std::string> close_position(std::string_view, std::string_view) override {
        return std::unexpected(Error::refused("no orders here"));
    }
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view) override { return std::vector<SymbolSuggest>{}; }
    Result<Instrument> get_instrument_info(std::string_view) override { return Instrument{}; }
    Status switch_account(std::string_view) override { return {}; }
    std::string broker_name() const override { return "dxtrade"; }
};

// Order id, account, symbol and side are fixed, so fills built here differ only in execution id,
// quantity, price and the cumulative flag. A case that needs another account must change the
// returned fill itself.
Fill fill(std::string exec, double qty, double price, bool cumulative = false) {
    Fill f;
    f.execution_id = std::move(exec);
    f.order_id = "500";
    f.account_id = "1001";
    f.symbol = "AAPL";
    f.side = "BUY";
    f.quantity = qty;
    f.price = price;
    f.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    // When set, quantity is the order's total so far and price its average over that total, not
    // one execution's own figures.
    f.cumulative = cumulative;
    return f;
}

struct Told {
    std::string exec;
    double quantity;
    double price;
};

// Sorting by execution id makes the comparison independent of storage order. The ids compare as
// text, so "500:100" comes before "500:50", and the expected lists must be written in that order.
std::vector<Told> told(const std::vector<Fill>& fills) {
    std::vector<Told> out;
    for (const Fill& f : fills) out.push_back({f.execution_id, f.quantity, f.price});
    std::ranges::sort(out, {}, &Told::exec);
    return out;
}

void expect_same(const std::vector<Told>& got, const std::vector<Told>& want) {
    // A fatal assertion leaves only this helper, which is enough to keep the loop from indexing
    // past the shorter list; the caller carries on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].exec);
        EXPECT_EQ(got[i].exec, want[i].exec);
        EXPECT_DOUBLE_EQ(got[i].quantity, want[i].quantity);
        // The price of a remainder comes out of a subtraction and a division, so it is compared
        // with a tolerance.
        EXPECT_NEAR(got[i].price, want[i].price, 1e-9);
    }
}

TEST(JournalSession, AnOrdersTotalFromTheHistoryRecordsOnlyWhatTheJournalLacks) {
    struct Case {
        const char* name;
        std::vector<Fill> journaled;  // before the connect
        Fill total;                   // the history's
        std::vector<Told> session;    // the session's fills after the connect
        std::vector<Told> journal;    // the journal's
    };
    // The rest's price is what remains of the total's value: 100 at 10.5 is 1050, less 50 at 10.0
    // is 550, over the remaining 50 shares gives 11.0. The fully told cases add up to the same
    // 1050, as 500 + 550 and as 600 + 450, so nothing is left to record. There the session is
    // expected to show the journal's 500:100 part, 50 or 40 shares, and not the history's 100.
    const Case cases[] = {
        {"50 told by the stream, then filled to 100 unwatched: 50 more at the rest's price",
         {fill("500:50", 50, 10.0)}, fill("500:100", 100, 10.5, true),
         {{"500:100", 50, 11.0}},
         {{"500:100", 50, 11.0}, {"500:50", 50, 10.0}}},
        {"none told before: the whole total", {}, fill("500:100", 100, 10.5, true),
         {{"500:100", 100, 10.5}}, {{"500:100", 100, 10.5}}},
        {"the stream told the rise to 100 too: nothing new", {fill("500:50", 50, 10.0), fill("500:100", 50, 11.0)},
         fill("500:100", 100, 10.5, true), {{"500:100", 50, 11.0}}, {{"500:100", 50, 11.0}, {"500:50", 50, 10.0}}},
        {"all of it told under other ids: nothing new", {fill("500:60", 60, 10.0), fill("500:100", 40, 11.25)},
         fill("500:100", 100, 10.5, true), {{"500:100", 40, 11.25}}, {{"500:100", 40, 11.25}, {"500:60", 60, 10.0}}},
        {"the same order id on another back end's account is another order",
         {[] {
             // Only the account differs from the total's, so these 50 shares must not be
             // subtracted and the whole 100 is expected as new.
             Fill other = fill("500:50", 50, 10.0);
             other.account_id = "DU9";
             return other;
         }()},
         fill("500:100", 100, 10.5, true), {{"500:100", 100, 10.5}}, {{"500:100", 100, 10.5}, {"500:50", 50, 10.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own database, because all of them use order 500 and fills left by one
        // would change the next one's remainder.
        testing::TempDir dir("journal-session");
        JournalConfig config{.path = (dir.path() / "j.db").string(), .enabled = true, .required = true};
        auto recorder = journal::Recorder::for_config(config);
        ASSERT_TRUE(recorder->journal());
        if (!c.journaled.empty()) {
            ASSERT_TRUE(recorder->journal()->record_fills(c.journaled));
        }
        // Two connects that both read the same history: the second adds nothing.
        for (int connect = 0; connect < 2; ++connect) {
            SCOPED_TRACE(connect);
            // The session starts with empty state on both passes, so what the second one knows of
            // earlier fills can come only from the journal.
            BrokerSession session{.state = {}, .handle = std::make_shared<NoOrders>(), .streamer = nullptr,
                                  .client_id = std::nullopt, .finished_orders = {}};
            Account account;
            account.id = "1001";
            session.state.accounts = {account};
            // The total enters the state as an ordinary fills event before journal_session runs,
            // which then has to cut it down to the part expected in the session.
            session.state.apply(events::Fills{{c.total}});
            BrokerSession journaled = journal_session(std::move(session), recorder);
            expect_same(told(journaled.state.fills), c.session);
            expect_same(told(recorder->journal()->fills(0).value()), c.journal);
        }
    }
}

}  // namespace
}  // namespace corvane
