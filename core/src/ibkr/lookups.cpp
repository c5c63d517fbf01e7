// IbkrHandle: symbol search and instrument details.

#include <fmt/format.h>

#include "ibkr/failure.h"
#include "ibkr/handle.h"
#include "ibkr/types.h"

namespace corvane::ibkr {

namespace {

// Every item of a request that completes on its own, or the error of sending or reading it.
template <class T>
Result<std::vector<T>> collect(Result<tws::Subscription<T>> sub) {
    if (!sub) return std::unexpected(sub.error());
    return sub->collect();
}

}  // namespace

Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(std::string_view text) {
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    auto request = (*client)->req_matching_symbols(text);
    client->reset();  // so that a disconnect() while we wait closes the connection
    auto hits = collect(std::move(request));
    if (!hits)
        return std::unexpected(
            failure(fmt::format("Symbol search failed: {}", hits.error().message())));
    std::vector<SymbolSuggest> out;
    out.reserve(hits->size());
    for (const auto& hit : *hits) out.push_back(types::symbol_suggest_from_ibkr(hit));
    return out;
}

Result<Instrument> IbkrHandle::get_instrument_info(std::string_view symbol) {
    auto client = this->client();
    if (!client) return std::unexpected(client.error());
    auto request = (*client)->req_contract_details(tws::Contract::us_stock(std::string(symbol)));
    client->reset();  // so that a disconnect() while we wait closes the connection
    auto details = collect(std::move(request));
    if (!details)
        return std::unexpected(
            failure(fmt::format("Contract details failed: {}", details.error().message())));
    if (details->empty())
        return std::unexpected(failure(fmt::format("No contract found for {}", symbol)));
    return types::instrument_from_ibkr(details->front());
}

}  // namespace corvane::ibkr
