#pragma once
// The DXtrade site address is checked before any request: the login carries the password, so it
// goes over https only, unless the site is on this machine (the simulator) or the configuration
// says allow_insecure_http = true.

#include <string_view>

#include "error.h"

namespace corvane::dxtrade {

// A Config error naming what is wrong, or nothing for an address the login may go to.
Status check_base_url(std::string_view base_url, bool allow_insecure_http);

// Whether `host` (without brackets) is "localhost", an address in 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

}  // namespace corvane::dxtrade
