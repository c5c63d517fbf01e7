#pragma once
// Header lists as sent and received over HTTP and the WebSocket upgrade: name/value pairs in
// wire order, names compared without case.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/ascii.h"

namespace corvane::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called `name`, or null.
inline const std::string* find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (util::iequals(n, name)) return &v;
    return nullptr;
}

}  // namespace corvane::net
