#pragma once
// The simulators' order log read back (sim/order-log.js: one JSON line per order request
// received, in one vocabulary for both back ends), for the end-to-end tests to check what was
// sent.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace corvane::testing {

struct LoggedRequest {
    std::string op, symbol, side, type, tif, order_id, position_code;
    double quantity = 0;
    std::optional<double> price, stop_price, trail_amount, trail_percent, parent_id;
    bool what_if = false;
};

// The requests of the log at `path` whose op is `op` (every one when empty), in order.
inline std::vector<LoggedRequest> read_order_log(const std::filesystem::path& path, std::string_view op = "") {
    std::vector<LoggedRequest> out;
    std::ifstream in(path);
    simdjson::dom::parser parser;
    for (std::string line; std::getline(in, line);) {
        auto doc = parser.parse(line);
        if (doc.error()) continue;
        simdjson::dom::element e = doc.value_unsafe();
        LoggedRequest l;
        // Ids are text on TWS and numbers on DXtrade.
        auto text = [&](const char* key, std::string& into) {
            std::string_view s;
            std::int64_t n = 0;
            if (!e[key].get(s)) into = std::string(s);
            else if (!e[key].get(n)) into = std::to_string(n);
        };
        auto number = [&](const char* key) -> std::optional<double> {
            double d = 0;
            if (e[key].get(d)) return std::nullopt;
            return d;
        };
        text("op", l.op);
        text("symbol", l.symbol);
        text("side", l.side);
        text("type", l.type);
        text("tif", l.tif);
        text("orderId", l.order_id);
        text("positionCode", l.position_code);
        l.quantity = number("quantity").value_or(0);
        l.price = number("price");
        l.stop_price = number("stopPrice");
        l.trail_amount = number("trailAmount");
        l.trail_percent = number("trailPercent");
        l.parent_id = number("parentId");
        bool flag = false;
        if (!e["whatIf"].get(flag)) l.what_if = flag;
        if (op.empty() || l.op == op) out.push_back(std::move(l));
    }
    return out;
}

}  // namespace corvane::testing
