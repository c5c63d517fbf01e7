// DxTradeHandle: placing, cancelling and closing.

#include <cmath>

#include <fmt/format.h>
#include <simdjson.h>

#include "dxtrade/handle.h"
#include "dxtrade/order_requests.h"
#include "dxtrade/wire.h"
#include "orders/order_check.h"
#include "orders/place_args.h"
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

// The order id an order answer names ({"orderId": 500123, ...}), when it names one.
std::optional<std::string> order_id_of(std::string_view body) {
    simdjson::dom::parser parser;
    auto doc = parser.parse(body.data(), body.size());
    if (doc.error()) return std::nullopt;
    const auto id = doc.value_unsafe()["orderId"];
    if (std::int64_t n; !id.get(n)) return std::to_string(n);
    if (std::string_view text; !id.get(text)) return std::string(text);
    return std::nullopt;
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
    // The order id lets a fill its position tells name the order.
    outcome_watch_->finish(ticket, !answer && answer.error().kind() == ErrorKind::OutcomeUnknown,
                           answer ? order_id_of(*answer) : std::nullopt);
    return answer;
}

Result<std::string> DxTradeHandle::place_order(std::string_view symbol, std::string_view side,
                                               double quantity, std::string_view order_type,
                                               std::optional<double> price,
                                               std::string_view time_in_force,
                                               std::optional<std::string_view> position_effect,
                                               std::optional<std::string_view> instrument_id,
                                               std::optional<double> stop_price) {
    const std::string account = account_id().value_or(std::string());
    auto request = orders::request_from_args({.account_id = account,
                                              .symbol = symbol,
                                              .side = side,
                                              .quantity = quantity,
                                              .order_type = order_type,
                                              .price = price,
                                              .time_in_force = time_in_force,
                                              .position_effect = position_effect,
                                              .instrument_id = instrument_id,
                                              .stop_price = stop_price});
    if (!request) return std::unexpected(request.error());
    if (auto ok = orders::check_order(*request, capabilities()); !ok) return std::unexpected(ok.error());
    return send_order(*request, make_request_id(*request));
}

std::string DxTradeHandle::make_request_id(const orders::OrderRequest& request) {
    // The site echoes the request id as the order's clientOrderId.
    if (!request.client_ref.empty()) return request.client_ref;
    return order_request_id(request_numbers_.next(), tracking_id());
}

Result<std::string> DxTradeHandle::send_order(const orders::OrderRequest& r, const std::string& request_id) {
    std::optional<std::string_view> position_effect;
    if (r.position_effect) position_effect = *r.position_effect;
    std::optional<std::string_view> instrument_id;
    if (r.instrument_id) instrument_id = *r.instrument_id;
    std::string payload = order_payload({.account_id = r.account_id,
                                         .request_id = request_id,
                                         .symbol = r.symbol,
                                         .side = orders::side_text(r.side),
                                         .quantity = r.quantity,
                                         .order_type = orders::order_type_text(r.type),
                                         .limit_price = r.limit_price,
                                         .stop_price = r.stop_price,
                                         .time_in_force = orders::time_in_force_text(r.time_in_force),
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
        request_id, OutcomeWatch::OrderTerms{.account_id = r.account_id,
                                             .symbol = r.symbol,
                                             .instrument_id = r.instrument_id,
                                             .buy = r.side == orders::Side::Buy,
                                             .quantity = std::fabs(r.quantity)});
    return send_order_request(order, fmt::format("order {}", request_id), ticket);
}

Result<orders::OrderOutcome> DxTradeHandle::submit_order(const orders::OrderRequest& given) {
    orders::OrderRequest request = given;
    if (request.account_id.empty()) request.account_id = account_id().value_or("");
    if (auto ok = orders::check_order(request, capabilities()); !ok) return std::unexpected(ok.error());
    const std::string request_id = make_request_id(request);
    auto answer = send_order(request, request_id);
    orders::LegOutcome leg;
    leg.client_ref = request_id;
    if (answer) {
        leg.kind = orders::OutcomeKind::Accepted;
        leg.order_id = order_id_of(*answer);
    } else if (answer.error().kind() == ErrorKind::OutcomeUnknown) {
        leg.reason = answer.error().message();
    } else {
        return std::unexpected(answer.error());
    }
    return orders::OrderOutcome{.legs = {std::move(leg)}};
}

BrokerCapabilities DxTradeHandle::capabilities() const {
    using orders::OrderType;
    using orders::TimeInForce;
    BrokerCapabilities c;
    c.order_types = {OrderType::Market, OrderType::Limit, OrderType::Stop, OrderType::StopLimit};
    c.time_in_force = {TimeInForce::Day, TimeInForce::Gtc, TimeInForce::Ioc, TimeInForce::Fok};
    c.streams_quotes = true;
    c.history_on_stream = true;
    c.switch_renews_session = true;
    c.fills = true;
    c.modify = ModifyKind::CancelThenReplace;
    return c;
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

Result<std::vector<orders::LegOutcome>> DxTradeHandle::cancel_all(std::string_view account_id) {
    auto chains = outcome_watch_->working().of(account_id);
    if (!chains)
        return std::unexpected(Error::refused(
            fmt::format("the site has listed no orders of account {} yet: nothing cancelled", account_id)));
    std::vector<orders::LegOutcome> outcomes;
    for (std::string& chain : *chains) {
        orders::LegOutcome leg;
        auto cancelled = cancel_order(account_id, chain);
        if (cancelled) {
            leg.kind = orders::OutcomeKind::Accepted;
        } else {
            leg.kind = cancelled.error().kind() == ErrorKind::OutcomeUnknown ? orders::OutcomeKind::Unknown
                                                                            : orders::OutcomeKind::Rejected;
            leg.reason = cancelled.error().message();
        }
        leg.order_id = std::move(chain);
        outcomes.push_back(std::move(leg));
    }
    return outcomes;
}

Result<std::string> DxTradeHandle::close_position(std::string_view position_code,
                                                  std::string_view symbol) {
    if (auto ok = orders::check_text("position code", position_code, orders::kMaxIdBytes); !ok)
        return std::unexpected(ok.error());
    if (auto ok = orders::check_text("symbol", symbol); !ok) return std::unexpected(ok.error());
    return close_whole(position_code, symbol, close_request_id(request_numbers_.next()));
}

Result<std::string> DxTradeHandle::close_holding(const Position& position, std::optional<double> quantity,
                                                 std::string_view client_ref) {
    if (client_ref.empty()) return BrokerHandle::close_holding(position, quantity);
    if (auto ok = orders::check_text("client reference", client_ref, orders::kMaxIdBytes); !ok)
        return std::unexpected(ok.error());
    if (!quantity) {
        const auto& key = position.positionKey;
        if (!position.symbol || !key || !key->positionCode) return BrokerHandle::close_holding(position, quantity);
        if (auto ok = orders::check_text("position code", *key->positionCode, orders::kMaxIdBytes); !ok)
            return std::unexpected(ok.error());
        if (auto ok = orders::check_text("symbol", *position.symbol); !ok) return std::unexpected(ok.error());
        return close_whole(*key->positionCode, *position.symbol, std::string(client_ref));
    }
    auto part = part_close_request(position, *quantity);
    if (!part) return std::unexpected(part.error());
    if (part->account_id.empty()) part->account_id = account_id().value_or("");
    part->client_ref = std::string(client_ref);
    if (auto ok = orders::check_order(*part, capabilities()); !ok) return std::unexpected(ok.error());
    return send_order(*part, part->client_ref);
}

Result<std::string> DxTradeHandle::close_whole(std::string_view position_code, std::string_view symbol,
                                               const std::string& request_id) {
    std::optional<std::string> account = account_id();
    std::string body = close_position_request(account, position_code, symbol, request_id);
    const auto ticket = outcome_watch_->watch_order(request_id);
    return send_order_request(
        order_request(net::HttpMethod::Post, fmt::format("{}/api/positions/close", base_url()), std::move(body)),
        fmt::format("close of position {} ({}), request {}", position_code, symbol, request_id), ticket);
}

}  // namespace corvane::dxtrade
