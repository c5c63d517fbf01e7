#pragma once
// What changed between two lists of the current account's orders or positions, said where the
// eye is: fills, part fills, rejections (with their reason), cancels, orders that left the
// working list, positions that moved. Each notice names the row to highlight.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "types.h"

namespace corvane::tui {

struct Notice {
    std::string text;    // the message pane's line
    std::string row_id;  // the order or position row it is about (see order_row_id, position_row_id)
    bool alert = false;  // a fill or a rejection: rings the bell when it is on
    // An order left the working list without saying whether it filled: the day's history may.
    bool outcome_unknown = false;
    // An order told filled: its id and filled quantity (unsigned), so that the one fill line
    // that already says as much stands for it.
    struct Filled {
        std::string order_id;
        double quantity = 0;
    };
    std::optional<Filled> filled = std::nullopt;
};

// A finished order already known (the history's), by row id; null when none.
using FinishedLookup = std::function<const Order*(const std::string& row_id)>;

// The identity of a row: an order by its chain id (else its id), a position by its code (else
// its instrument and symbol). Empty when the record names none.
std::string order_row_id(const Order& order);
std::string position_row_id(const Position& position);

// `after` replaced `before` whole (or is `before` with changed orders merged in). An order that
// left the list is told filled or cancelled when `finished` knows it so, else as not yet known.
std::vector<Notice> order_notices(const std::vector<Order>& before, const std::vector<Order>& after,
                                  const FinishedLookup& finished = {});
// What became of an order that had left the list, now that the day's history tells it.
std::optional<Notice> history_notice(const Order& finished);
// "AAPL BUY filled 2 @ 191.45 (order 500001)", one per fill.
std::vector<Notice> fill_notices(const std::vector<Fill>& fills);
std::vector<Notice> position_notices(const std::vector<Position>& before, const std::vector<Position>& after);

// Positions held in `before` and flat in `after` whose symbol still has working orders in
// `orders`: each would open the position again (a protective stop left behind a close).
std::vector<Notice> reopen_notices(const std::vector<Position>& before, const std::vector<Position>& after,
                                   const std::vector<Order>& orders);

// "LIMIT BUY 3 AAPL @ 191.47": an order as the trader typed it.
std::string order_words(const Order& order);

}  // namespace corvane::tui
