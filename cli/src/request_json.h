#pragma once
// The outcome pieces as JSON members, shared by --dry-run, the outcome document, watch and the
// fills report. The request itself is written by orders/order_json.h.

#include "orders/order_json.h"
#include "orders/order_request.h"
#include "types.h"
#include "util/json_writer.h"

namespace corvane::cli {

void write_leg(util::JsonWriter& w, const orders::LegOutcome& leg);
void write_fill(util::JsonWriter& w, const Fill& fill);
void write_what_if(util::JsonWriter& w, const orders::WhatIf& what_if);

}  // namespace corvane::cli
