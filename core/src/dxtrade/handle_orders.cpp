// DxTradeHandle: placing, cancelling and closing.

#include <cstdio>

#include <fmt/format.h>

#include "dxtrade/handle.h"
#include "dxtrade/order_requests.h"
#include "dxtrade/wire.h"
#include "orders/order_check.h"
#include "util/url_encode.h"
#include "util/diag.h"

namespace corvane::dxtrade {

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
    std::string account = account_id().value_or(std::string());
    std::string request_id = order_request_id(tracking_id());
    std::string payload = order_payload({.account_id = account,
                                         .request_id = request_id,
                                         .symbol = symbol,
                                         .side = side,
                                         .quantity = quantity,
                                         .order_type = order_type,
                                         .limit_price = price,
                                         .time_in_force = time_in_force,
                                         .position_effect = position_effect,
                                         .instrument_id = instrument_id});
    net::HttpRequest request;
    request.method = net::HttpMethod::Post;
    request.headers = auth_headers();
    request.body = payload;
    util::diag("[order] payload: {}", payload);

    // The pre-check only mirrors what the web client does; its answer is not used.
    request.url = fmt::format("{}/api/prospectiveMetrics/orders/single", base_url());
    util::diag("[order] POST {} (pre-check)", request.url);
    auto precheck = net::error_for_status(http_client_->send(request));
    if (precheck) {
        std::string body = net::body_text(std::move(*precheck)).value_or(std::string());
        util::diag("[order] pre-check response: {}", types::utf8_prefix(body, 500));
    } else {
        util::diag("[order] pre-check failed (continuing): {}", precheck.error().message());
    }

    request.url = fmt::format("{}/api/orders/single", base_url());
    util::diag("[order] POST {} (order)", request.url);
    return net::body_text(net::error_for_status(http_client_->send(request)));
}

BrokerCapabilities DxTradeHandle::capabilities() const {
    return {.order_types = {"MARKET", "LIMIT", "STOP", "STOP_LIMIT"},
            .time_in_force = {"DAY", "GTC", "IOC", "FOK"},
            .streams_quotes = true,
            .history_on_stream = true};
}

Result<std::string> DxTradeHandle::cancel_order(std::string_view account_id,
                                                std::string_view order_chain_id) {
    return send_for_text(net::HttpMethod::Delete,
                         fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url(),
                                     util::percent_encode(account_id),
                                     util::percent_encode(order_chain_id)),
                         std::nullopt);
}

Result<std::string> DxTradeHandle::close_position(std::string_view position_code,
                                                  std::string_view symbol) {
    std::optional<std::string> account = account_id();
    std::string body = close_position_request(account, position_code, symbol, close_request_id());
    return send_for_text(net::HttpMethod::Post, fmt::format("{}/api/positions/close", base_url()),
                         std::move(body));
}

}  // namespace corvane::dxtrade
