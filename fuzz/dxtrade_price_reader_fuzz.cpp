// The On-Demand reader of QUOTE and TRADE parts against the DOM reader it stands in for: the
// same part goes to both, and whenever the fast reader gives a message it must be exactly the
// one the DOM reader gives. Any difference aborts.
//
// The input is tried as a whole part and as the body of a QUOTE and of a TRADE envelope (the
// first byte picks the envelope's account id form), so the body readers see arbitrary JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <simdjson.h>

#include "dxtrade/price_reader.h"
#include "dxtrade/wire.h"

namespace {

namespace dx = corvane::dxtrade::types;

const std::vector<corvane::PriceQuote>* quotes_of(const dx::DxTradeMessage& message) {
    if (auto* q = std::get_if<dx::messages::Quotes>(&message)) return &q->quotes;
    if (auto* t = std::get_if<dx::messages::Trades>(&message)) return &t->quotes;
    return nullptr;
}

void check(std::string_view part) {
    auto fast = dx::read_price_message(part);
    if (!fast) return;
    simdjson::dom::parser parser;
    const corvane::util::JsonDocument document(parser, part);
    auto envelope = dx::parse_envelope(document);
    if (!envelope) std::abort();  // the fast reader took a part the DOM reader refuses
    const dx::DxTradeMessage reference = dx::into_message(*envelope);
    const auto* expected = quotes_of(reference);
    const auto* got = quotes_of(*fast);
    if (reference.index() != fast->index() || !expected || !got || *expected != *got) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input);
    if (size == 0) return 0;
    constexpr std::string_view kAccounts[] = {"null", "1029384", R"("A-1")", "[1]", "{}"};
    const std::string_view account = kAccounts[data[0] % std::size(kAccounts)];
    const std::string body(input.substr(1));
    for (std::string_view type : {"QUOTE", "TRADE"})
        check(std::string(R"({"type":")") + std::string(type) + R"(","accountId":)" + std::string(account) +
              R"(,"body":)" + body + "}");
    return 0;
}
