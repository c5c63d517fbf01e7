#include "types.h"

#include <cmath>

#include <fmt/format.h>

#include "util/json_writer.h"

namespace corvane::types {

namespace {

// Calendar range that epoch_ms_to_iso renders; instants outside it give the empty text.
constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's civil_from_days).
// |days| stays below 1.1e11 for any i64 millisecond count, far from overflow.
CivilDate civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = floor_div(days, 146097);
    const std::int64_t doe = days - era * 146097;                                 // [0, 146096]
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;                                  // [0, 11]
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// Two decimal digits of `value` (below 100) at text[at].
void put_digits(std::string& text, std::size_t at, unsigned value) {
    text[at] = static_cast<char>('0' + value / 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
}

std::string format_year(std::int64_t year) {
    if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
    return fmt::format("{:+05}", year);
}

void write_leg(util::JsonWriter& w, const OrderLeg& leg) {
    w.begin_object();
    w.key("instrument").opt_string(leg.instrument);
    w.key("positionEffect").opt_string(leg.positionEffect);
    w.key("price").opt_number(leg.price);
    w.key("legRatio").opt_number(leg.legRatio);
    w.key("quantity").opt_number(leg.quantity);
    w.key("filledQuantity").opt_number(leg.filledQuantity);
    w.key("remainingQuantity").opt_number(leg.remainingQuantity);
    w.key("averagePrice").opt_number(leg.averagePrice);
    w.end_object();
}

util::JsonWriter::Layout layout_of(bool indented) {
    return indented ? util::JsonWriter::Layout::Indented : util::JsonWriter::Layout::Compact;
}

}  // namespace

void write_order_members(util::JsonWriter& w, const Order& o) {
    w.key("account").opt_string(o.account);
    w.key("orderId").opt_string(o.orderId);
    w.key("orderCode").opt_string(o.orderCode);
    w.key("version").opt_integer(o.version);
    w.key("clientOrderId").opt_string(o.clientOrderId);
    w.key("actionCode").opt_string(o.actionCode);
    w.key("legCount").opt_integer(o.legCount);
    w.key("type").opt_string(o.type);
    w.key("instrument").opt_string(o.instrument);
    w.key("status").opt_string(o.status);
    w.key("finalStatus").opt_boolean(o.finalStatus);
    w.key("side").opt_string(o.side);
    w.key("tif").opt_string(o.tif);
    w.key("legs");
    if (o.legs) {
        w.begin_array();
        for (const OrderLeg& leg : *o.legs) write_leg(w, leg);
        w.end_array();
    } else {
        w.null();
    }
    w.key("issueTime").opt_string(o.issueTime);
    w.key("transactionTime").opt_string(o.transactionTime);
    w.key("orderChainId").opt_string(o.orderChainId);
    w.key("quantity").opt_number(o.quantity);
    w.key("limitPrice").opt_number(o.limitPrice);
    w.key("averagePrice").opt_number(o.averagePrice);
    w.key("filledQuantity").opt_number(o.filledQuantity);
    w.key("remainingQuantity").opt_number(o.remainingQuantity);
    w.key("timeInForce").opt_string(o.timeInForce);
    // instruments, createdTime, modifiedTime and lastFillTime are read, never written here.
}

std::string epoch_ms_to_iso(std::int64_t ms) {
    const std::int64_t seconds = ms / 1000;  // toward zero
    if (ms % 1000 < 0) return {};
    const std::int64_t days = floor_div(seconds, 86400);
    const std::int64_t second_of_day = seconds - days * 86400;
    const CivilDate date = civil_from_days(days);
    if (date.year < kMinYear || date.year > kMaxYear) return {};
    const auto hour = static_cast<unsigned>(second_of_day / 3600);
    const auto minute = static_cast<unsigned>(second_of_day / 60 % 60);
    const auto second = static_cast<unsigned>(second_of_day % 60);
    if (date.year < 0 || date.year > 9999)
        return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", format_year(date.year), date.month, date.day, hour,
                           minute, second);
    // Four-digit years, the only ones live data carries: written in place, as this runs for
    // every order of every pushed order list.
    std::string text = "0000-00-00T00:00:00Z";
    const auto year = static_cast<unsigned>(date.year);
    put_digits(text, 0, year / 100);
    put_digits(text, 2, year % 100);
    put_digits(text, 5, date.month);
    put_digits(text, 8, date.day);
    put_digits(text, 11, hour);
    put_digits(text, 14, minute);
    put_digits(text, 17, second);
    return text;
}

std::string order_to_json(const Order& order, bool indented) {
    util::JsonWriter writer(layout_of(indented));
    writer.begin_object();
    write_order_members(writer, order);
    writer.end_object();
    return writer.take();
}

std::string order_leg_to_json(const OrderLeg& leg, bool indented) {
    util::JsonWriter writer(layout_of(indented));
    write_leg(writer, leg);
    return writer.take();
}

std::optional<double> shown_quantity(std::optional<double> quantity) {
    if (!quantity) return std::nullopt;
    return std::fabs(*quantity);
}

bool is_pending(const Order& order) {
    if (order.finalStatus.value_or(false)) return false;
    if (!order.status) return true;
    static constexpr std::string_view kTerminal[] = {"FILLED",   "CANCELLED", "CANCELED",
                                                     "REJECTED", "EXPIRED",   "COMPLETED"};
    for (std::string_view s : kTerminal) {
        if (*order.status == s) return false;
    }
    return true;
}

}  // namespace corvane::types
