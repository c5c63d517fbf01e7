// The On-Demand reader of QUOTE and TRADE parts: it gives exactly the DOM reader's message for
// the parts it reads, and gives nothing (so the DOM reader decides) for everything unusual.
// Debug output stays off in this program: with it on, the fast reader always steps aside.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dxtrade/price_reader.h"
#include "dxtrade/wire.h"

namespace corvane::dxtrade::types {
namespace {

const std::vector<PriceQuote>* quotes_of(const DxTradeMessage& m) {
    if (auto* q = std::get_if<messages::Quotes>(&m)) return &q->quotes;
    if (auto* t = std::get_if<messages::Trades>(&m)) return &t->quotes;
    return nullptr;
}

DxTradeMessage dom_message(const std::string& part) {
    simdjson::dom::parser parser;
    const util::JsonDocument document(parser, part);
    auto envelope = parse_envelope(document);
    if (!envelope) return messages::Unhandled{"(no envelope)", {}};
    return into_message(*envelope);
}

TEST(PriceReader, ReadsWhatTheDomReaderReadsTheSame) {
    const std::string parts[] = {
        R"({"type":"QUOTE","accountId":null,"body":[{"symbol":"A","bid":1.5,"ask":2,"markPrice":1.75,"date":1797345000000}]})",
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":1},{"bid":2},{"symbol":"B","date":-5}]})",  // no symbol: dropped
        R"({"type":"QUOTE","accountId":{"k":[1,"x",true,null]},"body":[]})",
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":1,"bid":null,"symbol":"B","extra":{"n":[1.5e3,false]}}]})",
        R"({"type":"QUOTE","body":[{"sym\u0062ol":"\u00e9A","bid":18446744073709551615}]})",  // escapes, a u64 bid
        R"({"type":"QUOTE","body":[{"symbol":"A","date":9223372036854775807}]}  )",
        R"({"type":"TRADE","accountId":"A-1","body":[{"symbol":"A","last":3.5,"volume":10,"quantity":1,"time":7,"lastDirection":-1}]})",
        R"({"type":"TRADE","body":[{"symbol":"A","last":1.08421797345073450000,"time":-0}]})",  // long fraction
        // 80 digits: On-Demand's own double reader gave about 1e-61 for this one.
        R"({"type":"TRADE","body":[{"symbol":"A","last":0.08888888888888888888888888888888888888888888888888888888888888888888888888888842 }]})",
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":-12345678901234567890.5e-3,"ask":1e-400}]})",
        // Numbers of 19 characters and more, some with whitespace after them in the token.
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":0.12345678901234567,"ask":0.123456789012345678,"date":-922337203685477580}]})",
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":1.5                    ,"date":7                    }]})",
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":1E2,"ask":-0.0,"markPrice":12345678901234567890,"date":-9223372036854775808}]})",
        // Keys that are near a known name, and known names written with escapes.
        R"({"type":"QUOTE","body":[{"symbol":"A","b\u0069d":4,"\u0061sk":6,"bi":1,"bidx":2,"Bid":3,"ask\"":5}]})",
        R"({"type":"TRADE","body":[{"s\u0079mbol":"T","lastDirection":3,"las":1,"lastDirectio":2,"time\n":4}]})",
    };
    for (const auto& part : parts) {
        auto fast = read_price_message(part);
        ASSERT_TRUE(fast.has_value()) << part;
        const DxTradeMessage reference = dom_message(part);
        ASSERT_EQ(fast->index(), reference.index()) << part;
        ASSERT_NE(quotes_of(*fast), nullptr) << part;
        EXPECT_EQ(*quotes_of(*fast), *quotes_of(reference)) << part;
    }
    auto fast = read_price_message(parts[3]);
    EXPECT_EQ(*quotes_of(*fast), (std::vector<PriceQuote>{{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "B"}}));
}

TEST(PriceReader, StepsAsideForEverythingUnusual) {
    const std::string parts[] = {
        R"({"type":"ORDERS","body":[]})",                                     // another type
        R"( {"type":"QUOTE","body":[]})",                                     // not the usual start
        R"({"type":"QUOTE","type":"QUOTE","body":[]})",                       // repeated envelope key
        R"({"type":"QUOTE","body":[],"body":[]})",
        R"({"type":"QUOTE","requestId":1,"body":[]})",                        // other envelope keys
        R"({"type":"QUOTE","accountId":1})",                                  // no body
        R"({"type":"QUOTE","body":null})",
        R"({"type":"QUOTE","body":{"symbol":"A"}})",
        R"({"type":"QUOTE","body":[1]})",
        R"({"type":"QUOTE","body":[{"symbol":"A","date":1.5e12}]})",          // integer with exponent
        R"({"type":"QUOTE","body":[{"symbol":"A","date":9223372036854775808}]})",  // beyond i64
        R"({"type":"QUOTE","body":[{"symbol":"A","x":12345678901234567890123}]})",  // refused by the DOM
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":1e400}]})",
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":"1.5"}]})",            // wrong kind
        R"({"type":"QUOTE","body":[{"symbol":1}]})",
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":nul}]})",              // malformed literal
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":1.}]})",               // malformed number
        R"({"type":"QUOTE","body":[{"symbol":"A\x"}]})",                      // bad escape
        R"({"type":"QUOTE","body":[{"symbol":"A","n\x":1}]})",                 // bad escape in a key
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":-9223372036854775809}]})",  // below i64
        R"({"type":"QUOTE","body":[{"symbol":"A"}]} x)",                      // trailing content
        R"({"type":"QUOTE","body":[{"symbol":"A"}]}{})",
        R"({"type":"QUOTE","body":[{"symbol":"A"}])",                         // unclosed
        R"({"type":"QUOTE","body":[{"symbol":"A" "bid":1}]})",                // missing comma
        R"({"type":"TRADE","body":[{"symbol":"A","volume":1.0}]})",
        R"({"type":"TRADE","body":[{"symbol":"A","lastDirection":"up"}]})",
    };
    for (const auto& part : parts) EXPECT_FALSE(read_price_message(part).has_value()) << part;
}

}  // namespace
}  // namespace corvane::dxtrade::types
