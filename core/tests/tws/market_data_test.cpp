// Market data on the wire: the requests against the bytes the public Node client sends, the tick
// messages at the versions whose gates they cross, and a market data line's routing: ticks by
// request id, TWS's warnings as items, the errors that stop a line, and its cancel.

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_tws.h"
#include "tws/client.h"
#include "tws/messages.h"
#include "tws/requests.h"
#include "vectors.h"

namespace corvane::tws {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::FakeTws;
using testing::load_vector;
using testing::split_fields;
using testing::Vector;

const std::string kDir = std::string(CORVANE_SOURCE_DIR) + "/core/tests/tws/vectors/market-data";

Vector md_vector(const std::string& name) { return load_vector(name, kDir); }

Contract aapl() {
    Contract c = Contract::us_stock("AAPL");
    c.con_id = 265598;
    return c;
}

TEST(MarketDataRequests, BytesEqualThePeersAtEveryVersionBand) {
    struct Case {
        int version;
        const char* vector;
    };
    // regulatorySnapshot joins the request at 114; 176 is the interop peer's other version.
    for (const Case c : {Case{193, "c2s_req_mkt_data_v193"}, {176, "c2s_req_mkt_data_v193"},
                         {114, "c2s_req_mkt_data_v193"}, {113, "c2s_req_mkt_data_v113"},
                         {100, "c2s_req_mkt_data_v113"}}) {
        SCOPED_TRACE(c.version);
        auto payload = requests::req_mkt_data(c.version, 7, aapl(), {});
        ASSERT_TRUE(payload) << payload.error().message();
        EXPECT_EQ(frame(*payload), md_vector(c.vector).bytes);
    }
    EXPECT_EQ(frame(*requests::cancel_mkt_data(7)), md_vector("c2s_cancel_mkt_data").bytes);
    EXPECT_EQ(frame(*requests::req_market_data_type(MarketDataType::DelayedFrozen)),
              md_vector("c2s_req_market_data_type").bytes);
}

TEST(MarketDataRequests, OptionsAndRefusals) {
    requests::MarketDataRequest options{.generic_ticks = "233,236", .snapshot = true, .regulatory_snapshot = true};
    Contract option = aapl();
    option.strike = 150;
    auto fields = split_fields(*requests::req_mkt_data(193, 9, option, options));
    ASSERT_EQ(fields.size(), 20u);
    EXPECT_EQ(fields[7], "150.0");
    EXPECT_EQ((std::vector<std::string>(fields.begin() + 15, fields.end())),
              (std::vector<std::string>{"0", "233,236", "1", "1", ""}));
    // No contract id: an empty field, as for the strike of a stock.
    EXPECT_EQ(split_fields(*requests::req_mkt_data(193, 9, Contract::us_stock("AAPL"), {}))[3], "");

    Contract combo = aapl();
    combo.sec_type = "BAG";
    EXPECT_FALSE(requests::req_mkt_data(193, 9, combo, {}));
    Contract bad = aapl();
    bad.symbol = "A\x01PL";
    EXPECT_FALSE(requests::req_mkt_data(193, 9, bad, {}));
}

template <class T>
T decode_as(const Vector& v, int version) {
    auto decoded = messages::decode(version, v.payload());
    EXPECT_TRUE(decoded && *decoded) << (decoded ? "unknown message" : decoded.error().message());
    if (!decoded || !*decoded || !std::holds_alternative<T>(**decoded)) {
        ADD_FAILURE() << "not the expected message";
        return T{};
    }
    return std::get<T>(**decoded);
}

int num(const Vector& v, const std::string& field) { return std::stoi(v.value(field)); }

TEST(MarketDataMessages, VectorsDecodeToTheirFieldsAtTheirVersions) {
    const Vector bid = md_vector("s2c_tick_price_v193");
    EXPECT_EQ(decode_as<TickPrice>(bid, 193),
              (TickPrice{7, tick_types::kBid, 191.42, 100.0, {true, true, false}}));
    const Vector delayed_ask = md_vector("s2c_tick_price_v108");
    EXPECT_EQ(decode_as<TickPrice>(delayed_ask, 108),
              (TickPrice{7, tick_types::kDelayedAsk, 191.45, 200.0, {true, false, false}}));

    for (const auto& [name, version] : {std::pair{"s2c_tick_size_v193"s, 193}, {"s2c_tick_size_v150"s, 150}}) {
        const Vector v = md_vector(name);
        EXPECT_EQ(decode_as<TickSize>(v, version),
                  (TickSize{num(v, "reqId"), num(v, "tickType"), std::stod(v.value("size"))}))
            << name;
    }
    for (const auto& [name, version] : {std::pair{"s2c_tick_string_v193"s, 193}, {"s2c_tick_string_v150"s, 150}}) {
        const Vector v = md_vector(name);
        EXPECT_EQ(decode_as<TickString>(v, version), (TickString{7, num(v, "tickType"), "1704207600"})) << name;
    }
    EXPECT_EQ(decode_as<TickRequestParams>(md_vector("s2c_tick_req_params_v193"), 193),
              (TickRequestParams{7, 0.01, "9c0001", 3}));
    EXPECT_EQ(decode_as<TickRequestParams>(md_vector("s2c_tick_req_params_v114"), 114),
              (TickRequestParams{7, 0.05, "SMART", 0}));
    EXPECT_EQ(decode_as<MarketDataTypeReport>(md_vector("s2c_market_data_type_v193"), 193),
              (MarketDataTypeReport{7, 1}));
    EXPECT_EQ(decode_as<MarketDataTypeReport>(md_vector("s2c_market_data_type_v150"), 150),
              (MarketDataTypeReport{7, 3}));
}

// Each decoder reads its layout to the last field and ignores anything after it.
TEST(MarketDataMessages, EveryVectorNeedsItsLastField) {
    for (const auto& [name, version] :
         {std::pair{"s2c_tick_price_v193"s, 193}, {"s2c_tick_price_v108"s, 108}, {"s2c_tick_size_v193"s, 193},
          {"s2c_tick_string_v193"s, 193}, {"s2c_tick_req_params_v193"s, 193}, {"s2c_market_data_type_v193"s, 193}}) {
        SCOPED_TRACE(name);
        const std::string payload = md_vector(name).payload();
        auto extra = messages::decode(version, payload + "surplus\0"s);
        ASSERT_TRUE(extra && *extra);
        const std::string shorter = payload.substr(0, payload.rfind('\0', payload.size() - 2) + 1);
        EXPECT_FALSE(messages::decode(version, shorter).has_value());
    }
}

// The attribute mask means what the server version defines, and the message's own version
// decides whether a size and a mask follow the price at all.
TEST(MarketDataMessages, TickPriceGates) {
    struct Case {
        int server_version;
        std::string tail;  // after "1", version, reqId, tickType, price
        int version;
        std::optional<double> size;
        TickAttributes attributes;
    };
    const Case cases[] = {
        {108, "100\0" "1\0"s, 6, 100.0, {true, false, false}},
        {108, "100\0" "3\0"s, 6, 100.0, {false, false, false}},  // before 109 only a plain 1 counts
        {109, "100\0" "3\0"s, 6, 100.0, {true, true, false}},
        {131, "100\0" "7\0"s, 6, 100.0, {true, true, false}},   // preOpen from 132
        {132, "100\0" "7\0"s, 6, 100.0, {true, true, true}},
        {193, "100\0" "4\0"s, 6, 100.0, {false, false, true}},
        {193, "100\0"s, 2, 100.0, {}},                         // version 2: size, no mask
        {193, ""s, 1, std::nullopt, {}},                       // version 1: the price alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server_version);
        const std::string payload = "1\0"s + std::to_string(c.version) + "\0" "7\0" "1\0" "191.42\0"s + c.tail;
        auto decoded = messages::decode(c.server_version, payload);
        ASSERT_TRUE(decoded && *decoded) << c.tail;
        const auto& t = std::get<TickPrice>(**decoded);
        EXPECT_EQ(t.size, c.size);
        EXPECT_EQ(t.attributes, c.attributes);
    }
}

TEST(MarketDataMessages, WhichErrorsStopALine) {
    struct Case {
        int code;
        bool ends;
    };
    for (const Case c : {Case{200, true}, {354, true}, {10089, true}, {10168, true}, {101, true}, {322, true},
                         {10090, false}, {10091, false}, {10167, false}, {10197, false}, {2104, false}}) {
        EXPECT_EQ(ends_market_data(ErrorMessage{7, c.code, "x", ""}), c.ends) << c.code;
    }
}

// ---- a line on a connected client ---------------------------------------------------------

class MarketDataLine : public ::testing::Test {
protected:
    void SetUp() override {
        auto pending = std::async(std::launch::async, [this] {
            return Client::connect("127.0.0.1", server.port(), 2001);
        });
        server.complete_handshake(193);
        auto connected = pending.get();
        ASSERT_TRUE(connected) << connected.error().message();
        client = std::move(*connected);
    }

    // Opens a line for AAPL and returns it with the request id TWS saw.
    std::pair<Subscription<MarketDataItem>, std::string> open_line() {
        auto line = client->req_mkt_data(aapl());
        EXPECT_TRUE(line) << line.error().message();
        const auto request = server.read_frame();
        EXPECT_EQ(request.at(0), "1");
        EXPECT_EQ(request.at(3), "265598");
        return {std::move(*line), request.at(2)};
    }

    template <class T>
    T next(Subscription<MarketDataItem>& line) {
        auto item = line.next_for(5s);
        EXPECT_TRUE(item) << "no item";
        if (!item || !std::holds_alternative<T>(*item)) {
            ADD_FAILURE() << "unexpected item";
            return T{};
        }
        return std::get<T>(*item);
    }

    FakeTws server;
    std::unique_ptr<Client> client;
};

TEST_F(MarketDataLine, TicksAndWarningsArriveByRequestIdUntilCancelled) {
    auto [line, id] = open_line();
    server.send({"58", "1", id, "3"});
    server.send({"4", "2", id, "10167", "Requested market data is not subscribed. Displaying delayed market data.", ""});
    server.send({"1", "6", "999", "1", "1.5", "1", "1"});  // another request's tick
    server.send({"1", "6", id, "66", "191.42", "100", "0"});
    server.send({"4", "2", id, "10197", "No market data during competing live session", ""});
    server.send({"46", "6", id, "88", "1704207600"});

    EXPECT_EQ(next<MarketDataTypeReport>(line).type, 3);
    EXPECT_EQ(next<ErrorMessage>(line).code, 10167);
    EXPECT_EQ(next<TickPrice>(line).price, 191.42);
    EXPECT_EQ(next<ErrorMessage>(line).code, 10197);
    EXPECT_EQ(next<TickString>(line).value, "1704207600");
    EXPECT_FALSE(line.ended());

    line.cancel();
    EXPECT_EQ(server.read_frame(), (std::vector<std::string>{"2", "1", id}));
}

TEST_F(MarketDataLine, AnErrorThatStopsTheLineEndsItAndNothingIsCancelled) {
    auto [line, id] = open_line();
    server.send({"4", "2", id, "354", "Requested market data is not subscribed.", ""});
    EXPECT_EQ(next<ErrorMessage>(line).code, 354);
    EXPECT_EQ(line.next_for(5s).error(), NextError::Ended);
    EXPECT_EQ(line.end_reason(), EndReason::Error);
    line.cancel();
    // The next thing TWS hears is the next request, not a cancel of a line it already stopped.
    ASSERT_TRUE(client->req_market_data_type(MarketDataType::Live));
    EXPECT_EQ(server.read_frame(), (std::vector<std::string>{"59", "1", "1"}));
}

}  // namespace
}  // namespace corvane::tws
