/*
 * Turns TWS executions into fills, one per execution id. The text time becomes epoch milliseconds,
 * the other fields are copied into a Fill, and a commission report that came first is merged in; a
 * later one updates the stored fill. Both add overloads share two maps under one mutex, so the two
 * messages may arrive in either order. fetch_executions feeds the book from a TWS subscription
 * until it ends or falls silent.
 */
#include "ibkr/fills.h"

#include <cctype>
#include <algorithm>
#include <charconv>

#include <date/tz.h>

#include "util/diag.h"

namespace corvane::ibkr {

namespace {

// Reads a field of exactly `digits` characters. from_chars stops early at a character it cannot
// use, so the end check turns down "1:" as a two-digit hour. `at` moves only on success.
bool read_int(std::string_view text, std::size_t& at, std::size_t digits, int& out) {
    if (at + digits > text.size()) return false;
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + digits, out);
    if (ec != std::errc() || end != text.data() + at + digits) return false;
    at += digits;
    return true;
}

bool skip(std::string_view text, std::size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

// Sets only what is still empty: the first value wins, and a repeated report leaves the fill as it
// was.
void merge_commission(Fill& fill, const tws::CommissionReport& report) {
    if (!fill.commission) fill.commission = report.commission;
    if (!fill.commission_currency && !report.currency.empty()) fill.commission_currency = report.currency;
    if (!fill.realized_pnl) fill.realized_pnl = report.realized_pnl;
}

}  // namespace

// "20240102 10:15:00 US/Eastern" gives the date, 10:15:00 and the zone; at UTC-5 that is 15:15:00
// UTC, so 1704208500000.
std::optional<std::int64_t> execution_time_ms(std::string_view text) {
    std::size_t at = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!read_int(text, at, 4, y) || !read_int(text, at, 2, mo) || !read_int(text, at, 2, d)) return std::nullopt;
    if (at < text.size() && text[at] == '-') ++at;
    while (at < text.size() && text[at] == ' ') ++at;
    if (!read_int(text, at, 2, h) || !skip(text, at, ':') || !read_int(text, at, 2, mi) || !skip(text, at, ':') ||
        !read_int(text, at, 2, s))
        return std::nullopt;
    while (at < text.size() && text[at] == ' ') ++at;
    const std::string_view zone_name = text.substr(at);
    const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                                   date::day{static_cast<unsigned>(d)}};
    // ok() turns down dates such as 30 February. Second 60 passes and rolls over: 23:59:60 becomes
    // 00:00:00 of the next day.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    const auto local = date::local_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} +
                       std::chrono::seconds{s};
    try {
        const date::time_zone* zone =
            zone_name.empty() ? date::current_zone() : date::locate_zone(std::string(zone_name));
        // Without a choice, to_sys throws for a local time that a clock change repeats or skips.
        // With `earliest`, 01:30 US/Eastern on 3 November 2024 is the first of the two, 05:30 UTC.
        const auto utc = zone->to_sys(local, date::choose::earliest);
        return std::chrono::duration_cast<std::chrono::milliseconds>(utc.time_since_epoch()).count();
    } catch (const std::exception&) {
        // An unknown zone name (the date library reports it by throwing).
        return std::nullopt;
    }
}

Fill fill_from_execution(const tws::Execution& e) {
    Fill f;
    f.execution_id = e.exec_id;
    f.order_id = std::to_string(e.order_id);
    f.client_id = e.client_id;
    f.account_id = e.account;
    f.symbol = e.contract.symbol;
    f.side = e.side == "SLD" ? "SELL" : e.side == "BOT" ? "BUY" : e.side;
    f.quantity = e.shares;
    f.price = e.price;
    // An unreadable time: when it was seen, so it still counts among today's fills.
    f.time_ms = execution_time_ms(e.time).value_or(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::system_clock::now().time_since_epoch())
                                                        .count());
    if (!e.order_ref.empty()) f.order_ref = e.order_ref;
    return f;
}

std::optional<Fill> FillBook::add(const tws::Execution& execution) {
    // Without an execution id a fill cannot be told from its repeats: it is not taken.
    if (execution.exec_id.empty()) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (fills_.contains(execution.exec_id)) return std::nullopt;
    Fill fill = fill_from_execution(execution);
    // The report came first: merging it here means the returned fill already carries it.
    if (auto early = unmatched_.find(execution.exec_id); early != unmatched_.end()) {
        merge_commission(fill, early->second);
        unmatched_.erase(early);
    }
    fills_.emplace(fill.execution_id, fill);
    return fill;
}

std::optional<Fill> FillBook::add(const tws::CommissionReport& report) {
    if (report.exec_id.empty()) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto known = fills_.find(report.exec_id);
    if (known == fills_.end()) {
        // While the execution is awaited, a newer report replaces the older one.
        unmatched_.insert_or_assign(report.exec_id, report);
        return std::nullopt;
    }
    // The copy shows whether the report added something; if not, the caller has nothing to tell.
    Fill before = known->second;
    merge_commission(known->second, report);
    if (known->second == before) return std::nullopt;
    return known->second;
}

std::vector<Fill> FillBook::all() const {
    std::lock_guard lock(mutex_);
    std::vector<Fill> out;
    out.reserve(fills_.size());
    for (const auto& [id, fill] : fills_) out.push_back(fill);
    // The map has no order of its own; fills with equal times come out in no fixed order.
    std::ranges::sort(out, {}, &Fill::time_ms);
    return out;
}

void fetch_executions(const std::shared_ptr<tws::Client>& client, FillBook& book,
                      std::chrono::milliseconds idle_limit) {
    auto sub = client->req_executions();
    if (!sub) {
        util::diag("[ibkr] asking for today's executions failed: {}", sub.error().message());
        return;
    }
    for (;;) {
        // The limit applies to each wait, not to the whole answer. Fills added before a timeout or
        // an error stay in the book.
        auto item = sub->next_for(idle_limit);
        if (item) {
            book.add(*item);
            continue;
        }
        if (item.error() == tws::NextError::Timeout) {
            util::diag("[ibkr] today's executions: no answer within {} ms", idle_limit.count());
            sub->cancel();
        } else if (auto st = sub->status(); !st) {
            util::diag("[ibkr] today's executions: {}", st.error().message());
        }
        return;
    }
}

}  // namespace corvane::ibkr
