/*
 * Builds the session tests' accounts and positions by value, setting just the fields a test names
 * and leaving the others as default-constructed.
 */
#pragma once
// Small records for the layer's tests.

#include <string>
#include <utility>

#include "types.h"

namespace corvane::testing {

inline Account paper_account(std::string id) {
    Account a;
    a.id = std::move(id);
    a.paperMoney = true;
    return a;
}

inline Position position(std::string symbol, double quantity) {
    Position p;
    p.symbol = std::move(symbol);
    p.quantity = quantity;
    return p;
}

}  // namespace corvane::testing
