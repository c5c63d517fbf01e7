#include "tws/messages.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tws/codec.h"
#include "vectors.h"

namespace corvane::tws {
namespace {

using namespace std::string_literals;
using testing::load_vector;
using testing::split_fields;
using testing::Vector;

// Every server vector with the version its bytes belong to.
const std::vector<std::pair<std::string, int>> kServerVectors = {
    {"s2c_managed_accts", 193},          {"s2c_next_valid_id", 193},
    {"s2c_err_2104_v193", 193},          {"s2c_err_202_v193", 193},
    {"s2c_err_202_v165", 165},           {"s2c_position", 193},
    {"s2c_position_end", 193},           {"s2c_order_status_v193", 193},
    {"s2c_order_status_cancelled_v193", 193}, {"s2c_order_status_v130", 130},
    {"s2c_open_order_lmt_v193", 193},    {"s2c_open_order_extras_v193", 193},
    {"s2c_open_order_lmt_v144", 144},    {"s2c_open_order_lmt_v176", 176},
    {"s2c_open_order_end", 193},         {"s2c_pnl_v193", 193},
    {"s2c_pnl_v130", 130},               {"s2c_account_summary", 193},
    {"s2c_account_summary_ledger", 193}, {"s2c_account_summary_end", 193},
    {"s2c_symbol_samples_v193", 193},    {"s2c_symbol_samples_v175", 175},
    {"s2c_contract_data_v193", 193},     {"s2c_contract_data_v163", 163},
    {"s2c_contract_data_end", 193},      {"s2c_execution_data_v193", 193},
    {"s2c_execution_data_end", 193},     {"s2c_commission_report", 193},
};

messages::Incoming decode_vector(const Vector& v, int version) {
    auto decoded = messages::decode(version, v.payload());
    if (!decoded) ADD_FAILURE() << decoded.error().message();
    if (decoded && !*decoded) ADD_FAILURE() << "decoded as an unknown message";
    return decoded && *decoded ? **decoded : messages::Incoming{};
}

template <class T>
T decode_as(const std::string& name, int version) {
    const Vector v = load_vector(name);
    auto m = decode_vector(v, version);
    auto* out = std::get_if<T>(&m);
    if (!out) {
        ADD_FAILURE() << name << " decoded as variant index " << m.index();
        return T{};
    }
    return *out;
}

double num(const Vector& v, const std::string& field) {
    auto d = parse_double(v.value(field));
    EXPECT_TRUE(d.has_value()) << field;
    return d.value_or(-1);
}

// A decoder must read its layout to the last field: every shorter frame is undecodable, and
// extra trailing fields are ignored.
TEST(Messages, EveryVectorNeedsItsLastFieldAndToleratesExtras) {
    for (const auto& [name, version] : kServerVectors) {
        SCOPED_TRACE(name);
        const Vector v = load_vector(name);
        const std::string payload = v.payload();
        ASSERT_EQ(split_fields(payload).size(), v.fields.size());
        auto whole = messages::decode(version, payload);
        ASSERT_TRUE(whole.has_value()) << whole.error().message();
        ASSERT_TRUE(whole->has_value());

        auto extra = messages::decode(version, payload + "surplus\0"s);
        ASSERT_TRUE(extra.has_value());
        EXPECT_EQ(extra->value().index(), whole->value().index());

        for (std::size_t end = payload.rfind('\0', payload.size() - 2); end != std::string::npos;
             end = end == 0 ? std::string::npos : payload.rfind('\0', end - 1)) {
            auto shorter = messages::decode(version, payload.substr(0, end + 1));
            EXPECT_FALSE(shorter.has_value()) << "decoded with only " << end + 1 << " bytes";
        }
    }
}

TEST(Messages, PositionPnlAcrossVersionsWithUnsetFigures) {
    // reqId, position, daily, unrealized (from 129), realized (from 135), value; DBL_MAX is unset.
    const std::string at_193 = "95\0" "7\0" "100\0" "12.5\0" "780.0\0" "1.7976931348623157E308\0" "19000.0\0"s;
    auto m = messages::decode(193, at_193);
    ASSERT_TRUE(m && *m);
    const auto& p = std::get<messages::PnlSingleUpdate>(**m);
    EXPECT_EQ(p.req_id, 7);
    EXPECT_EQ(p.pnl.position, 100);
    EXPECT_EQ(p.pnl.daily_pnl, 12.5);
    EXPECT_EQ(p.pnl.unrealized_pnl, 780.0);
    EXPECT_FALSE(p.pnl.realized_pnl);
    EXPECT_EQ(p.pnl.value, 19000.0);
    const std::string at_128 = "95\0" "7\0" "100\0" "12.5\0" "19000.0\0"s;
    auto old = messages::decode(128, at_128);
    ASSERT_TRUE(old && *old);
    const auto& q = std::get<messages::PnlSingleUpdate>(**old);
    EXPECT_EQ(q.pnl.daily_pnl, 12.5);
    EXPECT_FALSE(q.pnl.unrealized_pnl);
    EXPECT_EQ(q.pnl.value, 19000.0);
}

TEST(Messages, SessionMessages) {
    auto accounts = decode_as<messages::ManagedAccounts>("s2c_managed_accts", 193);
    EXPECT_EQ(accounts.accounts, (std::vector<std::string>{"DU111", "DU222"}));

    auto trailing = messages::decode(193, "15\0" "1\0" ",DU111,,DU222,\0"s);
    ASSERT_TRUE(trailing && *trailing);
    EXPECT_EQ(std::get<messages::ManagedAccounts>(**trailing).accounts,
              (std::vector<std::string>{"DU111", "DU222"}));

    const Vector next = load_vector("s2c_next_valid_id");
    EXPECT_EQ(decode_as<messages::NextValidId>("s2c_next_valid_id", 193).order_id,
              std::stoi(next.value("orderId")));
}

TEST(Messages, ErrorsAtBothLayouts) {
    for (auto [name, version] : {std::pair{"s2c_err_202_v193"s, 193}, {"s2c_err_202_v165"s, 165},
                                 {"s2c_err_2104_v193"s, 193}}) {
        SCOPED_TRACE(name);
        const Vector v = load_vector(name);
        auto e = decode_as<ErrorMessage>(name, version);
        EXPECT_EQ(e.id, std::stoi(v.value("id")));
        EXPECT_EQ(e.code, std::stoi(v.value("code")));
        EXPECT_EQ(e.text, v.value("message"));
        EXPECT_EQ(e.is_notice(), e.code == 2104);
    }
}

TEST(Messages, ErrorTextEscapesDecodedFromVersion153) {
    const std::string payload = "4\0" "2\0" "42\0" "202\0" "\\u8ba2\\u5355\0"s;
    auto at_153 = messages::decode(153, payload);
    auto at_152 = messages::decode(152, payload);
    ASSERT_TRUE(at_153 && *at_153 && at_152 && *at_152);
    EXPECT_EQ(std::get<ErrorMessage>(**at_153).text, "\xe8\xae\xa2\xe5\x8d\x95");
    EXPECT_EQ(std::get<ErrorMessage>(**at_152).text, "\\u8ba2\\u5355");
}

TEST(Messages, OrderStatusBeforeAndAfterVersion131) {
    for (auto [name, version] :
         {std::pair{"s2c_order_status_v193"s, 193}, {"s2c_order_status_v130"s, 130},
          {"s2c_order_status_cancelled_v193"s, 193}}) {
        SCOPED_TRACE(name);
        const Vector v = load_vector(name);
        auto s = decode_as<OrderStatus>(name, version);
        EXPECT_EQ(s.order_id, std::stoi(v.value("orderId")));
        EXPECT_EQ(s.status, v.value("status"));
        EXPECT_EQ(s.filled, num(v, "filled"));
        EXPECT_EQ(s.remaining, num(v, "remaining"));
        EXPECT_EQ(s.avg_fill_price, num(v, "avgFillPrice"));
        EXPECT_EQ(s.perm_id, std::stoll(v.value("permId")));
        EXPECT_EQ(s.client_id, std::stoi(v.value("clientId")));
        EXPECT_EQ(s.is_terminal(), s.status == "Cancelled");
    }
}

TEST(Messages, OpenOrderAcrossVersions) {
    for (auto [name, version] :
         {std::pair{"s2c_open_order_lmt_v193"s, 193}, {"s2c_open_order_lmt_v176"s, 176},
          {"s2c_open_order_lmt_v144"s, 144}, {"s2c_open_order_extras_v193"s, 193}}) {
        SCOPED_TRACE(name);
        const Vector v = load_vector(name);
        auto o = decode_as<OpenOrder>(name, version);
        EXPECT_EQ(o.order_id, std::stoi(v.value("orderId")));
        EXPECT_EQ(o.contract.con_id, std::stoll(v.value("contract.conId")));
        EXPECT_EQ(o.contract.symbol, v.value("contract.symbol"));
        EXPECT_EQ(o.contract.sec_type, v.value("contract.secType"));
        EXPECT_EQ(o.order.action, v.value("order.action"));
        EXPECT_EQ(o.order.total_quantity, num(v, "order.totalQuantity"));
        EXPECT_EQ(o.order.order_type, v.value("order.orderType"));
        EXPECT_EQ(o.order.tif, v.value("order.tif"));
        EXPECT_EQ(o.order.account, v.value("order.account"));
        EXPECT_EQ(o.order.client_id, std::stoi(v.value("order.clientId")));
        EXPECT_EQ(o.order.perm_id, std::stoll(v.value("order.permId")));
        EXPECT_EQ(o.state.status, v.value("orderState.status"));
        if (o.order.order_type == "MKT") {
            EXPECT_FALSE(o.order.lmt_price.has_value());  // TWS sends 0.0 for "none"
        } else {
            EXPECT_EQ(o.order.lmt_price, num(v, "order.lmtPrice"));
        }
    }
}

TEST(Messages, OpenOrderWithAlgoAndCondition) {
    auto o = decode_as<OpenOrder>("s2c_open_order_extras_v193", 193);
    EXPECT_EQ(o.order.algo_strategy, "Adaptive");
    ASSERT_EQ(o.order.algo_params.size(), 1u);
    EXPECT_EQ(o.order.algo_params[0], (std::pair<std::string, std::string>{"adaptivePriority", "Normal"}));
    EXPECT_EQ(o.order.cash_qty, 0.0);
}

TEST(Messages, OpenOrderWithUnknownConditionTypeIsUndecodable) {
    const Vector v = load_vector("s2c_open_order_extras_v193");
    auto fields = v.values();
    const auto type_at = std::find_if(v.fields.begin(), v.fields.end(),
                                      [](const auto& f) { return f.first == "condition[0].type"; });
    ASSERT_NE(type_at, v.fields.end());
    fields[type_at - v.fields.begin()] = "9";
    std::string payload;
    for (const auto& f : fields) payload += f + '\0';
    auto decoded = messages::decode(193, payload);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_NE(decoded.error().message().find("condition type 9"), std::string::npos);
}

TEST(Messages, PositionAndEnds) {
    const Vector v = load_vector("s2c_position");
    auto p = decode_as<PositionRow>("s2c_position", 193);
    EXPECT_EQ(p.account, v.value("account"));
    EXPECT_EQ(p.contract.con_id, std::stoll(v.value("contract.conId")));
    EXPECT_EQ(p.contract.symbol, v.value("contract.symbol"));
    EXPECT_EQ(p.contract.trading_class, v.value("contract.tradingClass"));
    EXPECT_EQ(p.position, num(v, "position"));
    EXPECT_EQ(p.avg_cost, num(v, "avgCost"));

    decode_as<messages::PositionEnd>("s2c_position_end", 193);
    decode_as<messages::OpenOrderEnd>("s2c_open_order_end", 193);
    EXPECT_EQ(decode_as<messages::AccountSummaryEnd>("s2c_account_summary_end", 193).req_id,
              std::stoi(load_vector("s2c_account_summary_end").value("reqId")));
    EXPECT_EQ(decode_as<messages::ContractDataEnd>("s2c_contract_data_end", 193).req_id,
              std::stoi(load_vector("s2c_contract_data_end").value("reqId")));
    EXPECT_EQ(decode_as<messages::ExecutionDataEnd>("s2c_execution_data_end", 193).req_id,
              std::stoi(load_vector("s2c_execution_data_end").value("reqId")));
}

TEST(Messages, AccountSummaryRows) {
    for (const char* name : {"s2c_account_summary", "s2c_account_summary_ledger"}) {
        SCOPED_TRACE(name);
        const Vector v = load_vector(name);
        auto a = decode_as<messages::AccountSummary>(name, 193);
        EXPECT_EQ(a.req_id, std::stoi(v.value("reqId")));
        EXPECT_EQ(a.row.account, v.value("account"));
        EXPECT_EQ(a.row.tag, v.value("tag"));
        EXPECT_EQ(a.row.value, v.value("value"));
        EXPECT_EQ(a.row.currency, v.value("currency"));
    }
}

TEST(Messages, PnlFieldsByVersion) {
    auto at_193 = decode_as<messages::PnlUpdate>("s2c_pnl_v193", 193);
    EXPECT_EQ(at_193.req_id, 9);
    EXPECT_EQ(at_193.pnl.daily_pnl, -12.5);
    EXPECT_EQ(at_193.pnl.unrealized_pnl, 250.75);
    EXPECT_EQ(at_193.pnl.realized_pnl, std::nullopt);  // DBL_MAX on the wire

    auto at_130 = decode_as<messages::PnlUpdate>("s2c_pnl_v130", 130);
    EXPECT_EQ(at_130.pnl.daily_pnl, -12.5);
    EXPECT_EQ(at_130.pnl.unrealized_pnl, 250.75);
    EXPECT_EQ(at_130.pnl.realized_pnl, std::nullopt);  // not in the layout below 135

    auto at_128 = messages::decode(128, "94\0" "9\0" "1.5\0"s);
    ASSERT_TRUE(at_128 && *at_128);
    const auto& p = std::get<messages::PnlUpdate>(**at_128).pnl;
    EXPECT_EQ(p.daily_pnl, 1.5);
    EXPECT_FALSE(p.unrealized_pnl.has_value());
}

TEST(Messages, SymbolSamplesWithAndWithoutDescriptions) {
    for (auto [name, version] :
         {std::pair{"s2c_symbol_samples_v193"s, 193}, {"s2c_symbol_samples_v175"s, 175}}) {
        SCOPED_TRACE(name);
        const Vector v = load_vector(name);
        auto s = decode_as<messages::SymbolSamples>(name, version);
        EXPECT_EQ(s.req_id, std::stoi(v.value("reqId")));
        ASSERT_EQ(s.descriptions.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            const std::string prefix = fmt::format("d[{}].", i);
            const auto& d = s.descriptions[i];
            EXPECT_EQ(d.contract.con_id, std::stoll(v.value(prefix + "conId")));
            EXPECT_EQ(d.contract.symbol, v.value(prefix + "symbol"));
            EXPECT_EQ(d.contract.sec_type, v.value(prefix + "secType"));
            EXPECT_EQ(d.contract.currency, v.value(prefix + "currency"));
            EXPECT_EQ(d.description, version >= 176 ? v.value(prefix + "description") : "");
        }
        EXPECT_EQ(s.descriptions[0].derivative_sec_types, (std::vector<std::string>{"CFD", "OPT"}));
    }
}

TEST(Messages, ContractDataAtBothLayouts) {
    for (auto [name, version] :
         {std::pair{"s2c_contract_data_v193"s, 193}, {"s2c_contract_data_v163"s, 163}}) {
        SCOPED_TRACE(name);
        const Vector v = load_vector(name);
        auto c = decode_as<messages::ContractData>(name, version);
        const auto& d = c.details;
        EXPECT_EQ(c.req_id, std::stoi(v.value("reqId")));
        EXPECT_EQ(d.contract.con_id, std::stoll(v.value("contract.conId")));
        EXPECT_EQ(d.contract.symbol, v.value("contract.symbol"));
        EXPECT_EQ(d.contract.sec_type, v.value("contract.secType"));
        EXPECT_EQ(d.contract.currency, v.value("contract.currency"));
        EXPECT_EQ(d.contract.multiplier, v.value("contract.multiplier"));
        EXPECT_EQ(d.contract.primary_exchange, v.value("contract.primaryExchange"));
        EXPECT_EQ(d.min_tick, num(v, "minTick"));
        EXPECT_EQ(d.long_name, v.value("longName"));
        EXPECT_EQ(d.trading_hours, v.value("tradingHours"));
        EXPECT_EQ(d.stock_type, v.value("stockType"));
        ASSERT_EQ(d.sec_ids.size(), 1u);
        EXPECT_EQ(d.sec_ids[0].second, v.value("secId[0].value"));
        EXPECT_EQ(d.trading_hours_entries(),
                  (std::vector<std::string>{"20240102:0400-20240102:2000",
                                            "20240103:0400-20240103:2000"}));
        if (version >= 164) {
            EXPECT_EQ(d.suggested_size_increment, 100.0);
        }
    }
}

TEST(Messages, ExecutionAndCommission) {
    const Vector v = load_vector("s2c_execution_data_v193");
    auto e = decode_as<Execution>("s2c_execution_data_v193", 193);
    EXPECT_EQ(e.req_id, -1);
    EXPECT_EQ(e.order_id, std::stoi(v.value("orderId")));
    EXPECT_EQ(e.exec_id, v.value("execId"));
    EXPECT_EQ(e.time, v.value("time"));
    EXPECT_EQ(e.side, v.value("side"));
    EXPECT_EQ(e.shares, num(v, "shares"));
    EXPECT_EQ(e.price, num(v, "price"));
    EXPECT_EQ(e.perm_id, std::stoll(v.value("permId")));
    EXPECT_EQ(e.last_liquidity, 2);

    const Vector cv = load_vector("s2c_commission_report");
    auto c = decode_as<CommissionReport>("s2c_commission_report", 193);
    EXPECT_EQ(c.exec_id, e.exec_id);
    EXPECT_EQ(c.commission, 1.0);
    EXPECT_EQ(c.currency, cv.value("currency"));
    EXPECT_EQ(c.realized_pnl, std::nullopt);
    EXPECT_EQ(c.yield, std::nullopt);
    EXPECT_EQ(c.yield_redemption_date, std::nullopt);
}

// A cancelled, partly filled COMPLETED_ORDER at server version `s`, with a delta-neutral
// order type and an algo so that a miscounted field in between shows in what follows.
std::vector<std::string> completed_order_fields(int s) {
    std::vector<std::string> f = {
        "101",
        "265598", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "AAPL", "NMS",  // contract
        "BUY", "100", "LMT", "190.0", "0.0", "DAY", "", "DU1234567", "O", "0", "corvane-7",
        "123456789", "0", "0", "0", "",  // permId, outsideRth, hidden, discretionaryAmt, goodAfterTime
        "", "", "",                      // faGroup, faMethod, faPercentage
    };
    auto add = [&f](std::initializer_list<const char*> more) { f.insert(f.end(), more.begin(), more.end()); };
    if (s < 177) add({""});  // faProfile
    add({""});               // modelCode
    add({"", "", "", "", "0", "", "-1", "", "", "", "", "", "2147483647", "0", "0", "", "3", "0"});
    add({"", "0", "LMT", "", "0", "0", "0", "", "0", "0"});  // volatility .. referencePriceType
    add({"", "", "", "0", "0", "0", "", "", "", ""});        // trail, combo legs, scale, hedgeType
    add({"", "IB", "0", "0", "Adaptive", "1", "adaptivePriority", "Normal", "0", "Cancelled", "0", "0"});
    add({"0", "1.7976931348623157E308", "1.7976931348623157E308", "0", "1", "0"});  // conditions .. OMS
    add({"", "40", "0", "0", "", "0", "0", "0", "20270103 14:31:02 US/Eastern", "Cancelled by Trader"});
    if (s >= 170) add({"", "", "", "", ""});  // peg best / peg mid
    if (s >= 183) add({""});
    if (s >= 184) add({"0"});
    return f;
}

std::string payload_of(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& field : fields) out += field + '\0';
    return out;
}

TEST(Messages, CompletedOrderAtItsOldestAndNewestLayouts) {
    for (const int s : {150, 193}) {
        SCOPED_TRACE(s);
        auto fields = completed_order_fields(s);
        auto decoded = messages::decode(s, payload_of(fields));
        ASSERT_TRUE(decoded && *decoded) << (decoded ? "unknown" : decoded.error().message());
        const auto* co = std::get_if<messages::CompletedOrder>(&**decoded);
        ASSERT_NE(co, nullptr);
        EXPECT_EQ(co->contract.symbol, "AAPL");
        EXPECT_EQ(co->order.account, "DU1234567");
        EXPECT_EQ(co->order.order_ref, "corvane-7");
        EXPECT_EQ(co->order.perm_id, 123456789);
        EXPECT_EQ(co->order.action, "BUY");
        EXPECT_EQ(co->order.total_quantity, 100);
        EXPECT_EQ(co->order.lmt_price, 190.0);
        EXPECT_EQ(co->order.algo_strategy, "Adaptive");
        EXPECT_EQ(co->status, "Cancelled");
        EXPECT_EQ(co->filled_quantity, 40);
        EXPECT_EQ(co->completed_time, "20270103 14:31:02 US/Eastern");
        EXPECT_EQ(co->completed_status, "Cancelled by Trader");
        fields.pop_back();
        EXPECT_FALSE(messages::decode(s, payload_of(fields)).has_value()) << "a frame short of its last field";
    }
    auto end = messages::decode(193, "102\0"s);
    ASSERT_TRUE(end && *end);
    EXPECT_TRUE(std::holds_alternative<messages::CompletedOrdersEnd>(**end));
}

// The stream decoder against a fresh decode of the same bytes: the same refusal (and text), or
// the same message.
void expect_same_as_fresh(messages::Decoder& decoder, const std::string& payload) {
    auto fresh = messages::decode(decoder.server_version(), payload);
    auto kept = decoder.decode(payload);
    ASSERT_EQ(kept.has_value(), fresh.has_value());
    if (!fresh) {
        EXPECT_EQ(kept.error().message(), fresh.error().message());
        return;
    }
    ASSERT_EQ(*kept != nullptr, fresh->has_value());
    if (*kept) {
        EXPECT_TRUE(**kept == **fresh) << "message index " << (*kept)->index();
    }
}

// The stream decoder fills the record it kept from the last message of a type: whatever came
// before (a richer message of the type, another layout, a frame refused halfway through), each
// message must come out exactly as a fresh decode makes it.
TEST(Messages, StreamDecoderGivesWhatAFreshDecodeGives) {
    std::vector<std::string> payloads;
    std::vector<int> versions;
    for (const auto& [name, version] : kServerVectors) {
        payloads.push_back(load_vector(name).payload());
        versions.push_back(version);
    }
    for (const int s : {150, 193}) {
        payloads.push_back(payload_of(completed_order_fields(s)));
        versions.push_back(s);
    }
    std::ranges::sort(versions);
    versions.erase(std::ranges::unique(versions).begin(), versions.end());
    for (const int version : versions) {
        SCOPED_TRACE(version);
        messages::Decoder decoder(version);
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& payload : payloads) {
                SCOPED_TRACE(payload.substr(0, payload.find('\0')));
                expect_same_as_fresh(decoder, payload);
                expect_same_as_fresh(decoder, payload.substr(0, payload.size() / 2));
                expect_same_as_fresh(decoder, payload);
            }
            std::ranges::reverse(payloads);
        }
    }
}

TEST(Messages, UnknownIdsAreSkippedAndBadIdsRejected) {
    // 45: a generic tick, which this client does not read (price and size ticks it does).
    for (const auto& payload : {"45\0" "6\0" "1\0" "4\0"s, "14\0" "1\0"s, "999\0"s, "100\0" "1\0"s}) {
        auto d = messages::decode(193, payload);
        ASSERT_TRUE(d.has_value());
        EXPECT_FALSE(d->has_value());
    }
    EXPECT_FALSE(messages::decode(193, ""s).has_value());
    EXPECT_FALSE(messages::decode(193, "abc\0"s).has_value());
    auto empty_id = messages::decode(193, "\0"s);  // id 0: nothing this client knows
    ASSERT_TRUE(empty_id.has_value());
    EXPECT_FALSE(empty_id->has_value());
}

TEST(Messages, ServerHello) {
    auto hello = messages::decode_server_hello("193\0" "20240102 10:00:00 EST\0"s);
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(hello->server_version, 193);
    EXPECT_EQ(hello->connection_time, "20240102 10:00:00 EST");
    EXPECT_FALSE(messages::decode_server_hello("x\0"s).has_value());
    EXPECT_FALSE(messages::decode_server_hello(""s).has_value());
}

TEST(Messages, NegotiateServerVersion) {
    struct Case {
        std::string payload;
        std::optional<int> accepted;
        std::string error;
    };
    const Case cases[] = {
        {"100\0t\0"s, 100, ""},
        {"193\0t\0"s, 193, ""},
        {"99\0t\0"s, std::nullopt, "unsupported server version 99 (this client speaks 100..193)"},
        {"194\0t\0"s, std::nullopt, "unsupported server version 194 (this client speaks 100..193)"},
        {"abc\0"s, std::nullopt, "malformed handshake reply from TWS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        auto hello = messages::negotiate_server_version(c.payload, 100, 193);
        if (c.accepted) {
            ASSERT_TRUE(hello.has_value()) << hello.error().message();
            EXPECT_EQ(hello->server_version, *c.accepted);
        } else {
            ASSERT_FALSE(hello.has_value());
            EXPECT_EQ(hello.error().message(), c.error);
        }
    }
}

}  // namespace
}  // namespace corvane::tws
