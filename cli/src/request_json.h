#pragma once
// The typed order pieces as JSON members, shared by --dry-run, the outcome document and watch.

#include "orders/order_request.h"
#include "types.h"
#include "util/json_writer.h"

namespace corvane::cli {

// Every member of the request, absent ones as null.
void write_request(util::JsonWriter& w, const orders::OrderRequest& request);
void write_changes(util::JsonWriter& w, const orders::OrderChanges& changes);
void write_leg(util::JsonWriter& w, const orders::LegOutcome& leg);
void write_fill(util::JsonWriter& w, const Fill& fill);
void write_what_if(util::JsonWriter& w, const orders::WhatIf& what_if);

}  // namespace corvane::cli
