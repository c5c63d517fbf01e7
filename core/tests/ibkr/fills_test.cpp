// IBKR fills: an execution and its commission report, recorded from TWS, joined into one fill
// whatever order they come in and however often TWS tells of the execution.

#include "ibkr/fills.h"

#include <cstdlib>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "tws/messages.h"
#include "tws/vectors.h"

namespace corvane::ibkr {
namespace {

const std::string kVectors = std::string(CORVANE_SOURCE_DIR) + "/core/tests/tws/vectors";

template <class T>
T decoded(const std::string& name) {
    const auto v = tws::testing::load_vector(name, kVectors);
    auto m = tws::messages::decode(193, v.payload());
    EXPECT_TRUE(m && *m) << name;
    if (!m || !*m || !std::holds_alternative<T>(**m)) {
        ADD_FAILURE() << name << " is not the message expected";
        return T{};
    }
    return std::get<T>(**m);
}

TEST(IbkrFills, TheRecordedExecutionAndItsCommissionMakeOneFill) {
    const auto execution = decoded<tws::Execution>("s2c_execution_data_v193");
    const auto report = decoded<tws::CommissionReport>("s2c_commission_report");
    FillBook book;
    const auto first = book.add(execution);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->execution_id, "0000e0d5.65a1b2c3.01.01");
    EXPECT_EQ(first->order_id, "42");
    EXPECT_EQ(first->client_id, 2001);
    EXPECT_EQ(first->account_id, "DU111");
    EXPECT_EQ(first->symbol, "AAPL");
    EXPECT_EQ(first->side, "BUY");  // TWS says BOT
    EXPECT_EQ(first->quantity, 100);
    EXPECT_EQ(first->price, 150.25);
    EXPECT_EQ(first->time_ms, 1704208500000);  // 2024-01-02 10:15:00 New York = 15:15:00 UTC
    EXPECT_FALSE(first->commission);
    EXPECT_FALSE(first->order_ref);  // empty in the recording

    const auto joined = book.add(report);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->commission, 1.0);
    EXPECT_EQ(joined->commission_currency, "USD");
    EXPECT_FALSE(joined->realized_pnl);  // DBL_MAX: TWS has none
    // The same execution again (the answer to REQ_EXECUTIONS after a reconnect), and the same
    // report again: nothing new to tell.
    EXPECT_FALSE(book.add(execution));
    EXPECT_FALSE(book.add(report));
    ASSERT_EQ(book.all().size(), 1u);
    EXPECT_EQ(book.all()[0], *joined);
}

TEST(IbkrFills, AReportBeforeItsExecutionIsKeptUntilItComes) {
    auto execution = decoded<tws::Execution>("s2c_execution_data_v193");
    auto report = decoded<tws::CommissionReport>("s2c_commission_report");
    report.realized_pnl = -12.5;
    FillBook book;
    EXPECT_FALSE(book.add(report));
    execution.side = "SLD";
    execution.order_ref = "cv-ref";
    const auto fill = book.add(execution);
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->side, "SELL");
    EXPECT_EQ(fill->commission, 1.0);
    EXPECT_EQ(fill->realized_pnl, -12.5);
    EXPECT_EQ(fill->order_ref, "cv-ref");
    // Without an execution id nothing is taken.
    EXPECT_FALSE(book.add(tws::Execution{}));
    EXPECT_FALSE(book.add(tws::CommissionReport{}));
    EXPECT_EQ(book.all().size(), 1u);
}

TEST(IbkrFills, ExecutionTimesAsTwsWritesThem) {
    ::setenv("TZ", "UTC", 1);
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    const Case cases[] = {
        {"20240102 10:15:00 US/Eastern", 1704208500000},
        {"20240702 10:15:00 US/Eastern", 1719929700000},  // summer time: UTC-4
        {"20240102 15:15:00 UTC", 1704208500000},
        {"20230224  12:04:56", 1677240296000},  // two blanks, no zone: local time (UTC here)
        {"20240102-15:15:00", 1704208500000},
        {"20240102 15:15:00 Mars/Olympus", std::nullopt},
        {"2024010 15:15:00", std::nullopt},
        {"20241302 15:15:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(execution_time_ms(c.text), c.ms) << c.text;
}

}  // namespace
}  // namespace corvane::ibkr
