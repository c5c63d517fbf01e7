/*
 * Writes a leg, a fill or a what-if result as one JSON object into a writer the caller owns. Each
 * function opens and closes just its own object, so the caller must have the writer at a place
 * where a value may stand, such as inside an open array or after a key. Every key is written each
 * time, whether or not there is a value, so scripts can rely on the same set of keys.
 */
#include "request_json.h"

#include "json_reports.h"

namespace corvane::cli {

using util::JsonWriter;

void write_leg(JsonWriter& w, const orders::LegOutcome& leg) {
    w.begin_object();
    w.key("role").string(orders::leg_role_text(leg.role));
    w.key("status").string(orders::outcome_kind_text(leg.kind));
    w.key("orderId").opt_string(leg.order_id);
    w.key("clientRef");
    // These two texts are plain strings, not optionals: empty stands for absent and becomes null,
    // not "".
    if (leg.client_ref.empty()) {
        w.null();
    } else {
        w.string(leg.client_ref);
    }
    w.key("reason");
    if (leg.reason.empty()) {
        w.null();
    } else {
        w.string(leg.reason);
    }
    w.end_object();
}

void write_fill(JsonWriter& w, const Fill& f) {
    w.begin_object();
    w.key("executionId").string(f.execution_id);
    w.key("orderId").opt_string(f.order_id);
    // Tests whether an id is present, not its value, so client id 0 is still written as 0.
    w.key("clientId").opt_integer(f.client_id ? std::optional<std::int64_t>(*f.client_id) : std::nullopt);
    w.key("accountId").string(f.account_id);
    w.key("symbol").string(f.symbol);
    w.key("side").string(f.side);
    w.key("quantity").number(f.quantity);
    w.key("price").number(f.price);
    w.key("time").opt_string(iso_utc_millis(f.time_ms));
    w.key("commission").opt_number(f.commission);
    w.key("commissionCurrency").opt_string(f.commission_currency);
    w.key("realizedPnl").opt_number(f.realized_pnl);
    w.key("orderRef").opt_string(f.order_ref);
    w.end_object();
}

// Each figure is optional by itself, so a partial answer still gives a complete object.
void write_what_if(JsonWriter& w, const orders::WhatIf& x) {
    w.begin_object();
    w.key("initialMarginChange").opt_number(x.initial_margin_change);
    w.key("maintenanceMarginChange").opt_number(x.maintenance_margin_change);
    w.key("equityWithLoanChange").opt_number(x.equity_with_loan_change);
    w.key("initialMarginAfter").opt_number(x.initial_margin_after);
    w.key("maintenanceMarginAfter").opt_number(x.maintenance_margin_after);
    w.key("commission").opt_number(x.commission);
    w.key("minCommission").opt_number(x.min_commission);
    w.key("maxCommission").opt_number(x.max_commission);
    w.key("commissionCurrency").opt_string(x.commission_currency);
    w.key("warning").opt_string(x.warning);
    w.end_object();
}

}  // namespace corvane::cli
