#pragma once
// TWS API socket client for the subset the IBKR back end uses: one TCP connection to TWS or
// IB Gateway, version negotiation over 100..193, one reader thread that decodes every
// incoming message and routes it to the subscription it belongs to.
//
// Thread safety: every method may be called from any thread, also while subscriptions are read
// on other threads. Requests are written under a send lock; the routing table has its own lock.
//
// Lifetime: destroying the Client (or calling disconnect) closes the socket, stops the reader
// thread and ends every subscription with EndReason::Disconnected, waking blocked readers.
// Subscriptions may outlive the Client; they are then simply ended.
//
// Errors: transport and handshake failures are Error::io; a closed connection is
// Error::not_connected; requests refused locally (server too old, a malformed request) are
// Error::config; errors TWS reports for a request are Error::broker.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.h"
#include "tws/pacer.h"
#include "tws/messages.h"
#include "tws/records.h"
#include "tws/requests.h"
#include "tws/subscription.h"

namespace corvane::tws {

// The server versions announced in the handshake.
inline constexpr int kMinServerVersion = 100;
inline constexpr int kMaxServerVersion = 193;

struct ConnectOptions {
    // Bound on the whole handshake: server version reply, then the accounts and first order id.
    std::chrono::milliseconds handshake_timeout{10'000};
    // Gets one line, on the reader thread, for what no subscription reports: TWS's notices about
    // its own link to IB (1100, 1101, 1102, 2110) and messages that cannot be decoded.
    std::function<void(const std::string&)> on_diagnostic;
    // The outgoing message rate every request is held to.
    PacerLimits pacing;
};

// Items of the subscriptions. SnapshotEnd marks the first complete set of a live subscription.
using AccountSummaryItem = std::variant<AccountSummaryRow, SnapshotEnd>;
using PositionItem = std::variant<PositionRow, SnapshotEnd>;
// The all-open-orders snapshot; it completes after TWS's end-of-open-orders marker.
using OpenOrdersItem = std::variant<OpenOrder, OrderStatus, ErrorMessage>;
// Everything TWS pushes about orders on this connection, and notices not tied to a request.
using OrderUpdate = std::variant<OpenOrder, OrderStatus, Execution, CommissionReport, ErrorMessage>;
// Replies about one order after a cancel request.
using CancelReply = std::variant<OrderStatus, ErrorMessage>;
// What one market data line delivers: ticks, its data type, its request parameters, and the
// errors and warnings TWS reports for it (see ends_market_data for those that stop it).
using MarketDataItem = std::variant<TickPrice, TickSize, TickString, TickRequestParams,
                                    MarketDataTypeReport, ErrorMessage>;

class Connection;  // the socket, the reader thread and the routing table

class Client {
public:
    // Connects, sends the handshake and START_API, and waits (up to handshake_timeout) until
    // TWS has sent the managed accounts and the next valid order id.
    // Failure texts: nothing listening -> contains "Connection refused"; the peer closes during
    // the handshake -> contains "connection reset" and "fill whole buffer"; no reply in time ->
    // names the timeout.
    static Result<std::unique_ptr<Client>> connect(std::string_view host, std::uint16_t port,
                                                   int client_id,
                                                   const ConnectOptions& options = {});
    // The same with "host:port" ("[v6addr]:port" for IPv6 literals).
    static Result<std::unique_ptr<Client>> connect(std::string_view address, int client_id,
                                                   const ConnectOptions& options = {});

    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Closes the connection and ends every subscription. Idempotent.
    void disconnect();
    // The same after reading what TWS still sends for at most `linger` (see
    // Connection::close_gracefully): requests already written are not lost to a reset.
    void close_gracefully(std::chrono::milliseconds linger);
    bool is_connected() const;
    // When bytes from TWS last arrived (the end of the handshake before any later ones).
    std::chrono::steady_clock::time_point last_received() const;
    // Sends REQ_CURRENT_TIME, the cheapest request TWS answers: an answer (or anything else
    // arriving) tells a quiet TWS from one that stopped answering.
    Status request_current_time();

    int server_version() const;
    const std::string& connection_time() const;
    int client_id() const;

    // The account codes of the login, in TWS order, empty entries dropped: the latest
    // MANAGED_ACCTS list (the first one arrives during connect).
    Result<std::vector<std::string>> managed_accounts() const;

    // A fresh order id on every call, counting up from TWS's next valid id.
    int next_order_id();
    // The id next_order_id would give, without taking it.
    int peek_next_order_id() const;
    // Order ids below `id` are not given from now on, whatever TWS's next valid id says.
    void raise_next_order_id(int id);

    // Rows for every account x tag, a SnapshotEnd, then updates until cancelled (cancelling
    // sends CANCEL_ACCOUNT_SUMMARY). TWS allows only two at a time: cancel after the end.
    Result<Subscription<AccountSummaryItem>> req_account_summary(std::string_view group,
                                                                 std::string_view tags);
    // Rows for every account, a SnapshotEnd, then changes until cancelled.
    Result<Subscription<PositionItem>> req_positions();
    // Open orders of every client and account; completes after the end marker.
    Result<Subscription<OpenOrdersItem>> req_all_open_orders();
    // The day's finished orders of every client; completes after the end marker. Needs server
    // version 150.
    Result<Subscription<messages::CompletedOrder>> req_completed_orders();
    // Order messages pushed from now on (placements, status changes, fills, commissions) and
    // notices; ends only when cancelled or when the connection closes.
    Result<Subscription<OrderUpdate>> order_updates();
    // The executions the filter names (by default TWS keeps those since midnight); completes
    // after TWS's end marker. Their commission reports arrive through order_updates().
    Result<Subscription<Execution>> req_executions(const requests::ExecutionFilter& filter = {});
    // Daily / unrealized / realized P&L of one position while subscribed (cancelling sends
    // CANCEL_PNL_SINGLE). Needs server version 127. Each update holds every figure, so only the
    // newest waits for a reader (as for req_pnl).
    Result<Subscription<PnlSingle>> req_pnl_single(std::string_view account, std::int64_t con_id);
    // Daily / unrealized / realized P&L of an account while subscribed. Needs server version 127.
    Result<Subscription<PnL>> req_pnl(std::string_view account, std::string_view model_code);

    // Sends PLACE_ORDER for a plain stock MKT or LMT order; success means sent. Its progress
    // arrives through order_updates(). The caller keeps ids increasing across threads.
    Status place_order(int order_id, const Contract& contract, const Order& order);
    // The same under a fresh order id, taken and sent in one step so that concurrent callers'
    // ids reach TWS in increasing order; returns the id. `before_send`, when given, is called
    // with the id once the request is built and before it goes out (under the send lock).
    Result<int> place_new_order(const Contract& contract, const Order& order,
                                const std::function<void(int)>& before_send = {});
    // Sends CANCEL_ORDER. The replies end after a terminal status, after an error TWS reports
    // for the order (202 "Order Canceled" included, delivered first), or when the connection
    // closes.
    Result<Subscription<CancelReply>> cancel_order(int order_id,
                                                   std::string_view manual_order_cancel_time = "");

    // One item per hit, then completed. Needs server version 108.
    Result<Subscription<ContractDescription>> req_matching_symbols(std::string_view pattern);
    // One item per matching contract, then completed; "no security definition" ends it with
    // that TWS error.
    Result<Subscription<ContractDetails>> req_contract_details(const Contract& contract);

    // Sets the kind of market data later requests get (TWS's default is live only).
    Status req_market_data_type(MarketDataType type);
    // One market data line for the contract, until cancelled (CANCEL_MKT_DATA) or stopped by
    // TWS with an error; each line counts against the account's market data lines at TWS.
    Result<Subscription<MarketDataItem>> req_mkt_data(const Contract& contract,
                                                      const requests::MarketDataRequest& options = {});

private:
    explicit Client(std::shared_ptr<Connection> connection);
    std::shared_ptr<Connection> connection_;
};

}  // namespace corvane::tws
