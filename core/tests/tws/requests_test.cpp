#include "tws/requests.h"

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tws/codec.h"
#include "vectors.h"

namespace corvane::tws {
namespace {

using testing::load_vector;
using testing::split_fields;

std::string framed(const Result<std::string>& payload) {
    EXPECT_TRUE(payload.has_value()) << (payload ? "" : payload.error().message());
    return payload ? frame(*payload) : std::string();
}

// The recording of the LMT order at a server version other than the reference client's.
std::string recorded_order_vector(int version) {
    const std::string prefix = fmt::format("c2s_place_order_lmt_v{}_", version);
    for (const auto& entry : std::filesystem::directory_iterator(testing::vectors_dir())) {
        const std::string name = entry.path().stem().string();
        if (name.starts_with(prefix) && !name.ends_with("_official") &&
            entry.path().extension() == ".hex")
            return name;
    }
    ADD_FAILURE() << "no recorded order at version " << version;
    return prefix;
}

Order lmt_order() {
    Order o;
    o.action = "BUY";
    o.total_quantity = 100;
    o.order_type = "LMT";
    o.lmt_price = 150.25;
    o.tif = "DAY";
    o.account = "DU111";
    return o;
}

Order mkt_order() {
    Order o;
    o.action = "SELL";
    o.total_quantity = 5;
    o.order_type = "MKT";
    o.tif = "GTC";
    o.account = "DU111";
    return o;
}

TEST(Requests, SmallRequestsMatchVectorsByteForByte) {
    struct Case {
        const char* vector;
        Result<std::string> payload;
    };
    const std::vector<Case> cases = {
        {"c2s_start_api_v193", requests::start_api(2001)},
        {"c2s_req_account_summary", requests::req_account_summary(7, "All", "NetLiquidation,$LEDGER:ALL")},
        {"c2s_cancel_account_summary", requests::cancel_account_summary(7)},
        {"c2s_req_positions", requests::req_positions()},
        {"c2s_cancel_positions", requests::cancel_positions()},
        {"c2s_req_all_open_orders", requests::req_all_open_orders()},
        {"c2s_req_pnl", requests::req_pnl(9, "DU111", "")},
        {"c2s_cancel_pnl", requests::cancel_pnl(9)},
        {"c2s_req_matching_symbols", requests::req_matching_symbols(11, "AAP")},
        {"c2s_req_contract_data_v193_official",
         requests::req_contract_data(193, 12, Contract::us_stock("AAPL"))},
        {"c2s_place_order_lmt_v193_official",
         requests::place_order(193, 42, Contract::us_stock("AAPL"), lmt_order())},
        {"c2s_place_order_mkt_v193_official",
         requests::place_order(193, 43, Contract::us_stock("MSFT"), mkt_order())},
        {"c2s_cancel_order_v168", requests::cancel_order(168, 42, "")},
        {"c2s_cancel_order_v169", requests::cancel_order(169, 42, "")},
        {"c2s_cancel_order_v188", requests::cancel_order(188, 42, "")},
        {"c2s_cancel_order_v193", requests::cancel_order(193, 42, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vector);
        const auto v = load_vector(c.vector);
        const std::string bytes = framed(c.payload);
        EXPECT_EQ(split_fields(bytes.substr(4)), v.values());  // readable diff first
        EXPECT_EQ(bytes, v.bytes);
    }
}

TEST(Requests, ExecutionsRequestCarriesTheFilterInOrder) {
    const auto all = requests::req_executions(7, {});
    ASSERT_TRUE(all);
    EXPECT_EQ(split_fields(*all), (std::vector<std::string>{"7", "3", "7", "0", "", "", "", "", "", ""}));
    const auto some = requests::req_executions(
        9, {.client_id = 2001, .account = "DU1", .time = "20240102-09:30:00", .symbol = "AAPL", .sec_type = "STK",
            .exchange = "SMART", .side = "BUY"});
    ASSERT_TRUE(some);
    EXPECT_EQ(split_fields(*some), (std::vector<std::string>{"7", "3", "9", "2001", "DU1", "20240102-09:30:00",
                                                             "AAPL", "STK", "SMART", "BUY"}));
}

TEST(Requests, PositionPnlRequestAndItsCancel) {
    const auto asked = requests::req_pnl_single(4, "DU1", "", 265598);
    ASSERT_TRUE(asked);
    EXPECT_EQ(split_fields(*asked), (std::vector<std::string>{"94", "4", "DU1", "", "265598"}));
    const auto cancelled = requests::cancel_pnl_single(4);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(split_fields(*cancelled), (std::vector<std::string>{"95", "4"}));
}

TEST(Requests, HandshakeMatchesVector) {
    const std::string hex = testing::read_text(testing::vectors_dir() + "/c2s_handshake_v100-193.hex");
    EXPECT_EQ(handshake_bytes(100, 193), testing::from_hex(hex));
}

// The older recorded orders come from a client that leaves every default empty; IB's reference
// client writes the same fields with explicit defaults. Ours must have the same shape and the
// same client-set values, and where the recording is empty write either nothing or one of
// those default spellings.
TEST(Requests, PlaceOrderLayoutAcrossServerVersions) {
    const std::set<std::string> defaults = {"0", "0.0", "-1", "1.7976931348623157e+308",
                                            "2147483647"};
    for (int version : {100, 144, 176, 188, 193}) {
        SCOPED_TRACE(version);
        const auto v = load_vector(recorded_order_vector(version));
        auto ours = requests::place_order(version, 42, Contract::us_stock("AAPL"), lmt_order());
        ASSERT_TRUE(ours.has_value());
        const auto fields = split_fields(*ours);
        const auto expected = v.values();
        ASSERT_EQ(fields.size(), expected.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            SCOPED_TRACE(v.fields[i].first);
            if (expected[i].empty())
                EXPECT_TRUE(fields[i].empty() || defaults.count(fields[i])) << fields[i];
            else
                EXPECT_EQ(fields[i], expected[i]);
        }
    }
}

TEST(Requests, PlaceOrderFieldCountsForEveryVersion) {
    // Field counts of a plain order by server version, as IB's clients produce them.
    const std::vector<std::pair<std::pair<int, int>, std::size_t>> counts = {
        {{100, 101}, 90},  {{102, 102}, 98},  {{103, 104}, 99},  {{105, 105}, 100},
        {{106, 110}, 102}, {{111, 137}, 103}, {{138, 138}, 105}, {{139, 140}, 107},
        {{141, 147}, 108}, {{148, 150}, 109}, {{151, 157}, 110}, {{158, 159}, 111},
        {{160, 161}, 112}, {{162, 165}, 113}, {{166, 168}, 114}, {{169, 176}, 115},
        {{177, 182}, 114}, {{183, 183}, 115}, {{184, 186}, 116}, {{187, 188}, 118},
        {{189, 189}, 119}, {{190, 191}, 117}, {{192, 193}, 118},
    };
    int covered = 0;
    for (const auto& [range, count] : counts) {
        for (int s = range.first; s <= range.second; ++s, ++covered) {
            auto p = requests::place_order(s, 1, Contract::us_stock("AAPL"), mkt_order());
            ASSERT_TRUE(p.has_value());
            EXPECT_EQ(split_fields(*p).size(), count) << "server version " << s;
        }
    }
    EXPECT_EQ(covered, 94);
}

TEST(Requests, ContractDataIssuerIdFromVersion176) {
    for (auto [version, count] : {std::pair{175, 18u}, std::pair{176, 19u}}) {
        auto p = requests::req_contract_data(version, 1, Contract::us_stock("AAPL"));
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(split_fields(*p).size(), count) << version;
    }
}

TEST(Requests, QuantitySpellingByVersion) {
    Order o = mkt_order();
    o.total_quantity = 0.5;
    auto at_101 = requests::place_order(101, 1, Contract::us_stock("AAPL"), o);
    ASSERT_TRUE(at_101.has_value());
    EXPECT_EQ(split_fields(*at_101)[18], "0.5");  // after msgId, version, id, 12 contract, 2 secId, action

    auto at_100 = requests::place_order(100, 1, Contract::us_stock("AAPL"), o);
    ASSERT_FALSE(at_100.has_value());
    EXPECT_NE(at_100.error().message().find("fractional"), std::string::npos);

    o.total_quantity = 7;
    auto whole = requests::place_order(100, 1, Contract::us_stock("AAPL"), o);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(split_fields(*whole)[18], "7");
}

TEST(Requests, RefusesWhatItCannotEncode) {
    struct Case {
        const char* what;
        Contract contract;
        Order order;
        const char* error;
        int version = 193;
    };
    Order stop = mkt_order();
    stop.order_type = "STP";
    Order pegged = mkt_order();
    pegged.order_type = "PEG BENCH";
    Order lmt_without_price = lmt_order();
    lmt_without_price.lmt_price.reset();
    Contract bag = Contract::us_stock("AAPL");
    bag.sec_type = "BAG";
    Order nul_account = mkt_order();
    nul_account.account = std::string("DU111\0DU222", 11);
    Order nan_quantity = mkt_order();
    nan_quantity.total_quantity = std::nan("");
    Order infinite_quantity = mkt_order();
    infinite_quantity.total_quantity = -HUGE_VAL;
    Order nan_price = lmt_order();
    nan_price.lmt_price = std::nan("");
    Order huge_quantity = mkt_order();
    huge_quantity.total_quantity = 1e19;
    const std::vector<Case> cases = {
        {"stop order without its stop", Contract::us_stock("AAPL"), stop, "STP order without a stop price"},
        {"pegged order", Contract::us_stock("AAPL"), pegged, "not supported"},
        {"limit without price", Contract::us_stock("AAPL"), lmt_without_price, "limit price"},
        {"combo", bag, mkt_order(), "not supported"},
        {"NUL inside a field", Contract::us_stock("AAPL"), nul_account, "control character"},
        {"newline in symbol", Contract::us_stock("AA\nPL"), mkt_order(), "control character"},
        {"NaN quantity", Contract::us_stock("AAPL"), nan_quantity, "not a number"},
        {"infinite quantity", Contract::us_stock("AAPL"), infinite_quantity, "not a number"},
        {"NaN limit price", Contract::us_stock("AAPL"), nan_price, "not a number"},
        {"whole quantity beyond 64 bits", Contract::us_stock("AAPL"), huge_quantity, "too large", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = requests::place_order(c.version, 1, c.contract, c.order);
        ASSERT_FALSE(p.has_value());
        EXPECT_NE(p.error().message().find(c.error), std::string::npos) << p.error().message();
    }
}

TEST(Requests, MarketOrderNeverCarriesALimitPrice) {
    Order o = mkt_order();
    o.lmt_price = 99.0;  // ignored for MKT
    auto p = requests::place_order(193, 43, Contract::us_stock("MSFT"), o);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(frame(*p), load_vector("c2s_place_order_mkt_v193_official").bytes);
}

}  // namespace
}  // namespace corvane::tws
