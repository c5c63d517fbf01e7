#pragma once
// Base64 with the standard alphabet and padding.

#include <string>
#include <string_view>

namespace corvane::net {

std::string base64_encode(std::string_view bytes);

}  // namespace corvane::net
