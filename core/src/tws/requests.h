#pragma once
// Request payloads (client to server), without the length prefix. Layouts that change with the
// negotiated server version take it as the first argument. Defaults of unset order fields are
// spelled the way IB's reference client spells them.

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"
#include "tws/records.h"
#include "tws/versions.h"

namespace corvane::tws::requests {

// Request message ids.
inline constexpr int kReqMktData = 1;
inline constexpr int kCancelMktData = 2;
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqExecutions = 7;
inline constexpr int kReqContractData = 9;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqCompletedOrders = 99;
inline constexpr int kReqCurrentTime = 49;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kReqMarketDataType = 59;
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnl = 92;
inline constexpr int kCancelPnl = 93;
inline constexpr int kReqPnlSingle = 94;
inline constexpr int kCancelPnlSingle = 95;

// Server versions from which optional requests exist.
inline constexpr int kMinVersionMatchingSymbols = versions::kMatchingSymbols;
inline constexpr int kMinVersionPnl = versions::kPnl;

Result<std::string> start_api(int client_id);
Result<std::string> req_account_summary(int req_id, std::string_view group, std::string_view tags);
Result<std::string> cancel_account_summary(int req_id);
Result<std::string> req_positions();
Result<std::string> cancel_positions();
Result<std::string> req_all_open_orders();
// The day's finished orders; `api_only` leaves out those entered in TWS by hand.
Result<std::string> req_completed_orders(bool api_only);
Result<std::string> req_current_time();
Result<std::string> req_pnl(int req_id, std::string_view account, std::string_view model_code);
Result<std::string> cancel_pnl(int req_id);
// The P&L of one position (the contract `con_id` in `account`), until cancelled.
Result<std::string> req_pnl_single(int req_id, std::string_view account, std::string_view model_code,
                                   std::int64_t con_id);
Result<std::string> cancel_pnl_single(int req_id);
Result<std::string> req_matching_symbols(int req_id, std::string_view pattern);
Result<std::string> req_contract_data(int server_version, int req_id, const Contract& contract);
// Non-combo, non-algo MKT, LMT, STP, STP LMT, TRAIL and TRAIL LIMIT orders, with parent id,
// OCA group, transmit and whatIf as the order says; other kinds are refused because their
// layouts carry blocks this client does not write.
Result<std::string> place_order(int server_version, int order_id, const Contract& contract,
                                const Order& order);
Result<std::string> cancel_order(int server_version, int order_id,
                                 std::string_view manual_order_cancel_time);

// Streaming (or snapshot) market data for one contract; combos (BAG) are refused because their
// legs block is not written. Unset contract numbers (no contract id, no strike) go out as empty
// fields.
struct MarketDataRequest {
    std::string generic_ticks;  // comma-separated generic tick ids; empty for the default set
    bool snapshot = false;
    bool regulatory_snapshot = false;  // written from server version 114
};
Result<std::string> req_mkt_data(int server_version, int req_id, const Contract& contract,
                                 const MarketDataRequest& options);
Result<std::string> cancel_mkt_data(int req_id);
Result<std::string> req_market_data_type(MarketDataType type);

// Which executions REQ_EXECUTIONS lists; empty texts and client id 0 filter nothing. `time` is
// "yyyymmdd-hh:mm:ss": executions after it.
struct ExecutionFilter {
    int client_id = 0;
    std::string account;
    std::string time;
    std::string symbol;
    std::string sec_type;
    std::string exchange;
    std::string side;
};
Result<std::string> req_executions(int req_id, const ExecutionFilter& filter);

}  // namespace corvane::tws::requests
