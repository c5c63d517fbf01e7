#pragma once
// The core error: its kinds with fixed display texts. Every fallible operation returns
// Result<T> and callers pass the Error up unchanged.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace corvane {

// The first seven kinds are the original contract; the rest came later, appended so the
// numbering of the others holds.
enum class ErrorKind {
    Config,
    Login,
    Http,
    WebSocket,
    Json,
    Io,
    LiveAccountGuard,
    OutcomeUnknown,  // an order-changing request was sent, but whether it took effect is not known
    NotConnected,    // the link to the broker is down; nothing was sent
    Refused,         // our own checks or guards refused an order request; nothing was sent
    Rejected,        // the broker refused the request, with its reason
    Broker,          // a broker request failed for another reason (no answer, a broken reply)
};

class Error {
public:
    static Error config(std::string message);
    static Error login(std::string message);
    static Error http(std::string message);
    static Error websocket(std::string message);
    static Error json(std::string message);
    static Error io(std::string message);
    static Error live_account_guard(std::string account, std::optional<bool> paper_money);
    // The guard's refusal when the broker named no current account at all: there was nothing to
    // check, which allow_live would not change.
    static Error no_current_account();
    static Error outcome_unknown(std::string message);
    static Error not_connected(std::string message);
    static Error refused(std::string message);
    static Error rejected(std::string message);
    static Error broker(std::string message);

    ErrorKind kind() const { return kind_; }
    // The payload text (for LiveAccountGuard: the account id).
    const std::string& message() const { return message_; }
    std::optional<bool> paper_money() const { return paper_money_; }

    // The user-facing text, e.g. "config error: Cannot determine home directory".
    std::string display() const;

    bool operator==(const Error&) const = default;

private:
    Error(ErrorKind kind, std::string message, std::optional<bool> paper_money = std::nullopt)
        : kind_(kind), message_(std::move(message)), paper_money_(paper_money) {}

    ErrorKind kind_;
    std::string message_;
    std::optional<bool> paper_money_;
    bool no_account_ = false;  // LiveAccountGuard without a current account
};

template <class T>
using Result = std::expected<T, Error>;

// Unit result for operations that return nothing on success.
using Status = std::expected<void, Error>;

// Payload of an Http error when the server answered with an error status.
std::string http_status_text(long status, std::string_view url, std::string_view body);

}  // namespace corvane

template <>
struct fmt::formatter<corvane::Error> : fmt::formatter<std::string> {
    auto format(const corvane::Error& e, format_context& ctx) const {
        return fmt::formatter<std::string>::format(e.display(), ctx);
    }
};
