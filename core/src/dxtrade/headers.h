#pragma once
// The browser-like request header sets of the DXtrade web session, in the order the site's own
// browser client sends them. The HTTP client adds User-Agent, Host and Content-Length.

#include <string_view>

#include "net/http.h"

namespace corvane::dxtrade {

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";

// GET of the login page: a navigation, without cookies.
net::HeaderList login_page_headers();
// POST of the login: no CSRF token yet.
net::HeaderList login_headers(std::string_view base_url, std::string_view cookie_header);
// POST of an account switch.
net::HeaderList account_switch_headers(std::string_view base_url, std::string_view csrf_token,
                                       std::string_view cookie_header);
// Every REST request of a logged-in session.
net::HeaderList authenticated_headers(std::string_view base_url, std::string_view csrf_token,
                                      std::string_view tracking_id,
                                      std::string_view cookie_header);

}  // namespace corvane::dxtrade
