#pragma once
// DxTradeHandle: the logged-in DXtrade web session behind the BrokerHandle interface. Every
// request carries the browser-like authenticated header set. Two locks, never held together:
// one around the cookie jar, one around the selected account.
//
// Order-changing requests (order, cancel, close) are sent at most once, each on a connection of
// its own, and wait for their answer at most the order timeout. When one went out without a
// usable answer the caller gets an OutcomeUnknown error, and the outcome watch, which sees the
// orders the stream receives, writes what became of it once the site lists it.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.h"
#include "config.h"
#include "dxtrade/auth.h"
#include "dxtrade/order_requests.h"
#include "dxtrade/outcome_watch.h"
#include "net/http.h"

namespace corvane::dxtrade {

class DxTradeHandle final : public BrokerHandle {
public:
    DxTradeHandle(std::string base_url, std::string csrf_token, std::string tracking_id,
                  std::shared_ptr<net::HttpClient> http_client, auth::CookieJar cookies,
                  std::optional<std::string> account_id,
                  std::chrono::milliseconds order_timeout = std::chrono::milliseconds(kDefaultOrderTimeoutMs),
                  std::chrono::milliseconds keep_alive_timeout = std::chrono::seconds(10));

    // The authenticated header set, with the jar's cookies as of this call.
    net::HeaderList auth_headers() const;
    // A copy of the selected account id.
    std::optional<std::string> account_id() const;

    const std::string& base_url() const { return base_url_; }
    const std::string& csrf_token() const { return csrf_token_; }
    const std::string& tracking_id() const { return tracking_id_; }
    // Order requests out now or with an unknown outcome, for the stream to show its orders to.
    const std::shared_ptr<OutcomeWatch>& outcome_watch() const { return outcome_watch_; }

    Result<std::string> place_order(std::string_view symbol, std::string_view side,
                                    double quantity, std::string_view order_type,
                                    std::optional<double> price, std::string_view time_in_force,
                                    std::optional<std::string_view> position_effect,
                                    std::optional<std::string_view> instrument_id,
                                    std::optional<double> stop_price = std::nullopt) override;
    BrokerCapabilities capabilities() const override;
    // The request's own account; client_ref, when given, is the request id the site echoes
    // as the order's clientOrderId (else a web-client style one is made).
    Result<orders::OrderOutcome> submit_order(const orders::OrderRequest& request) override;
    // Cancel, wait (at most the order timeout) for the push to confirm it, then place the
    // changed order: a fill in between places nothing.
    Result<orders::LegOutcome> modify_order(const Order& order, const orders::OrderChanges& changes) override;
    Result<std::string> cancel_order(std::string_view account_id,
                                     std::string_view order_chain_id) override;
    // One cancel for each working order of the account as the push channel last listed it.
    Result<std::vector<orders::LegOutcome>> cancel_all(std::string_view account_id) override;
    Result<std::string> close_position(std::string_view position_code,
                                       std::string_view symbol) override;
    // A given `client_ref` is the close's request id (whole) or the closing order's (a part).
    Result<std::string> close_holding(const Position& position, std::optional<double> quantity,
                                      std::string_view client_ref = {}) override;
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override;
    Result<Instrument> get_instrument_info(std::string_view symbol) override;
    Status switch_account(std::string_view account_id) override;
    Status subscribe_quotes(const std::vector<std::string>& symbols) override;
    std::string broker_name() const override { return "dxtrade"; }
    Status request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
    // A symbol search for one letter: small, read-only, and refused (401/403) once the site has
    // dropped the session. No answer within the keep-alive timeout (or none at all) is a
    // NotConnected error: the REST API is gone.
    Status keep_alive() override;

private:
    // A request with the authenticated headers.
    net::HttpRequest request(net::HttpMethod method, std::string url, std::optional<std::string> body) const;
    // Sends with the authenticated headers; an error status becomes an Http error.
    Result<net::HttpResponse> send(net::HttpMethod method, std::string url,
                                   std::optional<std::string> body);
    // The body of a successful response; Io error when unreadable.
    Result<std::string> send_for_text(net::HttpMethod method, std::string url,
                                      std::optional<std::string> body);
    // A request of the order paths: sent at most once, answered within the order timeout.
    net::HttpRequest order_request(net::HttpMethod method, std::string url,
                                   std::optional<std::string> body) const;
    // The body of its answer, or its error; `what` names the request in an unknown outcome.
    // Ends the request's watch (`ticket`), keeping it only when the outcome is unknown.
    Result<std::string> send_order_request(const net::HttpRequest& order, std::string_view what,
                                           OutcomeWatch::Ticket ticket);
    std::string make_request_id(const orders::OrderRequest& request);
    // Pre-check and order POST of a checked request; the answer's body.
    Result<std::string> send_order(const orders::OrderRequest& request, const std::string& request_id);
    Result<std::string> close_whole(std::string_view position_code, std::string_view symbol,
                                    const std::string& request_id);

    const std::string base_url_;
    const std::string csrf_token_;
    const std::string tracking_id_;
    const std::shared_ptr<net::HttpClient> http_client_;
    mutable std::mutex cookies_mutex_;
    auth::CookieJar cookies_;
    mutable std::mutex account_mutex_;
    std::optional<std::string> account_id_;
    const std::chrono::milliseconds order_timeout_;
    const std::chrono::milliseconds keep_alive_timeout_;
    RequestNumbers request_numbers_;
    const std::shared_ptr<OutcomeWatch> outcome_watch_ = std::make_shared<OutcomeWatch>();
};

}  // namespace corvane::dxtrade
