#include "dxtrade/mapping.h"

#include <utility>

#include "dxtrade/debug_line.h"

namespace corvane::dxtrade::types {

Account into_normalized(DxTradeAccount account) {
    return Account{value_to_string(account.id), std::move(account.accountCode), std::move(account.cashType),
                   std::move(account.tradeAssetTypes), std::move(account.currency), account.paperMoney};
}

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

void append_broker_events(DxTradeMessage message, std::vector<BrokerEvent>& out) {
    auto price_updates = [&](std::vector<PriceQuote>& quotes) {
        for (auto& quote : quotes) out.emplace_back(std::in_place_type<events::PriceUpdate>, std::move(quote));
    };
    std::visit(
        Overloaded{
            [&](messages::Accounts& m) {
                events::Accounts event;
                event.accounts.reserve(m.available.size());
                for (auto& account : m.available) event.accounts.push_back(into_normalized(std::move(account)));
                if (m.current) event.current = into_normalized(std::move(*m.current));
                out.emplace_back(std::move(event));
            },
            [&](messages::AccountSwitched& m) { out.emplace_back(events::AccountSwitched{std::move(m.account_id)}); },
            [&](messages::AccountMetrics& m) {
                out.emplace_back(events::AccountMetrics{std::move(m.account_id), std::move(m.metrics)});
            },
            [&](messages::Orders& m) { out.emplace_back(events::Orders{std::move(m.account_id), std::move(m.orders)}); },
            [&](messages::Positions& m) {
                out.emplace_back(events::Positions{std::move(m.account_id), std::move(m.positions)});
            },
            [&](messages::Instruments& m) { out.emplace_back(events::Instruments{std::move(m.instruments)}); },
            [&](messages::Quotes& m) { price_updates(m.quotes); },
            [&](messages::Trades& m) { price_updates(m.quotes); },
            [&](messages::Summaries& m) { price_updates(m.quotes); },
            [&](messages::ShortLocateDestinations& m) {
                out.emplace_back(events::ShortLocateDestinations{std::move(m.destinations)});
            },
            [](messages::Unhandled& m) {
                debug_line("[ws] Unhandled message type={} body={}", m.msg_type, utf8_prefix(m.body.text, 200));
            },
        },
        message);
}

std::vector<BrokerEvent> into_broker_events(DxTradeMessage message) {
    std::vector<BrokerEvent> out;
    append_broker_events(std::move(message), out);
    return out;
}

}  // namespace corvane::dxtrade::types
