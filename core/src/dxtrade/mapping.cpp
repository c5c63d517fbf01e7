#include "dxtrade/mapping.h"

#include <utility>

#include "dxtrade/debug_line.h"

namespace corvane::dxtrade::types {

Account into_normalized(DxTradeAccount account) {
    return Account{value_to_string(account.id), std::move(account.accountCode), std::move(account.cashType),
                   std::move(account.tradeAssetTypes), std::move(account.currency), account.paperMoney};
}

namespace {

std::vector<BrokerEvent> price_updates(std::vector<PriceQuote>& quotes) {
    std::vector<BrokerEvent> out;
    out.reserve(quotes.size());
    for (auto& quote : quotes) out.emplace_back(events::PriceUpdate{std::move(quote)});
    return out;
}

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::vector<BrokerEvent> one(BrokerEvent event) {
    std::vector<BrokerEvent> out;
    out.push_back(std::move(event));
    return out;
}

}  // namespace

std::vector<BrokerEvent> into_broker_events(DxTradeMessage message) {
    return std::visit(
        Overloaded{
            [](messages::Accounts& m) {
                events::Accounts event;
                event.accounts.reserve(m.available.size());
                for (auto& account : m.available) event.accounts.push_back(into_normalized(std::move(account)));
                if (m.current) event.current = into_normalized(std::move(*m.current));
                return one(std::move(event));
            },
            [](messages::AccountSwitched& m) { return one(events::AccountSwitched{std::move(m.account_id)}); },
            [](messages::AccountMetrics& m) {
                return one(events::AccountMetrics{std::move(m.account_id), std::move(m.metrics)});
            },
            [](messages::Orders& m) { return one(events::Orders{std::move(m.account_id), std::move(m.orders)}); },
            [](messages::Positions& m) {
                return one(events::Positions{std::move(m.account_id), std::move(m.positions)});
            },
            [](messages::Instruments& m) { return one(events::Instruments{std::move(m.instruments)}); },
            [](messages::Quotes& m) { return price_updates(m.quotes); },
            [](messages::Trades& m) { return price_updates(m.quotes); },
            [](messages::Summaries& m) { return price_updates(m.quotes); },
            [](messages::ShortLocateDestinations& m) {
                return one(events::ShortLocateDestinations{std::move(m.destinations)});
            },
            [](messages::Unhandled& m) {
                debug_line("[ws] Unhandled message type={} body={}", m.msg_type, utf8_prefix(m.body.text, 200));
                return std::vector<BrokerEvent>{};
            },
        },
        message);
}

}  // namespace corvane::dxtrade::types
