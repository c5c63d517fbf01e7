#pragma once
// The DXtrade browser session's authentication: the cookie jar, the CSRF token of the login
// page, the login itself and the account switch.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "net/http.h"

namespace corvane::dxtrade::auth {

// Session cookies by name, one value each. Attributes (domain, path, expiry, flags) are
// dropped: the session sends back whatever the site set, and nothing expires.
class CookieJar {
public:
    // Folds every Set-Cookie header of the response into the jar, in order.
    void merge_from_response(const net::HttpResponse& response);
    // One Set-Cookie value: "name=value" before the first ";" (trimmed); ignored without "=".
    void merge_set_cookie(std::string_view header);
    // "a=1; b=2", empty text for an empty jar.
    std::string to_header_string() const;

    std::optional<std::string> get(std::string_view name) const;
    std::size_t size() const { return cookies_.size(); }

private:
    std::map<std::string, std::string, std::less<>> cookies_;
};

// The token of the login page's csrf meta tag: after the first name="csrf", the text from the
// next content=" up to the following double quote. Empty text when any part is missing.
std::string scrape_csrf_token(std::string_view page);

// GETs the login page, merges its cookies and returns its body.
Result<std::string> fetch_login_page(net::HttpClient& http_client, std::string_view base_url,
                                     CookieJar& jar);

// POSTs the credentials (password member first) and checks loginInfoTO.successful; merges the
// answer's cookies. An unsuccessful answer is a Login error carrying the indented answer.
Status login(net::HttpClient& http_client, std::string_view base_url, std::string_view username,
             std::string_view password, CookieJar& jar);

// The login request body: {"password":"...","username":"..."}.
std::string login_body(std::string_view username, std::string_view password);

// Checks a login answer: success exactly when loginInfoTO.successful is the JSON value true.
Status check_login_answer(std::string_view body);

// The site's answer when it refused an account switch with an error status.
struct SwitchRefusal {
    long status = 0;
    std::string url;
    std::string body;
};

// Asks the site to make `account_id` current and merges the answer's cookies. A refusal with an
// error status is written to standard error ("[auth] switch_account got ...") and returned; a
// transport failure is an Http error.
Result<std::optional<SwitchRefusal>> request_switch(net::HttpClient& http_client,
                                                    std::string_view base_url,
                                                    std::string_view csrf_token,
                                                    std::string_view account_id, CookieJar& jar);

// The same, with a refusal counted as success (connect goes on with the snapshot it has).
Status switch_account(net::HttpClient& http_client, std::string_view base_url,
                      std::string_view csrf_token, std::string_view account_id, CookieJar& jar);

}  // namespace corvane::dxtrade::auth
