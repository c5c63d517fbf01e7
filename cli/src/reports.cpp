#include "reports.h"

#include <cmath>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/safe_text.h"

namespace corvane::cli {

namespace {

// Every text a broker sent goes through here before it reaches a table.
std::string shown(std::string_view text) { return util::terminal_safe(text); }
std::string shown_or_unknown(const std::optional<std::string>& text) { return shown(or_unknown(text)); }

std::string_view account_type(const Account& account) {
    return account.is_paper() ? "Paper" : "Live";
}

void append_metric(std::string& out, std::string_view label, const std::optional<double>& value) {
    if (value) out += fmt::format("{}{:>12.2f}\n", label, *value);
}

// positionKey.positionCode stands in for a missing symbol.
std::string_view position_symbol(const Position& p) {
    if (p.symbol) return *p.symbol;
    if (p.positionKey && p.positionKey->positionCode) return *p.positionKey->positionCode;
    return "?";
}

// Text padded with spaces to `width` characters (code points, not display columns: a wide
// character counts as one); longer text is kept whole.
std::string pad(std::string_view text, std::size_t width, bool left_aligned) {
    std::size_t chars = 0;
    for (const char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    const std::string fill(chars < width ? width - chars : 0, ' ');
    return left_aligned ? std::string(text) + fill : fill + std::string(text);
}
std::string left(std::string_view text, std::size_t width) { return pad(text, width, true); }
std::string right(std::string_view text, std::size_t width) { return pad(text, width, false); }

struct OrderFigures {
    double quantity;
    double price;
};

// The first leg's quantity and price; an order without legs (every IBKR order) shows its own
// quantity and limit price. Absent figures show as 0.
OrderFigures order_figures(const Order& o) {
    if (o.legs && !o.legs->empty()) {
        const OrderLeg& leg = o.legs->front();
        return {leg.quantity.value_or(0.0), leg.price.value_or(0.0)};
    }
    return {o.quantity.value_or(0.0), o.limitPrice.value_or(0.0)};
}

}  // namespace

std::string_view or_unknown(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view("?");
}

std::string render_status(const AppState& state) {
    std::string out = "=== Account Status ===\n";
    if (const auto& account = state.current_account) {
        out += fmt::format("Account:  {} ({})\n", shown(account->id), shown_or_unknown(account->accountCode));
        out += fmt::format("Type:     {}\n", account_type(*account));
        if (account->currency) out += fmt::format("Currency: {}\n", shown(*account->currency));
    }
    if (const auto& m = state.metrics) {
        out += "\n--- Metrics ---\n";
        append_metric(out, "Equity:          ", m->equity);
        append_metric(out, "Cash Balance:    ", m->cashWithoutLoan);
        append_metric(out, "Available Funds: ", m->availableFunds);
        append_metric(out, "Open P&L:        ", m->openPl);
        append_metric(out, "Initial Margin:  ", m->initialMargin);
    }
    out += fmt::format("\nPositions: {}\nOrders:    {}\n", state.positions.size(), state.orders.size());
    return out;
}

std::string render_positions(const AppState& state) {
    if (state.positions.empty()) return "No open positions.\n";
    std::string out = fmt::format("{:<10} {:>8} {:>12} {:>12}\n", "Symbol", "Qty", "Cost", "Cost Basis");
    out += std::string(46, '-') + "\n";
    const auto& account = state.current_account;
    const std::optional<std::string> account_currency = account ? account->currency : std::nullopt;
    for (const Position& p : state.positions) {
        // Amounts in another currency than the account's say which one.
        const std::string currency =
            p.currency && p.currency != account_currency ? " " + shown(*p.currency) : std::string();
        out += fmt::format("{} {:>8.1f} {:>12.2f} {:>12.2f}{}\n", left(shown(position_symbol(p)), 10),
                           p.quantity.value_or(0.0), p.cost.value_or(0.0), p.costBasis.value_or(0.0),
                           currency);
    }
    return out;
}

std::string render_orders(const AppState& state) {
    if (state.orders.empty()) return "No pending orders.\n";
    std::string out = fmt::format("{:<10} {:>6} {:>8} {:>8} {:>10} {:>10}\n", "Symbol", "Side", "Type",
                                  "Qty", "Price", "Status");
    out += std::string(58, '-') + "\n";
    for (const Order& o : state.orders) {
        const OrderFigures figures = order_figures(o);
        out += fmt::format("{} {} {} {:>8.1f} {:>10.2f} {}\n", left(shown_or_unknown(o.instrument), 10),
                           right(shown_or_unknown(o.side), 6), right(shown_or_unknown(o.type), 8),
                           std::fabs(figures.quantity), figures.price, right(shown_or_unknown(o.status), 10));
    }
    return out;
}

std::string render_accounts(const AppState& state) {
    std::string out = "=== Accounts ===\n";
    const Account* current = state.current_account ? &*state.current_account : nullptr;
    for (const Account& a : state.accounts) {
        const std::string asset_types =
            a.tradeAssetTypes ? shown(fmt::format("{}", fmt::join(*a.tradeAssetTypes, ", "))) : std::string();
        const bool is_current = current && current->id == a.id;
        out += fmt::format("  {} ({}) - {} {}{}\n", shown(a.id), shown_or_unknown(a.accountCode), account_type(a),
                           asset_types, is_current ? " *" : "");
    }
    return out;
}

}  // namespace corvane::cli
