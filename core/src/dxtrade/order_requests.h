#pragma once
// Bodies of the DXtrade order requests, in the web client's own format, and the request ids
// they carry.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::dxtrade {

struct OrderArgs {
    std::string_view account_id;  // empty when the session has none
    std::string_view request_id;
    std::string_view symbol;
    std::string_view side;
    double quantity = 0;
    std::string_view order_type;
    std::optional<double> limit_price;  // sent for LIMIT and STOP_LIMIT
    std::optional<double> stop_price;   // sent for STOP and STOP_LIMIT
    std::string_view time_in_force;
    std::optional<std::string_view> position_effect;
    std::optional<std::string_view> instrument_id;
};

// The order payload, compact, members in byte order of their names.
std::string order_payload(const OrderArgs& args);

// {"positionKey":{"accountId":..,"positionCode":..,"symbol":..},"requestId":..}; accountId is
// left out when absent.
std::string close_position_request(std::optional<std::string_view> account_id,
                                   std::string_view position_code, std::string_view symbol,
                                   std::string_view request_id);

// A 64-bit signed decimal integer with an optional sign ("+7", "-5"); nothing otherwise.
std::optional<std::int64_t> parse_instrument_id(std::string_view text);

using UuidBytes = std::array<unsigned char, 16>;

UuidBytes random_uuid();
// Lower-case hyphenated form (36 characters).
std::string uuid_text(const UuidBytes& uuid);
// The 16 bytes as one big-endian unsigned integer, modulo 9000, plus 1000.
std::uint32_t request_id_number(const UuidBytes& uuid);

// The numbers of one session's request ids: from a random start between 1000 and 9999 they
// count up, so no two requests of the session share an id.
class RequestNumbers {
public:
    RequestNumbers() : next_(request_id_number(random_uuid())) {}
    explicit RequestNumbers(std::uint64_t first) : next_(first) {}
    std::uint64_t next() { return next_.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> next_;
};

// "gwt-uid-{number}-{tracking id}" for an order.
std::string order_request_id(std::uint64_t number, std::string_view tracking_id);
// "gwt-uid-{number}-{fresh uuid}" for a position close.
std::string close_request_id(std::uint64_t number);

}  // namespace corvane::dxtrade
