#include "error.h"

namespace corvane {

Error Error::config(std::string m) { return {ErrorKind::Config, std::move(m)}; }
Error Error::login(std::string m) { return {ErrorKind::Login, std::move(m)}; }
Error Error::http(std::string m) { return {ErrorKind::Http, std::move(m)}; }
Error Error::websocket(std::string m) { return {ErrorKind::WebSocket, std::move(m)}; }
Error Error::json(std::string m) { return {ErrorKind::Json, std::move(m)}; }
Error Error::io(std::string m) { return {ErrorKind::Io, std::move(m)}; }
Error Error::outcome_unknown(std::string m) { return {ErrorKind::OutcomeUnknown, std::move(m)}; }
Error Error::not_connected(std::string m) { return {ErrorKind::NotConnected, std::move(m)}; }
Error Error::refused(std::string m) { return {ErrorKind::Refused, std::move(m)}; }
Error Error::rejected(std::string m) { return {ErrorKind::Rejected, std::move(m)}; }
Error Error::broker(std::string m) { return {ErrorKind::Broker, std::move(m)}; }
Error Error::live_account_guard(std::string account, std::optional<bool> paper_money) {
    return {ErrorKind::LiveAccountGuard, std::move(account), paper_money};
}
Error Error::no_current_account() {
    Error error{ErrorKind::LiveAccountGuard, ""};
    error.no_account_ = true;
    return error;
}

namespace {
// Why the guard took the account for live, in words.
std::string paper_flag_text(std::optional<bool> flag) {
    if (!flag) return "its paper flag is missing";
    return *flag ? "it is marked paper" : "it is marked live";
}
}  // namespace

std::string Error::display() const {
    switch (kind_) {
        case ErrorKind::Config: return fmt::format("config error: {}", message_);
        case ErrorKind::Login: return fmt::format("login failed: {}", message_);
        case ErrorKind::Http: return fmt::format("HTTP error: {}", message_);
        case ErrorKind::WebSocket: return fmt::format("WebSocket error: {}", message_);
        case ErrorKind::Json: return fmt::format("JSON error: {}", message_);
        case ErrorKind::Io: return fmt::format("IO error: {}", message_);
        case ErrorKind::LiveAccountGuard:
            if (no_account_)
                return "live account guard: the broker named no current account, so none could be "
                       "checked to be a paper account. Try again; if it persists, set [account] id "
                       "to one of the login's paper accounts.";
            return fmt::format(
                "live account guard: account {} is not a paper account ({}). "
                "Set allow_live = true to trade on live accounts.",
                message_, paper_flag_text(paper_money_));
        case ErrorKind::OutcomeUnknown:
            return fmt::format("order outcome unknown: {} \u2014 check the orders list", message_);
        case ErrorKind::NotConnected: return fmt::format("not connected: {}", message_);
        case ErrorKind::Refused: return fmt::format("refused: {}", message_);
        case ErrorKind::Rejected: return fmt::format("rejected: {}", message_);
        case ErrorKind::Broker: return fmt::format("broker error: {}", message_);
    }
    return message_;
}

std::string http_status_text(long status, std::string_view url, std::string_view body) {
    return fmt::format("HTTP {} from {}: {}", status, url, body);
}

}  // namespace corvane
