// Request lanes: a stuck order request holds up neither the next one nor the lookups, and every
// request is listed while it is pending.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "lanes.h"

namespace corvane::tui {
namespace {

// A handle whose cancel blocks until released.
class StuckCancelHandle final : public BrokerHandle {
public:
    Result<std::string> place_order(std::string_view, std::string_view, double, std::string_view,
                                    std::optional<double>, std::string_view, std::optional<std::string_view>,
                                    std::optional<std::string_view>, std::optional<double>) override {
        return "placed";
    }
    Result<std::string> cancel_order(std::string_view, std::string_view) override {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return release_; });
        return "cancelled";
    }
    Result<std::string> close_position(std::string_view, std::string_view) override { return "closed"; }
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view) override { return {}; }
    Result<Instrument> get_instrument_info(std::string_view) override { return Instrument{}; }
    Status switch_account(std::string_view) override { return {}; }
    std::string broker_name() const override { return "test"; }

    void release() {
        std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

template <class F>
bool eventually(F&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool logged(const MessageLog& log, std::string_view text) {
    for (const std::string& line : log.newest(100))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST(RequestLanes, AStuckCancelHoldsUpNothingElse) {
    auto handle = std::make_shared<StuckCancelHandle>();
    MessageLog log;
    RequestLanes lanes(handle, log);
    ASSERT_FALSE(lanes.order("cancelling order 7", [](BrokerHandle& h, MessageLog& l) {
        l.add(*h.cancel_order("A", "7"));
    }));
    ASSERT_FALSE(lanes.order("placing BUY 10 AAPL", [](BrokerHandle& h, MessageLog& l) {
        l.add(*h.place_order("AAPL", "BUY", 10, "MARKET", {}, "DAY", {}, {}, {}));
    }));
    lanes.lookup("searching \"A\"", [](BrokerHandle&, MessageLog& l) { l.add("searched"); });

    EXPECT_TRUE(eventually([&] { return logged(log, "placed") && logged(log, "searched"); }));
    // The cancel is still pending, and shown so.
    const auto pending = lanes.pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].label, "cancelling order 7");
    EXPECT_EQ(lanes.orders_pending(), 1u);  // what an account switch must wait for
    const auto lines = pending_lines(pending, pending[0].started_ms + 4200);
    EXPECT_EQ(lines, std::vector<std::string>{"cancelling order 7\u2026 4 s"});

    handle->release();
    EXPECT_TRUE(eventually([&] { return lanes.pending_count() == 0; }));
    EXPECT_TRUE(logged(log, "cancelled"));
}

TEST(RequestLanes, OrderRequestsBeyondTheCapAreRefused) {
    auto handle = std::make_shared<StuckCancelHandle>();
    MessageLog log;
    RequestLanes lanes(handle, log);
    for (std::size_t i = 0; i < RequestLanes::kMaxOrdersInFlight; ++i)
        ASSERT_FALSE(lanes.order("cancel", [](BrokerHandle& h, MessageLog&) { (void)h.cancel_order("A", "1"); }));
    EXPECT_EQ(lanes.order("one more", [](BrokerHandle&, MessageLog& l) { l.add("must not run"); }),
              "too many order requests are still pending");
    lanes.lookup("lookup", [](BrokerHandle&, MessageLog& l) { l.add("lookups still run"); });
    EXPECT_EQ(lanes.orders_pending(), RequestLanes::kMaxOrdersInFlight);  // lookups are not orders
    EXPECT_TRUE(eventually([&] { return logged(log, "lookups still run"); }));
    handle->release();
    EXPECT_TRUE(eventually([&] { return lanes.pending_count() == 0; }));
    EXPECT_FALSE(logged(log, "must not run"));
}

}  // namespace
}  // namespace corvane::tui
