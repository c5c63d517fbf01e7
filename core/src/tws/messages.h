#pragma once
// Server messages: one decoder per incoming message id, over every server version from 100 to
// 193. A decoder reads the fields its layout asks for and ignores anything left over.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.h"
#include "tws/records.h"

namespace corvane::tws::messages {

// Incoming message ids.
inline constexpr int kOrderStatus = 3;
inline constexpr int kErrMsg = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecutionData = 11;
inline constexpr int kManagedAccts = 15;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kCompletedOrder = 101;
inline constexpr int kCompletedOrdersEnd = 102;
inline constexpr int kExecutionDataEnd = 55;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPositionData = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kPnl = 94;
inline constexpr int kPnlSingle = 95;
inline constexpr int kTickPrice = 1;
inline constexpr int kTickSize = 2;
inline constexpr int kTickString = 46;
inline constexpr int kMarketDataType = 58;
inline constexpr int kTickReqParams = 81;

struct ManagedAccounts {
    std::vector<std::string> accounts;
};
struct NextValidId {
    int order_id = 0;
};
struct OpenOrderEnd {};
// One finished order of the day (COMPLETED_ORDER): TWS gives no order id nor client id, only
// the permId and the orderRef to know it by.
struct CompletedOrder {
    Contract contract;
    Order order;
    std::string status;            // Filled, Cancelled, ApiCancelled, Inactive
    double filled_quantity = 0;
    std::string completed_time;    // "20240102 10:15:00 US/Eastern"
    std::string completed_status;  // why it ended, in TWS's words
};
struct CompletedOrdersEnd {};
struct ExecutionDataEnd {
    int req_id = 0;
};
struct PositionEnd {};
struct AccountSummary {
    int req_id = 0;
    AccountSummaryRow row;
};
struct AccountSummaryEnd {
    int req_id = 0;
};
struct PnlUpdate {
    int req_id = 0;
    PnL pnl;
};
struct PnlSingleUpdate {
    int req_id = 0;
    PnlSingle pnl;
};
struct SymbolSamples {
    int req_id = 0;
    std::vector<ContractDescription> descriptions;
};
struct ContractData {
    int req_id = 0;
    ContractDetails details;
};
struct ContractDataEnd {
    int req_id = 0;
};

using Incoming = std::variant<ManagedAccounts, NextValidId, ErrorMessage, OrderStatus, OpenOrder,
                              OpenOrderEnd, Execution, ExecutionDataEnd, CommissionReport,
                              PositionRow, PositionEnd, AccountSummary, AccountSummaryEnd,
                              PnlUpdate, PnlSingleUpdate, SymbolSamples, ContractData, ContractDataEnd,
                              TickPrice, TickSize, TickString, TickRequestParams,
                              MarketDataTypeReport, CompletedOrder, CompletedOrdersEnd>;

// nullopt for message ids this client does not use (generic ticks, bulletins, anything new):
// skip them.
// An error when the frame is too short or a field does not parse: drop the frame, keep the
// connection.
Result<std::optional<Incoming>> decode(int server_version, std::string_view payload);

// The handshake reply: server version and connection time.
struct ServerHello {
    int server_version = 0;
    std::string connection_time;
};
Result<ServerHello> decode_server_hello(std::string_view payload);
// The handshake reply, accepted only at a version within the range the client announced.
Result<ServerHello> negotiate_server_version(std::string_view payload, int min_version,
                                             int max_version);

}  // namespace corvane::tws::messages
