#include "dxtrade/handle.h"

#include <utility>

#include "dxtrade/headers.h"

namespace corvane::dxtrade {

DxTradeHandle::DxTradeHandle(std::string base_url, std::string csrf_token, std::string tracking_id,
                             std::shared_ptr<net::HttpClient> http_client,
                             auth::CookieJar cookies, std::optional<std::string> account_id,
                             std::chrono::milliseconds order_timeout,
                             std::chrono::milliseconds keep_alive_timeout)
    : base_url_(std::move(base_url)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      http_client_(std::move(http_client)),
      cookies_(std::move(cookies)),
      account_id_(std::move(account_id)),
      order_timeout_(order_timeout),
      keep_alive_timeout_(keep_alive_timeout) {}

net::HeaderList DxTradeHandle::auth_headers() const {
    std::string cookie_header;
    {
        std::lock_guard lock(cookies_mutex_);
        cookie_header = cookies_.to_header_string();
    }
    return authenticated_headers(base_url_, csrf_token_, tracking_id_, cookie_header);
}

std::optional<std::string> DxTradeHandle::account_id() const {
    std::lock_guard lock(account_mutex_);
    return account_id_;
}

net::HttpRequest DxTradeHandle::request(net::HttpMethod method, std::string url,
                                        std::optional<std::string> body) const {
    net::HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.headers = auth_headers();
    request.body = std::move(body);
    return request;
}

Result<net::HttpResponse> DxTradeHandle::send(net::HttpMethod method, std::string url,
                                              std::optional<std::string> body) {
    return net::error_for_status(http_client_->send(request(method, std::move(url), std::move(body))));
}

Result<std::string> DxTradeHandle::send_for_text(net::HttpMethod method, std::string url,
                                                 std::optional<std::string> body) {
    return net::body_text(send(method, std::move(url), std::move(body)));
}

Status DxTradeHandle::switch_account(std::string_view account_id) {
    {
        // Held for the whole request: other requests wait for the new cookies.
        std::lock_guard lock(cookies_mutex_);
        auto outcome =
            auth::request_switch(*http_client_, base_url_, csrf_token_, account_id, cookies_);
        if (!outcome) return std::unexpected(outcome.error());
        // A refused switch leaves the site on the old account, so the handle stays there too
        // rather than naming an account the site did not select.
        if (*outcome)
            return std::unexpected(Error::http(
                http_status_text((*outcome)->status, (*outcome)->url, (*outcome)->body)));
    }
    std::lock_guard lock(account_mutex_);
    account_id_ = std::string(account_id);
    return {};
}

}  // namespace corvane::dxtrade
