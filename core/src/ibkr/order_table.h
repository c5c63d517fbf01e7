#pragma once
// The orders of a TWS session, told apart the way TWS tells them apart: by client id and order
// id (order ids are per client, so another client's order 42 is not ours), and by perm id for
// orders entered in TWS itself, which carry order id 0. Fed with open-order data, statuses and
// the errors TWS ties to this client's orders; lists the current orders of an account.
//
// Orders of other clients are listed with Order.foreign set and an id text that never parses
// as one of ours: "7:42" for order 42 of client 7, "perm:1843920011" for an order entered in TWS.
// Our own orders keep their plain id ("42").
//
// An order that ended (filled, cancelled, rejected) is listed until drop_ended(), so the list
// that reports the end still shows it; after that it is forgotten and later messages about it
// are ignored.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tws/records.h"
#include "../types.h"

namespace corvane::ibkr {

// The id text of an order this client did not place (see above).
std::string foreign_order_id(int client_id, int order_id, std::int64_t perm_id);
// Whether `text` is an id in that form.
bool is_foreign_order_id(std::string_view text);

class OrderTable {
public:
    // `earlier_own_ids`: the client ids earlier sessions of the same layer placed orders under;
    // their orders are ours too (listed under their plain id), since order ids are never used
    // twice within the layer.
    explicit OrderTable(int own_client_id, std::vector<int> earlier_own_ids = {})
        : own_client_id_(own_client_id), earlier_own_ids_(std::move(earlier_own_ids)) {}

    int own_client_id() const { return own_client_id_; }
    const std::vector<int>& earlier_own_ids() const { return earlier_own_ids_; }
    bool is_own(int client_id) const;

    // Each returns whether the listed orders changed.
    // OPEN_ORDER: the order's description, replacing an earlier one (what-if answers are no
    // orders and are not listed).
    bool add_open_order(tws::OpenOrder data);
    // An order this client has just sent, described as sent; TWS's own description wins.
    bool add_placed(tws::OpenOrder data);
    bool add_status(tws::OrderStatus status);
    // A change of this client's order went out: listed as pending until TWS describes the
    // order again (the change took) or answers it with an error (it did not: the order stays
    // as it was, with the reason).
    bool mark_change_pending(int order_id);

    struct ErrorOutcome {
        bool changed = false;
        std::string line;  // what to tell the user ("order 42 rejected: ..."); empty for nothing
    };
    // An error TWS sent with an order id of this client. A rejection (201, 110 off-tick, ...)
    // ends the order as REJECTED with the reason; 202 ends it as CANCELLED. Other errors about a
    // listed order become its statusReason. Notices and refused cancels change nothing.
    ErrorOutcome add_error(const tws::ErrorMessage& error);

    // The listed orders of `account` (orders naming no account included), or of every account,
    // in the order first seen.
    std::vector<Order> orders(std::optional<std::string_view> account = std::nullopt) const;
    // Forgets the orders that ended.
    void drop_ended();

    // Whether orders of an earlier own client id are listed and not ended: TWS sends their
    // changes only to the connection of that id, so they are followed by asking for the open
    // orders again (follow_earlier).
    bool has_earlier_orders() const;
    // Takes what a fresh open-orders table says of the orders of earlier own ids: their current
    // description and status; one no longer listed there has ended in a way nobody here was told,
    // and is listed as UNKNOWN with the reason. Returns whether the listed orders changed.
    bool follow_earlier(const OrderTable& fresh);
    // The working orders of earlier own ids: order id and the client id it was placed under.
    std::vector<std::pair<int, int>> earlier_orders() const;

private:
    struct Key {
        int client_id = 0;
        int order_id = 0;
        std::int64_t perm_id = 0;  // only for order id 0
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const;
    };
    struct Entry {
        Key key;
        std::optional<tws::OpenOrder> data;     // absent until the order is described
        std::optional<tws::OrderStatus> status;  // the latest
        std::optional<std::string> forced_status;  // set by an error that ended the order
        std::optional<std::string> reason;
        bool change_pending = false;
    };

    static Key key_of(int client_id, int order_id, std::int64_t perm_id);
    // The entry for the key, made if needed; nullptr for an order already forgotten.
    Entry* entry_for(const Key& key);
    Entry* find(const Key& key);
    bool listed(const Entry& e) const { return e.data || e.reason; }
    bool of_earlier_id(const Key& k) const { return k.order_id != 0 && k.client_id != own_client_id_ && is_own(k.client_id); }
    bool ended(const Entry& e) const;
    std::string status_text(const Entry& e) const;
    Order to_order(const Entry& e) const;

    int own_client_id_;
    std::vector<int> earlier_own_ids_;
    std::uint64_t next_seq_ = 0;
    std::map<std::uint64_t, Entry> entries_;  // by first sight
    std::unordered_map<Key, std::uint64_t, KeyHash> index_;
    std::unordered_set<Key, KeyHash> forgotten_;
};

}  // namespace corvane::ibkr
