#pragma once
// Reading the DXtrade simulator's request records in tests, and the header lists the session
// is expected to put on the wire.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "dxtrade/headers.h"
#include "net/http.h"

namespace corvane::testing {

struct SimRequest {
    std::string method;
    std::string path;  // with the query, as sent
    net::HeaderList headers;
    std::string body;

    std::string header(std::string_view name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return "<missing>";
    }
};

inline std::vector<SimRequest> parse_records(const std::vector<std::string>& lines) {
    std::vector<SimRequest> out;
    simdjson::dom::parser parser;
    for (const auto& line : lines) {
        simdjson::dom::element doc = parser.parse(line);
        SimRequest r;
        r.method = std::string(std::string_view(doc["method"]));
        r.path = std::string(std::string_view(doc["path"]));
        r.body = std::string(std::string_view(doc["body"]));
        for (auto pair : doc["headers"].get_array()) {
            auto a = pair.get_array();
            r.headers.emplace_back(std::string(std::string_view(a.at(0))),
                                   std::string(std::string_view(a.at(1))));
        }
        out.push_back(std::move(r));
    }
    return out;
}

// What the session sends: Host and User-Agent first, then the set, then the body length.
inline net::HeaderList on_the_wire(int port, net::HeaderList set,
                                   std::optional<std::size_t> content_length) {
    net::HeaderList wire{{"Host", "127.0.0.1:" + std::to_string(port)},
                         {"User-Agent", std::string(dxtrade::kUserAgent)}};
    wire.insert(wire.end(), set.begin(), set.end());
    if (content_length) wire.emplace_back("Content-Length", std::to_string(*content_length));
    return wire;
}

}  // namespace corvane::testing
