// DxTradeHandle: placing, cancelling and closing.

#include <cmath>

#include <fmt/format.h>

#include "dxtrade/handle.h"
#include "dxtrade/order_requests.h"
#include "dxtrade/wire.h"
#include "orders/order_check.h"
#include "util/url_encode.h"
#include "util/diag.h"

namespace corvane::dxtrade {

namespace {

// A gateway in front of the site answered in its place: the site may or may not have acted.
bool is_gateway_status(long status) { return status == 502 || status == 503 || status == 504; }

// An order request's answer as the caller gets it: the body of a success, the Http error of a
// refusal or of a failure before anything went out, and an unknown outcome when the request
// went out but its effect cannot be told (no complete answer, a gateway's answer, a success
// whose body could not be read).
Result<std::string> order_answer(Result<net::HttpResponse> outcome, std::string_view what) {
    auto unknown = [&](std::string_view cause) -> Result<std::string> {
        return std::unexpected(Error::outcome_unknown(fmt::format("{}: {}", what, cause)));
    };
    if (!outcome) {
        if (outcome.error().kind() == ErrorKind::OutcomeUnknown) return unknown(outcome.error().message());
        return std::unexpected(std::move(outcome.error()));
    }
    if (is_gateway_status(outcome->status)) {
        const std::string_view body = outcome->body_error ? std::string_view() : outcome->body;
        return unknown(http_status_text(outcome->status, outcome->url, body));
    }
    auto answered = net::error_for_status(std::move(*outcome));
    if (!answered) return std::unexpected(std::move(answered.error()));
    if (answered->body_error) return unknown(fmt::format("the answer could not be read: {}", *answered->body_error));
    return std::move(answered->body);
}

}  // namespace

net::HttpRequest DxTradeHandle::order_request(net::HttpMethod method, std::string url,
                                              std::optional<std::string> body) const {
    net::HttpRequest order = request(method, std::move(url), std::move(body));
    order.at_most_once = true;
    order.timeout = order_timeout_;
    return order;
}

Result<std::string> DxTradeHandle::send_order_request(const net::HttpRequest& order, std::string_view what,
                                                      OutcomeWatch::Ticket ticket) {
    auto answer = order_answer(http_client_->send(order), what);
    outcome_watch_->finish(ticket, !answer && answer.error().kind() == ErrorKind::OutcomeUnknown);
    return answer;
}

Result<std::string> DxTradeHandle::place_order(std::string_view symbol, std::string_view side,
                                               double quantity, std::string_view order_type,
                                               std::optional<double> price,
                                               std::string_view time_in_force,
                                               std::optional<std::string_view> position_effect,
                                               std::optional<std::string_view> instrument_id,
                                               std::optional<double> stop_price) {
    const auto checked = orders::check_order({.symbol = symbol,
                                              .side = side,
                                              .quantity = quantity,
                                              .order_type = order_type,
                                              .price = price,
                                              .time_in_force = time_in_force,
                                              .stop_price = stop_price,
                                              .position_effect = position_effect,
                                              .instrument_id = instrument_id},
                                             capabilities());
    if (!checked) return std::unexpected(checked.error());
    // `price` is the stop of a STOP order and the limit of the others that take one.
    const bool stop = order_type == "STOP";
    std::string account = account_id().value_or(std::string());
    std::string request_id = order_request_id(request_numbers_.next(), tracking_id());
    std::string payload = order_payload({.account_id = account,
                                         .request_id = request_id,
                                         .symbol = symbol,
                                         .side = side,
                                         .quantity = quantity,
                                         .order_type = order_type,
                                         .limit_price = stop ? std::nullopt : price,
                                         .stop_price = stop ? price : stop_price,
                                         .time_in_force = time_in_force,
                                         .position_effect = position_effect,
                                         .instrument_id = instrument_id});
    net::HttpRequest order = order_request(net::HttpMethod::Post, std::string(), payload);
    util::diag("[order] payload: {}", payload);

    // The pre-check only mirrors what the web client does; its answer is not used.
    order.url = fmt::format("{}/api/prospectiveMetrics/orders/single", base_url());
    util::diag("[order] POST {} (pre-check)", order.url);
    auto precheck = net::error_for_status(http_client_->send(order));
    if (precheck) {
        std::string body = net::body_text(std::move(*precheck)).value_or(std::string());
        util::diag("[order] pre-check response: {}", types::utf8_prefix(body, 500));
    } else {
        util::diag("[order] pre-check failed (continuing): {}", precheck.error().message());
    }

    order.url = fmt::format("{}/api/orders/single", base_url());
    util::diag("[order] POST {} (order)", order.url);
    const auto ticket = outcome_watch_->watch_order(
        request_id, OutcomeWatch::OrderTerms{.account_id = account,
                                             .symbol = std::string(symbol),
                                             .instrument_id = instrument_id ? std::optional(std::string(*instrument_id))
                                                                            : std::nullopt,
                                             .buy = side == "BUY",
                                             .quantity = std::fabs(quantity)});
    return send_order_request(order, fmt::format("order {}", request_id), ticket);
}

BrokerCapabilities DxTradeHandle::capabilities() const {
    return {.order_types = {"MARKET", "LIMIT", "STOP", "STOP_LIMIT"},
            .time_in_force = {"DAY", "GTC", "IOC", "FOK"},
            .streams_quotes = true,
            .history_on_stream = true,
            .switch_renews_session = true,
            .fills = true};
}

Result<std::string> DxTradeHandle::cancel_order(std::string_view account_id,
                                                std::string_view order_chain_id) {
    if (auto ok = orders::check_text("account id", account_id, orders::kMaxIdBytes); !ok)
        return std::unexpected(ok.error());
    if (auto ok = orders::check_text("order id", order_chain_id, orders::kMaxIdBytes); !ok)
        return std::unexpected(ok.error());
    const auto ticket = outcome_watch_->watch_cancel(std::string(account_id), std::string(order_chain_id));
    return send_order_request(
        order_request(net::HttpMethod::Delete,
                      fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url(),
                                  util::percent_encode(account_id), util::percent_encode(order_chain_id)),
                      std::nullopt),
        fmt::format("cancel of order {} of account {}", order_chain_id, account_id), ticket);
}

Result<std::string> DxTradeHandle::close_position(std::string_view position_code,
                                                  std::string_view symbol) {
    if (auto ok = orders::check_text("position code", position_code, orders::kMaxIdBytes); !ok)
        return std::unexpected(ok.error());
    if (auto ok = orders::check_text("symbol", symbol); !ok) return std::unexpected(ok.error());
    std::optional<std::string> account = account_id();
    std::string request_id = close_request_id(request_numbers_.next());
    std::string body = close_position_request(account, position_code, symbol, request_id);
    const auto ticket = outcome_watch_->watch_order(request_id);
    return send_order_request(
        order_request(net::HttpMethod::Post, fmt::format("{}/api/positions/close", base_url()), std::move(body)),
        fmt::format("close of position {} ({}), request {}", position_code, symbol, request_id), ticket);
}

}  // namespace corvane::dxtrade
