// Conversions of TWS data into the core records: accounts, orders, status words (full Unicode
// upper case), security types, numbers, symbol hits, instruments, positions, connect hints.

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ibkr/completed_orders.h"
#include "ibkr/ibkr.h"
#include "ibkr/snapshots.h"
#include "ibkr/types.h"
#include "ibkr/unicode_upper.h"

namespace corvane::ibkr::types {
namespace {

TEST(AccountFromIbkr, PaperExactlyForTheDuPrefix) {
    struct Case {
        const char* code;
        bool paper;
    };
    const Case cases[] = {{"DU123", true}, {"DU", true},     {"du123", false},
                          {"U1234567", false}, {"XDU1", false}, {"", false}};
    for (const auto& c : cases) {
        const Account a = account_from_ibkr(c.code);
        EXPECT_EQ(a.id, c.code);
        EXPECT_EQ(a.accountCode, std::optional<std::string>(c.code));
        EXPECT_EQ(a.currency, std::optional<std::string>("USD"));
        EXPECT_EQ(a.paperMoney, std::optional<bool>(c.paper)) << c.code;
        EXPECT_FALSE(a.cashType);
        EXPECT_FALSE(a.tradeAssetTypes);
    }
}

TEST(NormalizeOrderStatus, KnownWordsAndFullUpperCase) {
    struct Case {
        const char* tws;
        const char* expected;
    };
    const Case cases[] = {
        {"ApiPending", "PENDING"},
        {"PendingSubmit", "PENDING"},
        {"PreSubmitted", "PENDING"},
        {"Submitted", "WORKING"},
        {"Filled", "FILLED"},
        {"Cancelled", "CANCELLED"},
        {"ApiCancelled", "CANCELLED"},
        {"Inactive", "REJECTED"},
        // exact comparisons: other spellings are only upper-cased
        {"submitted", "SUBMITTED"},
        {"FILLED", "FILLED"},
        {"Filled ", "FILLED "},
        {"PendingCancel", "PENDINGCANCEL"},
        {"", ""},
        {"a1_b-c", "A1_B-C"},
        // Latin-1 and Latin Extended-A, with the special casings
        {"stra\u00dfe", "STRASSE"},
        {"\u00e9t\u00e9 \u00ff \u00b5", "\u00c9T\u00c9 \u0178 \u039c"},
        {"\u0149", "\u02bcN"},
        {"\u0131\u017f\u0101\u0153", "IS\u0100\u0152"},
        {"\u01c5\u01c6", "\u01c4\u01c4"},
        {"\ufb03", "FFI"},
        // Greek, final sigma and a three-code-point mapping
        {"\u03b1\u03b2\u03b3\u03c2", "\u0391\u0392\u0393\u03a3"},
        {"\u0390", "\u0399\u0308\u0301"},
        {"\u1fb3", "\u0391\u0399"},
        // Cyrillic
        {"\u043f\u0440\u0438\u0432\u0435\u0442 \u0451\u0459", "\u041f\u0420\u0418\u0412\u0415\u0422 \u0401\u0409"},
        // outside the BMP (Deseret), and text without case
        {"\U00010428", "\U00010400"},
        {"\u65e5\u672c 123", "\u65e5\u672c 123"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_order_status(c.tws), c.expected) << c.tws;
}

TEST(UpperCase, InvalidUtf8BecomesReplacementCharacters) {
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"a\xff" "b", "A" + fffd + "B"},
        {"\xc3", fffd},                                // truncated at the end
        {"\xc3(", fffd + "("},                         // continuation missing
        {"\xc0\xaf", fffd + fffd},                     // overlong
        {"\xed\xa0\x80", fffd + fffd + fffd},          // surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"\xe2\x82", fffd},                            // truncated three-byte form
        {"\x80\xc3\xa9", fffd + "\xc3\x89"},           // stray continuation, then e acute
    };
    for (const auto& c : cases) EXPECT_EQ(to_upper_full(c.input), c.expected);
}

// Strict UTF-8 check, written independently of the decoder under test.
bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        char32_t cp;
        if (c < 0x80) { n = 1; cp = c; }
        else if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
        else return false;
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

TEST(UpperCase, EveryCasedCodePointMapsToStableValidText) {
    // All case mappings live in the first two planes; the rest is sampled.
    for (char32_t cp = 0; cp <= 0x10FFFF; cp += cp < 0x20000 ? 1 : 97) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string upper = to_upper_full(utf8(cp));
        if (!valid_utf8(upper) || to_upper_full(upper) != upper)
            FAIL() << "U+" << std::hex << static_cast<unsigned>(cp);
    }
}

TEST(UpperCase, AnyTwoBytesGiveValidText) {
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b) {
            const std::string in{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_TRUE(valid_utf8(to_upper_full(in))) << a << ' ' << b;
        }
}

tws::OpenOrder open_order(int id, std::string type, std::string tif) {
    tws::OpenOrder d;
    d.order_id = id;
    d.contract.symbol = "AAPL";
    d.order.account = "DU111";
    d.order.action = "BUY";
    d.order.total_quantity = 10;
    d.order.order_type = std::move(type);
    d.order.tif = std::move(tif);
    d.state.status = "PreSubmitted";
    return d;
}

TEST(OrderFromIbkr, FieldsWithoutStatus) {
    auto d = open_order(42, "LMT", "GTC");
    d.order.lmt_price = 150.25;
    const Order o = order_from_ibkr(d, nullptr);
    Order expected;
    expected.account = "DU111";
    expected.orderId = "42";
    expected.orderChainId = "42";
    expected.type = "LIMIT";
    expected.instrument = "AAPL";
    expected.status = "PENDING";
    expected.side = "BUY";
    expected.tif = "GTC";
    expected.timeInForce = "GTC";
    expected.quantity = 10;
    expected.limitPrice = 150.25;
    EXPECT_EQ(o, expected);
}

TEST(OrderFromIbkr, TypeTifAndSideMapping) {
    struct Case {
        const char* type;
        const char* tif;
        const char* action;
        const char* want_type;
        const char* want_tif;
        const char* want_side;
    };
    const Case cases[] = {
        {"MKT", "DAY", "BUY", "MARKET", "DAY", "BUY"},
        {"LMT", "IOC", "SELL", "LIMIT", "IOC", "SELL"},
        {"STP", "GTD", "SSHORT", "STOP", "GTD", "SELL"},
        {"STP LMT", "FOK", "SLONG", "STOP_LIMIT", "DAY", "SELL"},
        {"TRAIL", "OPG", "buy", "TRAIL", "DAY", "SELL"},
        {"mkt", "DTC", "BUY", "mkt", "DAY", "BUY"},
        {"", "AUC", "BUY", "", "DAY", "BUY"},
        {"LMT", "gtc", "BUY", "LIMIT", "DAY", "BUY"},
    };
    for (const auto& c : cases) {
        auto d = open_order(1, c.type, c.tif);
        d.order.action = c.action;
        const Order o = order_from_ibkr(d, nullptr);
        EXPECT_EQ(o.type, std::optional<std::string>(c.want_type)) << c.type;
        EXPECT_EQ(o.tif, std::optional<std::string>(c.want_tif)) << c.tif;
        EXPECT_EQ(o.timeInForce, o.tif);
        EXPECT_EQ(o.side, std::optional<std::string>(c.want_side)) << c.action;
    }
}

TEST(OrderFromIbkr, StopPriceComesFromTheAuxPriceOfStopOrders) {
    const struct {
        const char* type;
        std::optional<double> stop;
    } cases[] = {{"STP", 605.0}, {"STP LMT", 605.0}, {"LMT", std::nullopt}, {"TRAIL", std::nullopt}};
    for (const auto& c : cases) {
        auto d = open_order(3, c.type, "DAY");
        d.order.aux_price = 605.0;
        EXPECT_EQ(order_from_ibkr(d, nullptr).stopPrice, c.stop) << c.type;
    }
}

TEST(OrderFromIbkr, StatusGivesStatusTextAndFills) {
    auto d = open_order(7, "MKT", "DAY");
    tws::OrderStatus s;
    s.order_id = 7;
    s.status = "Filled";
    s.filled = 10;
    s.remaining = 0;
    s.avg_fill_price = 0;  // not a price: left out
    Order o = order_from_ibkr(d, &s);
    EXPECT_EQ(o.status, std::optional<std::string>("FILLED"));
    EXPECT_FALSE(o.averagePrice);
    EXPECT_EQ(o.filledQuantity, std::optional<double>(10));
    EXPECT_EQ(o.remainingQuantity, std::optional<double>(0));
    EXPECT_FALSE(o.limitPrice);

    s.avg_fill_price = 189.5;
    s.status = "PendingCancel";
    o = order_from_ibkr(d, &s);
    EXPECT_EQ(o.status, std::optional<std::string>("PENDINGCANCEL"));
    EXPECT_EQ(o.averagePrice, std::optional<double>(189.5));

    // Without a status the order state's word counts and no fill fields appear.
    o = order_from_ibkr(d, nullptr);
    EXPECT_EQ(o.status, std::optional<std::string>("PENDING"));
    EXPECT_FALSE(o.filledQuantity);
    EXPECT_FALSE(o.remainingQuantity);
    EXPECT_FALSE(o.averagePrice);
    EXPECT_FALSE(o.legs);
}

TEST(SecurityTypeText, TableAndEscapedOtherCodes) {
    struct Case {
        const char* code;
        const char* text;
    };
    const Case cases[] = {
        {"STK", "Stock"},
        {"OPT", "Option"},
        {"FUT", "Future"},
        {"IND", "Index"},
        {"FOP", "FuturesOption"},
        {"CASH", "ForexPair"},
        {"BAG", "Spread"},
        {"WAR", "Warrant"},
        {"BOND", "Bond"},
        {"CMDTY", "Commodity"},
        {"NEWS", "News"},
        {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"},
        {"CFD", "CFD"},
        {"IOPT", "Other(\"IOPT\")"},
        {"stk", "Other(\"stk\")"},
        {"", "Other(\"\")"},
        {"A\"B\\", "Other(\"A\\\"B\\\\\")"},
        {"X\nY\t", "Other(\"X\\nY\\t\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(security_type_text(c.code), c.text) << c.code;
}

TEST(ParseNumber, WholeTextFiniteNumbersOnly) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"12.5", 12.5},   {"-3", -3.0},     {"+3", 3.0},      {"1e5", 1e5},
        {"1E-2", 0.01},   {".5", 0.5},      {"5.", 5.0},      {"0", 0.0},
        {"-0.0", -0.0},   {"125430.55", 125430.55},           {"1.7976931348623157E308", 1.7976931348623157e308},
        {"", {}},         {" 1", {}},       {"1 ", {}},       {"1,5", {}},
        {"abc", {}},      {"INDIVIDUAL", {}}, {"+-1", {}},    {"++1", {}},
        {"-+1", {}},      {"+", {}},        {"-", {}},        {"1e", {}},
        {"e5", {}},       {"0x10", {}},     {"1.2.3", {}},    {"inf", {}},
        {"-infinity", {}}, {"NaN", {}},     {"nan(1)", {}},   {"1e400", {}},
    };
    for (const auto& c : cases) {
        const auto got = parse_number(c.text);
        EXPECT_EQ(got, c.value) << '"' << c.text << '"';
        if (got && c.value) {
            EXPECT_EQ(std::signbit(*got), std::signbit(*c.value)) << c.text;
        }
    }
}

TEST(SymbolSuggestFromIbkr, IdNameDescriptionType) {
    tws::ContractDescription hit;
    hit.contract.con_id = 265598;
    hit.contract.symbol = "AAPL";
    hit.contract.sec_type = "STK";
    hit.description = "APPLE INC";
    SymbolSuggest s = symbol_suggest_from_ibkr(hit);
    EXPECT_EQ(s, (SymbolSuggest{"265598", "AAPL", "APPLE INC", "Stock"}));

    hit.description.clear();
    hit.contract.sec_type = "IOPT";
    s = symbol_suggest_from_ibkr(hit);
    EXPECT_EQ(s, (SymbolSuggest{"265598", "AAPL", std::nullopt, "Other(\"IOPT\")"}));
}

TEST(InstrumentFromIbkr, OptionalFieldsOnlyWhenUsable) {
    tws::ContractDetails d;
    d.contract.con_id = 265598;
    d.contract.symbol = "AAPL";
    d.contract.sec_type = "STK";
    d.contract.currency = "USD";
    d.long_name = "APPLE INC";
    d.min_tick = 0.01;
    d.contract.multiplier = "100";
    d.trading_hours = "20240102:0400-20240102:2000;20240103:CLOSED";
    Instrument i = instrument_from_ibkr(d);
    Instrument expected;
    expected.id = "265598";
    expected.symbol = "AAPL";
    expected.description = "APPLE INC";
    expected.type = "Stock";
    expected.currency = "USD";
    expected.priceIncrement = 0.01;
    expected.multiplier = 100;
    expected.tradingHours = "20240102:0400-20240102:2000; 20240103:CLOSED";
    EXPECT_EQ(i, expected);

    struct Case {
        double min_tick;
        const char* multiplier;
        const char* hours;
        std::optional<double> want_tick;
        std::optional<double> want_multiplier;
        std::optional<std::string> want_hours;
    };
    const Case cases[] = {
        {0, "", "", {}, {}, {}},
        {-1, "abc", ";", {}, {}, {}},
        {0.5, "0.1", "A", 0.5, 0.1, "A"},
        {0.25, " 100", "A;;B;", 0.25, {}, "A; B"},
    };
    for (const auto& c : cases) {
        d.min_tick = c.min_tick;
        d.contract.multiplier = c.multiplier;
        d.trading_hours = c.hours;
        i = instrument_from_ibkr(d);
        EXPECT_EQ(i.priceIncrement, c.want_tick) << c.min_tick;
        EXPECT_EQ(i.multiplier, c.want_multiplier) << c.multiplier;
        EXPECT_EQ(i.tradingHours, c.want_hours) << c.hours;
    }

    // An empty long name is still a present description; the currency is kept as sent.
    d.long_name.clear();
    d.contract.currency.clear();
    i = instrument_from_ibkr(d);
    EXPECT_EQ(i.description, std::optional<std::string>(""));
    EXPECT_EQ(i.currency, std::optional<std::string>(""));
    EXPECT_FALSE(i.subtype || i.currencyPrecision || i.precision || i.pipsSize ||
                 i.quantityIncrement || i.quantityPrecision || i.lotSize || i.open ||
                 i.additionalFields);
}

TEST(PositionFromIbkr, ShortPositionCostIsPositive) {
    tws::PositionRow row;
    row.account = "DU111";
    row.contract.con_id = 265598;
    row.contract.symbol = "AAPL";
    row.contract.currency = "EUR";
    row.position = -5;
    row.avg_cost = 10;
    const Position p = position_from_ibkr(row);
    Position expected;
    expected.uid = "DU111-265598";
    expected.accountId = "DU111";
    expected.positionKey = PositionKey{"265598", "AAPL"};
    expected.quantity = -5;
    expected.cost = 50;
    expected.costBasis = 10;
    expected.symbol = "AAPL";
    expected.currency = "EUR";
    EXPECT_EQ(p, expected);
    row.contract.currency.clear();
    EXPECT_FALSE(position_from_ibkr(row).currency);
}

TEST(ConnectFailureHint, FirstMatchingTestWins) {
    const std::string refused = " \u2014 is TWS/Gateway running and accepting API connections?";
    const std::string rejected =
        " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
        "failed). Check that TWS is running and API connections are enabled.";
    struct Case {
        const char* error;
        std::string hint;
    };
    const Case cases[] = {
        {"Connection refused", refused},
        {"No connection could be made", refused},
        {"failed to fill whole buffer", rejected},
        {"connection reset by peer", rejected},
        {"connection reset; Connection refused", rejected},
        // TWS refused the client id but left the socket open: the handshake timed out.
        {"TWS error 326 (id -1): Unable to connect as the client id is already in use.; TWS did "
         "not send the managed accounts and next order id within 10000 ms (timed out)",
         rejected},
        {"connection refused", ""},
        {"Connection reset", ""},
        {"timed out", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(connect_failure_hint(c.error), c.hint) << c.error;
}

TEST(OrderFromCompleted, StatusReasonReferenceAndNoBrokerId) {
    struct Case {
        const char* status;
        const char* why;
        const char* want;
    };
    const Case cases[] = {{"Cancelled", "Cancelled by Trader", "CANCELLED"},
                          {"ApiCancelled", "", "CANCELLED"},
                          {"Inactive", "Order rejected - reason:margin", "REJECTED"},
                          {"Filled", "Filled", "FILLED"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        tws::messages::CompletedOrder co;
        co.contract.symbol = "AAPL";
        co.order.account = "DU1";
        co.order.action = "SELL";
        co.order.total_quantity = 10;
        co.order.order_ref = "ref-1";
        co.status = c.status;
        co.filled_quantity = 4;
        co.completed_status = c.why;
        co.completed_time = "20270103 14:31:02 UTC";
        const Order o = order_from_completed(co);
        EXPECT_EQ(o.status, c.want);
        EXPECT_EQ(o.statusReason, *c.why ? std::optional<std::string>(c.why) : std::nullopt);
        EXPECT_EQ(o.clientOrderId, "ref-1");
        EXPECT_FALSE(o.orderId) << "TWS names no order id: matching by id would be a guess";
        EXPECT_EQ(o.account, "DU1");
        EXPECT_EQ(o.instrument, "AAPL");
        EXPECT_EQ(o.side, "SELL");
        EXPECT_EQ(o.quantity, 10);
        EXPECT_EQ(o.filledQuantity, 4);
        EXPECT_EQ(o.modifiedTime, 1'798'986'662'000);
    }
}

}  // namespace
}  // namespace corvane::ibkr::types
