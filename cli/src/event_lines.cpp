/*
 * Turns one broker event into output lines, each plain text or a JSON object as the context asks.
 * event_lines hands the event to a Lines visitor, whose overload for that event type builds the
 * body; json_line or text_line puts the type and time in front, and the finished line joins the
 * visitor's list. ToldFills keeps a set of execution ids and edits the event itself, so it takes
 * effect only when applied before event_lines.
 */
#include "event_lines.h"

#include <fmt/format.h>

#include "json_reports.h"
#include "order_plan.h"
#include "outcome.h"
#include "request_json.h"
#include "util/float_text.h"
#include "util/json_writer.h"

namespace corvane::cli {

namespace {

using util::JsonWriter;

// A dash keeps an absent figure apart from a real 0.
std::string number_or_dash(const std::optional<double>& value) {
    return value ? util::f64_plain_text(*value) : std::string("-");
}

// A JSON line: {"type": ..., "time": ..., members...}.
template <class Members>
std::string json_line(std::string_view type, const LineContext& c, Members members) {
    JsonWriter w;
    w.begin_object();
    w.key("type").string(type);
    w.key("time").opt_string(iso_utc_millis(c.now_ms));
    // members runs while the object is still open, so it must write whole key and value pairs and
    // close any array or object it begins; end_object then closes the line's own.
    members(w);
    w.end_object();
    std::string line = w.take();
    line += '\n';
    return line;
}

// rest goes into the line as it is, so callers pass broker text through shown() first. A time that
// iso_utc_millis can't give is printed as ?.
std::string text_line(const LineContext& c, std::string_view type, const std::string& rest) {
    return fmt::format("{} {} {}\n", iso_utc_millis(c.now_ms).value_or("?"), type, rest);
}

std::string position_symbol(const Position& p) {
    if (p.symbol) return *p.symbol;
    if (p.positionKey && p.positionKey->positionCode) return *p.positionKey->positionCode;
    return "?";
}

// Holds the context by reference, so it must not outlive the LineContext it was made from. Each
// overload that writes output tests c.json and builds just the form asked for.
struct Lines {
    const LineContext& c;
    std::vector<std::string> out;

    void operator()(const events::PriceUpdate& e) {
        const PriceQuote& q = e.quote;
        if (!c.symbols.contains(q.symbol)) return;
        if (c.json) {
            out.push_back(json_line("quote", c, [&](JsonWriter& w) {
                w.key("symbol").string(q.symbol);
                w.key("bid").opt_number(q.bid);
                w.key("ask").opt_number(q.ask);
                w.key("last").opt_number(q.last);
                w.key("bidSize").opt_number(q.bid_size);
                w.key("askSize").opt_number(q.ask_size);
                w.key("lastSize").opt_number(q.last_size);
                w.key("quoteTime").opt_string(q.time ? iso_utc_millis(*q.time) : std::nullopt);
            }));
            return;
        }
        out.push_back(text_line(c, "quote", fmt::format("{} bid {} ask {} last {}", shown(q.symbol), number_or_dash(q.bid),
                                                        number_or_dash(q.ask), number_or_dash(q.last))));
    }

    void operator()(const events::QuoteStatus& e) {
        if (!c.symbols.contains(e.symbol)) return;
        // Worked out ahead of the branch because both forms use it. With no feed, symbol XYZ and
        // problem "halted", the text part reads "XYZ -: halted".
        const std::optional<std::string> feed =
            e.feed ? std::optional<std::string>(std::string(quote_feed_text(*e.feed))) : std::nullopt;
        if (c.json) {
            out.push_back(json_line("quoteStatus", c, [&](JsonWriter& w) {
                w.key("symbol").string(e.symbol);
                w.key("feed").opt_string(feed);
                w.key("problem").opt_string(e.problem);
            }));
            return;
        }
        out.push_back(text_line(c, "quote-status",
                                fmt::format("{} {}{}", shown(e.symbol), feed.value_or("-"),
                                            e.problem ? ": " + shown(*e.problem) : std::string())));
    }

    void operator()(const events::Orders& e) {
        if (c.json) {
            const Currencies currencies(c.instruments);
            out.push_back(json_line("orders", c, [&](JsonWriter& w) {
                w.key("accountId").string(e.account_id);
                w.key("orders").begin_array();
                for (const Order& o : e.orders) write_order(w, o, currencies);
                w.end_array();
            }));
            return;
        }
        // The count comes first and each order follows after a semicolon, so the whole list stays
        // on one line; an account with no orders gives its id and 0.
        std::string rest = fmt::format("{} {}", shown(e.account_id), e.orders.size());
        for (const Order& o : e.orders)
            rest += fmt::format("; {} {} {}", shown(o.orderId.value_or("?")), describe_order(o),
                                shown(o.status.value_or("?")));
        out.push_back(text_line(c, "orders", rest));
    }

    void operator()(const events::Positions& e) {
        if (c.json) {
            const Currencies currencies(c.instruments);
            out.push_back(json_line("positions", c, [&](JsonWriter& w) {
                w.key("accountId").string(e.account_id);
                w.key("positions").begin_array();
                for (const Position& p : e.positions) write_position(w, p, currencies);
                w.end_array();
            }));
            return;
        }
        std::string rest = fmt::format("{} {}", shown(e.account_id), e.positions.size());
        for (const Position& p : e.positions)
            rest += fmt::format("; {} {}", shown(position_symbol(p)), number_or_dash(p.quantity));
        out.push_back(text_line(c, "positions", rest));
    }

    void operator()(const events::Fills& e) {
        // Here the form is tested inside the loop, with continue in place of return, because each
        // fill gets its own line. An event with no fills gives none.
        for (const Fill& f : e.fills) {
            if (c.json) {
                out.push_back(json_line("fill", c, [&](JsonWriter& w) {
                    w.key("fill");
                    write_fill(w, f);
                }));
                continue;
            }
            out.push_back(text_line(
                c, "fill",
                fmt::format("{} {} {} {} @ {} order {} execution {}", shown(f.account_id), shown(f.side),
                            util::f64_plain_text(f.quantity), shown(f.symbol), util::f64_plain_text(f.price),
                            shown(f.order_id.value_or("?")), shown(f.execution_id))));
        }
    }

    void operator()(const events::AccountMetrics& e) {
        if (c.json) {
            out.push_back(json_line("metrics", c, [&](JsonWriter& w) {
                w.key("accountId").string(e.account_id);
                w.key("metrics");
                write_metrics(w, e.metrics);
            }));
            return;
        }
        const AccountMetrics& m = e.metrics;
        std::string rest = shown(e.account_id);
        const std::pair<std::string_view, const std::optional<double>*> figures[] = {
            {"equity", &m.equity}, {"available", &m.availableFunds}, {"open-pl", &m.openPl},
            {"day-pl", &m.dayNetPl}, {"initial-margin", &m.initialMargin}, {"net-liquidation", &m.netLiquidation}};
        // The table holds pointers to the optionals, so *value is the optional and **value its
        // number. A figure without a value is left out, name and all, where the quote line would
        // show a dash.
        for (const auto& [name, value] : figures)
            if (*value) rest += fmt::format(" {} {}", name, util::f64_plain_text(**value));
        out.push_back(text_line(c, "metrics", rest));
    }

    void operator()(const events::LinkStatus& e) {
        const std::string_view phase = link_phase_text(e.phase);
        if (c.json) {
            out.push_back(json_line("link", c, [&](JsonWriter& w) {
                w.key("phase").string(phase);
                w.key("cause");
                // An empty cause is written as null, so a script can test for its absence; the
                // text form drops the colon with it.
                if (e.cause.empty()) {
                    w.null();
                } else {
                    w.string(e.cause);
                }
                w.key("since").opt_string(iso_utc_millis(e.since_ms));
                w.key("attempt").integer(e.attempt);
                w.key("nextTry").opt_string(e.next_try_ms ? iso_utc_millis(*e.next_try_ms) : std::nullopt);
            }));
            return;
        }
        std::string rest(phase);
        // Attempt 0 goes unmentioned in text, though JSON writes the number whatever it is.
        if (e.attempt > 0) rest += fmt::format(" (attempt {})", e.attempt);
        if (!e.cause.empty()) rest += ": " + shown(e.cause);
        out.push_back(text_line(c, "link", rest));
    }

    void operator()(const events::AccountSwitched& e) {
        if (c.json) {
            out.push_back(json_line("account", c, [&](JsonWriter& w) { w.key("accountId").string(e.account_id); }));
            return;
        }
        out.push_back(text_line(c, "account", shown(e.account_id)));
    }

    // Nothing a reader follows: the account list, the catalogue, locate lists, ticks.
    void operator()(const events::Accounts&) {}
    void operator()(const events::Instruments&) {}
    void operator()(const events::ShortLocateDestinations&) {}
    void operator()(const events::Tick&) {}
};

}  // namespace

std::vector<std::string> event_lines(const BrokerEvent& event, const LineContext& context) {
    Lines lines{context, {}};
    // lines is passed as an lvalue, so the overload fills this object's out. std::visit needs an
    // overload for every type in BrokerEvent, which is why silent events have empty ones and a new
    // event type must get one too.
    std::visit(lines, event);
    return std::move(lines.out);
}

ToldFills::ToldFills(const std::vector<Fill>& seen) {
    for (const Fill& f : seen) told_.insert(f.execution_id);
}

void ToldFills::drop_told(BrokerEvent& event) {
    auto* fills = std::get_if<events::Fills>(&event);
    if (!fills) return;
    // insert both tests and records: its second is false when the id was there already. With e1
    // told and an event of e1, e2, e2, the first e2 stays and the other two go. The event may end
    // up with no fills, which then gives no lines.
    std::erase_if(fills->fills, [&](const Fill& f) { return !told_.insert(f.execution_id).second; });
}

}  // namespace corvane::cli
