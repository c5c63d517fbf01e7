// DxTradeHandle: symbol search, instrument details, quote subscription, keep-alive, order history.

#include <cstdio>

#include <fmt/format.h>

#include "dxtrade/debug_line.h"
#include "dxtrade/dxtrade.h"
#include "dxtrade/handle.h"
#include "dxtrade/lookups.h"
#include "dxtrade/wire.h"
#include "util/url_encode.h"

namespace corvane::dxtrade {

namespace {

using types::debug_line;

// The site's answer that the web session is gone (logged out, expired, replaced by another
// login): the caller must hear of it, even from a request that is otherwise best effort.
bool session_gone(const Error& error) {
    if (error.kind() != ErrorKind::Http) return false;
    return error.message().starts_with("HTTP 401 from ") || error.message().starts_with("HTTP 403 from ");
}

// An unreadable answer is a failure to read its JSON.
Error as_json_read_error(Error error) {
    if (error.kind() != ErrorKind::Io) return error;
    return Error::io(fmt::format("Failed to read JSON: {}", error.message()));
}

}  // namespace

Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(std::string_view text) {
    auto body = send_for_text(
        net::HttpMethod::Get,
        fmt::format("{}/api/suggest?text={}", base_url(), util::percent_encode(text)), std::nullopt);
    if (!body) return std::unexpected(as_json_read_error(std::move(body.error())));
    return read_suggest_response(*body);
}

Result<Instrument> DxTradeHandle::get_instrument_info(std::string_view symbol) {
    auto body = send_for_text(
        net::HttpMethod::Get,
        fmt::format("{}/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true",
                    base_url(), util::percent_encode(symbol)),
        std::nullopt);
    if (!body) return std::unexpected(as_json_read_error(std::move(body.error())));
    return read_instrument_response(*body);
}

Status DxTradeHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
    std::string url = fmt::format("{}/api/instruments/subscribeInstrumentSymbols", base_url());
    std::string body = subscribe_instruments_body(symbols);
    debug_line("[instruments] PUT {} body={}", url, body);
    auto instruments = send_for_text(net::HttpMethod::Put, std::move(url), std::move(body));
    if (instruments)
        debug_line("[instruments] subscribe response: {}", types::utf8_prefix(*instruments, 500));
    else if (instruments.error().kind() == ErrorKind::Io)
        debug_line("[instruments] subscribe response: {}", "");
    else
        debug_line("[instruments] subscribe failed: {}", instruments.error().message());
    if (!instruments && session_gone(instruments.error())) return std::unexpected(std::move(instruments.error()));

    url = fmt::format("{}/api/marketdata", base_url());
    body = marketdata_body(symbols);
    debug_line("[quotes] PUT {} body={}", url, body);
    auto quotes = send_for_text(net::HttpMethod::Put, std::move(url), std::move(body));
    if (quotes)
        debug_line("[quotes] marketdata subscribe response: {}", types::utf8_prefix(*quotes, 500));
    else if (quotes.error().kind() == ErrorKind::Io)
        debug_line("[quotes] marketdata subscribe response: {}", "");
    else
        debug_line("[quotes] marketdata subscribe failed: {}", quotes.error().message());
    if (!quotes && session_gone(quotes.error())) return std::unexpected(std::move(quotes.error()));
    return {};
}

Status DxTradeHandle::keep_alive() {
    net::HttpRequest check = request(net::HttpMethod::Get, fmt::format("{}/api/suggest?text=A", base_url()), std::nullopt);
    check.timeout = keep_alive_timeout_;
    auto response = http_client_->send(check);
    if (!response) {
        return std::unexpected(
            Error::not_connected(fmt::format("the site's REST API did not answer a keep-alive request: {}",
                                             response.error().message())));
    }
    if (auto answered = net::error_for_status(std::move(*response)); !answered)
        return std::unexpected(std::move(answered.error()));
    return {};
}

Status DxTradeHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
    std::string url = fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url(), from_ms, to_ms);
    debug_line("[orders] POST {}", url);
    auto response = send(net::HttpMethod::Post, std::move(url), std::string());
    if (response)
        debug_line("[orders] historyToOrders request accepted");
    else
        debug_line("[orders] historyToOrders failed: {}", response.error().message());
    if (!response && session_gone(response.error())) return std::unexpected(std::move(response.error()));
    return {};
}

}  // namespace corvane::dxtrade
