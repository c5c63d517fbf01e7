#include "dxtrade/order_requests.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <uuid/uuid.h>

#include "util/ascii.h"
#include "util/json_writer.h"

namespace corvane::dxtrade {

namespace {

// Whole non-zero quantities go out as integers (saturating at the i64 range); zero, fractions
// and non-finite values as JSON numbers (0.0, 2.5, null).
void write_quantity(util::JsonWriter& w, double quantity) {
    if (std::isfinite(quantity) && quantity != 0.0 && std::trunc(quantity) == quantity) {
        constexpr double kTwo63 = 9223372036854775808.0;
        if (quantity >= kTwo63) return void(w.integer(std::numeric_limits<std::int64_t>::max()));
        if (quantity < -kTwo63) return void(w.integer(std::numeric_limits<std::int64_t>::min()));
        return void(w.integer(static_cast<std::int64_t>(quantity)));
    }
    w.number(quantity == 0.0 ? 0.0 : quantity);  // -0.0 is written as 0.0 too
}

}  // namespace

std::string order_payload(const OrderArgs& args) {
    double signed_quantity = std::fabs(args.quantity);
    if (args.side == "SELL") signed_quantity = -signed_quantity;
    const bool with_limit = args.limit_price && (args.order_type == "LIMIT" || args.order_type == "STOP_LIMIT");
    const bool with_stop = args.stop_price && (args.order_type == "STOP" || args.order_type == "STOP_LIMIT");

    util::JsonWriter w;
    w.begin_object();
    w.key("accountId").string(args.account_id);
    w.key("directExchange").boolean(false);
    w.key("legs").begin_array().begin_object();
    if (args.instrument_id)
        if (auto id = parse_instrument_id(*args.instrument_id)) w.key("instrumentId").integer(*id);
    w.key("positionEffect").string(args.position_effect.value_or("OPENING"));
    w.key("ratioQuantity").integer(1);
    w.key("symbol").string(args.symbol);
    w.end_object().end_array();
    if (with_limit) w.key("limitPrice").number(*args.limit_price);
    w.key("orderSide").string(args.side);
    w.key("orderType").string(args.order_type);
    w.key("quantity");
    write_quantity(w, signed_quantity);
    w.key("requestId").string(args.request_id);
    if (with_stop) w.key("stopPrice").number(*args.stop_price);
    w.key("timeInForce").string(args.time_in_force);
    w.end_object();
    return w.take();
}

std::string close_position_request(std::optional<std::string_view> account_id,
                                   std::string_view position_code, std::string_view symbol,
                                   std::string_view request_id) {
    util::JsonWriter w;
    w.begin_object().key("positionKey").begin_object();
    if (account_id) w.key("accountId").string(*account_id);
    w.key("positionCode").string(position_code);
    w.key("symbol").string(symbol);
    w.end_object();
    w.key("requestId").string(request_id);
    w.end_object();
    return w.take();
}

std::optional<std::int64_t> parse_instrument_id(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!util::all_digits(text)) return std::nullopt;
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

UuidBytes random_uuid() {
    uuid_t raw;
    uuid_generate_random(raw);
    UuidBytes bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = raw[i];
    return bytes;
}

std::string uuid_text(const UuidBytes& uuid) {
    uuid_t raw;
    for (std::size_t i = 0; i < uuid.size(); ++i) raw[i] = uuid[i];
    char text[37];
    uuid_unparse_lower(raw, text);
    return std::string(text, 36);
}

std::uint32_t request_id_number(const UuidBytes& uuid) {
    // Horner's rule modulo 9000 equals the 128-bit value modulo 9000.
    std::uint32_t rest = 0;
    for (unsigned char byte : uuid) rest = (rest * 256 + byte) % 9000;
    return rest + 1000;
}

std::string order_request_id(std::uint64_t number, std::string_view tracking_id) {
    return fmt::format("gwt-uid-{}-{}", number, tracking_id);
}

std::string close_request_id(std::uint64_t number) {
    return fmt::format("gwt-uid-{}-{}", number, uuid_text(random_uuid()));
}

}  // namespace corvane::dxtrade
