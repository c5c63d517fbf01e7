#pragma once
// Server messages: one decoder per incoming message id, over every server version from 100 to
// 193. A decoder reads the fields its layout asks for and ignores anything left over.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.h"
#include "tws/records.h"

namespace corvane::tws {
class FieldReader;
}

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
    bool operator==(const ManagedAccounts&) const = default;
};
struct NextValidId {
    int order_id = 0;
    bool operator==(const NextValidId&) const = default;
};
struct OpenOrderEnd {
    bool operator==(const OpenOrderEnd&) const = default;
};
// One finished order of the day (COMPLETED_ORDER): TWS gives no order id nor client id, only
// the permId and the orderRef to know it by.
struct CompletedOrder {
    Contract contract;
    Order order;
    std::string status;            // Filled, Cancelled, ApiCancelled, Inactive
    double filled_quantity = 0;
    std::string completed_time;    // "20240102 10:15:00 US/Eastern"
    std::string completed_status;  // why it ended, in TWS's words
    bool operator==(const CompletedOrder&) const = default;
};
struct CompletedOrdersEnd {
    bool operator==(const CompletedOrdersEnd&) const = default;
};
struct ExecutionDataEnd {
    int req_id = 0;
    bool operator==(const ExecutionDataEnd&) const = default;
};
struct PositionEnd {
    bool operator==(const PositionEnd&) const = default;
};
struct AccountSummary {
    int req_id = 0;
    AccountSummaryRow row;
    bool operator==(const AccountSummary&) const = default;
};
struct AccountSummaryEnd {
    int req_id = 0;
    bool operator==(const AccountSummaryEnd&) const = default;
};
struct PnlUpdate {
    int req_id = 0;
    PnL pnl;
    bool operator==(const PnlUpdate&) const = default;
};
struct PnlSingleUpdate {
    int req_id = 0;
    PnlSingle pnl;
    bool operator==(const PnlSingleUpdate&) const = default;
};
struct SymbolSamples {
    int req_id = 0;
    std::vector<ContractDescription> descriptions;
    bool operator==(const SymbolSamples&) const = default;
};
struct ContractData {
    int req_id = 0;
    ContractDetails details;
    bool operator==(const ContractData&) const = default;
};
struct ContractDataEnd {
    int req_id = 0;
    bool operator==(const ContractDataEnd&) const = default;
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

// decode() for a stream of messages: each message is decoded into a record the decoder keeps
// for its type and fills again for the next message of that type, so text that fits in what a
// record's strings already hold costs no allocation and the record is never moved on the way
// out. The same results and refusals as decode(). One thread at a time.
class Decoder {
public:
    explicit Decoder(int server_version) : server_version_(server_version) {}

    // The message, held by the decoder until its next decode (the caller may move from it);
    // nullptr for message ids this client does not use.
    Result<Incoming*> decode(std::string_view payload);

    int server_version() const { return server_version_; }

private:
    // Empties the kept record of type T, lets decode(record) fill it and returns it.
    template <class T, class Decode>
    Incoming* fill(Decode decode);
    Incoming* decode_by_id(int id, FieldReader& r);

    int server_version_;
    std::array<Incoming, std::variant_size_v<Incoming>> records_;  // one per type, by index
};

// The handshake reply: server version and connection time.
struct ServerHello {
    int server_version = 0;
    std::string connection_time;
    bool operator==(const ServerHello&) const = default;
};
Result<ServerHello> decode_server_hello(std::string_view payload);
// The handshake reply, accepted only at a version within the range the client announced.
Result<ServerHello> negotiate_server_version(std::string_view payload, int min_version,
                                             int max_version);

}  // namespace corvane::tws::messages
