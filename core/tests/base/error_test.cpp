// Display texts of the core Error.

#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "error.h"

namespace corvane {
namespace {

TEST(Error, DisplayTextsPerKind) {
    struct Case {
        Error error;
        ErrorKind kind;
        const char* text;
    };
    const Case cases[] = {
        {Error::config("Cannot determine home directory"), ErrorKind::Config,
         "config error: Cannot determine home directory"},
        {Error::login("bad password"), ErrorKind::Login, "login failed: bad password"},
        {Error::http("timeout"), ErrorKind::Http, "HTTP error: timeout"},
        {Error::websocket("closed"), ErrorKind::WebSocket, "WebSocket error: closed"},
        {Error::json("expected value"), ErrorKind::Json, "JSON error: expected value"},
        {Error::io("No such file or directory"), ErrorKind::Io, "IO error: No such file or directory"},
        {Error::outcome_unknown("POST /api/orders/single: connection lost after sending"), ErrorKind::OutcomeUnknown,
         "order outcome unknown: POST /api/orders/single: connection lost after sending \u2014 check the orders list"},
        {Error::not_connected("link lost"), ErrorKind::NotConnected, "not connected: link lost"},
        {Error::live_account_guard("U1", std::nullopt), ErrorKind::LiveAccountGuard,
         "live account guard: account U1 is not a paper account (its paper flag is missing). "
         "Set allow_live = true to trade on live accounts."},
        {Error::live_account_guard("U2", false), ErrorKind::LiveAccountGuard,
         "live account guard: account U2 is not a paper account (it is marked live). "
         "Set allow_live = true to trade on live accounts."},
        {Error::live_account_guard("DU3", true), ErrorKind::LiveAccountGuard,
         "live account guard: account DU3 is not a paper account (it is marked paper). "
         "Set allow_live = true to trade on live accounts."},
        // Nothing to judge: no account is named, and allow_live is not suggested.
        {Error::no_current_account(), ErrorKind::LiveAccountGuard,
         "live account guard: the broker named no current account, so none could be checked to "
         "be a paper account. Try again; if it persists, set [account] id to one of the login's "
         "paper accounts."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.display(), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

TEST(Error, PayloadsAndEquality) {
    const Error guard = Error::live_account_guard("U1", false);
    EXPECT_EQ(guard.message(), "U1");
    EXPECT_EQ(guard.paper_money(), std::optional<bool>(false));
    EXPECT_EQ(guard, Error::live_account_guard("U1", false));
    EXPECT_NE(guard, Error::live_account_guard("U1", std::nullopt));
    EXPECT_NE(Error::no_current_account(), Error::live_account_guard("", std::nullopt));
    EXPECT_NE(Error::config("x"), Error::login("x"));
}

TEST(Error, HttpStatusText) {
    const std::string text = http_status_text(401, "https://demo.example/api/auth/login", "Unauthorized");
    EXPECT_EQ(text, "HTTP 401 from https://demo.example/api/auth/login: Unauthorized");
    EXPECT_EQ(Error::http(text).display(),
              "HTTP error: HTTP 401 from https://demo.example/api/auth/login: Unauthorized");
    EXPECT_EQ(http_status_text(500, "http://127.0.0.1:1/x", ""), "HTTP 500 from http://127.0.0.1:1/x: ");
}

}  // namespace
}  // namespace corvane
