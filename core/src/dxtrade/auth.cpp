#include "dxtrade/auth.h"

#include <cstdio>

#include <fmt/format.h>
#include <simdjson.h>

#include "dxtrade/headers.h"
#include "dxtrade/json_fields.h"
#include "util/ascii.h"
#include "util/json_parse.h"
#include "util/json_writer.h"
#include "util/url_encode.h"
#include "util/diag.h"
#include "util/no_dump.h"

namespace corvane::dxtrade::auth {

using types::fields::last_member;

void CookieJar::merge_set_cookie(std::string_view header) {
    std::string_view pair = header.substr(0, header.find(';'));
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view name = util::trim(pair.substr(0, eq));
    std::string_view value = util::trim(pair.substr(eq + 1));
    cookies_.insert_or_assign(std::string(name), std::string(value));
}

void CookieJar::merge_from_response(const net::HttpResponse& response) {
    for (const std::string& header : response.header_values("Set-Cookie")) merge_set_cookie(header);
}

std::string CookieJar::to_header_string() const {
    std::string out;
    for (const auto& [name, value] : cookies_) {
        if (!out.empty()) out += "; ";
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

std::optional<std::string> CookieJar::get(std::string_view name) const {
    auto it = cookies_.find(name);
    if (it == cookies_.end()) return std::nullopt;
    return it->second;
}

std::string scrape_csrf_token(std::string_view page) {
    constexpr std::string_view kMarker = "name=\"csrf\"";
    constexpr std::string_view kContent = "content=\"";
    auto marker = page.find(kMarker);
    if (marker == std::string_view::npos) return {};
    auto content = page.find(kContent, marker + kMarker.size());
    if (content == std::string_view::npos) return {};
    auto start = content + kContent.size();
    auto end = page.find('"', start);
    if (end == std::string_view::npos) return {};
    return std::string(page.substr(start, end - start));
}

Result<std::string> fetch_login_page(net::HttpClient& http_client, std::string_view base_url,
                                     CookieJar& jar) {
    net::HttpRequest request;
    request.method = net::HttpMethod::Get;
    request.url = std::string(base_url);
    request.headers = login_page_headers();
    auto response = net::error_for_status(http_client.send(request));
    if (!response) return std::unexpected(response.error());
    jar.merge_from_response(*response);
    return net::body_text(std::move(*response));
}

std::string login_body(std::string_view username, std::string_view password) {
    util::JsonWriter w;
    w.begin_object().key("password").string(password).key("username").string(username).end_object();
    return w.take();
}

Status check_login_answer(std::string_view body) {
    simdjson::dom::parser parser;
    const util::JsonDocument document(parser, body);
    if (auto error = document.error(); error != simdjson::SUCCESS)
        return std::unexpected(
            Error::io(fmt::format("Failed to read JSON: {}", simdjson::error_message(error))));
    const simdjson::dom::element root = document.root();
    auto info = last_member(root, "loginInfoTO");
    auto successful = info ? last_member(*info, "successful") : std::nullopt;
    bool yes = false;
    if (successful && successful->get_bool().get(yes) == simdjson::SUCCESS && yes) return {};
    util::JsonWriter indented(util::JsonWriter::Layout::Indented);
    indented.element(root);
    return std::unexpected(Error::login(fmt::format("Login failed: {}", indented.text())));
}

Status login(net::HttpClient& http_client, std::string_view base_url, std::string_view username,
             std::string_view password, CookieJar& jar) {
    net::HttpRequest request;
    request.method = net::HttpMethod::Post;
    request.url = fmt::format("{}/api/auth/login", base_url);
    request.headers = login_headers(base_url, jar.to_header_string());
    request.body = login_body(username, password);
    auto response = net::error_for_status(http_client.send(request));
    util::wipe(*request.body);
    if (!response) return std::unexpected(response.error());
    jar.merge_from_response(*response);
    auto body = net::body_text(std::move(*response));
    if (!body)
        return std::unexpected(
            Error::io(fmt::format("Failed to read JSON: {}", body.error().message())));
    return check_login_answer(*body);
}

Result<std::optional<SwitchRefusal>> request_switch(net::HttpClient& http_client,
                                                    std::string_view base_url,
                                                    std::string_view csrf_token,
                                                    std::string_view account_id, CookieJar& jar) {
    net::HttpRequest request;
    request.method = net::HttpMethod::Post;
    request.url = fmt::format("{}/api/accounts/switch?accountId={}", base_url,
                              util::percent_encode(account_id));
    request.headers = account_switch_headers(base_url, csrf_token, jar.to_header_string());
    auto response = http_client.send(request);
    if (!response) return std::unexpected(response.error());
    jar.merge_from_response(*response);
    if (!response->is_error_status()) return std::optional<SwitchRefusal>();
    SwitchRefusal refusal{response->status, response->url, std::string()};
    refusal.body = net::body_text(std::move(*response)).value_or(std::string());
    util::diag("[auth] switch_account got {} for account {}: {}", refusal.status,
               account_id, refusal.body);
    return std::optional<SwitchRefusal>(std::move(refusal));
}

Status switch_account(net::HttpClient& http_client, std::string_view base_url,
                      std::string_view csrf_token, std::string_view account_id, CookieJar& jar) {
    auto outcome = request_switch(http_client, base_url, csrf_token, account_id, jar);
    if (!outcome) return std::unexpected(outcome.error());
    return {};
}

}  // namespace corvane::dxtrade::auth
