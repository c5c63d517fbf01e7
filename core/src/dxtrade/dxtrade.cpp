#include "dxtrade/dxtrade.h"

#include <memory>
#include <thread>

#include <fmt/format.h>

#include "dxtrade/auth.h"
#include "dxtrade/connect_history.h"
#include "dxtrade/handle.h"
#include "dxtrade/headers.h"
#include "dxtrade/streamer.h"
#include "dxtrade/base_url.h"
#include "util/debug.h"
#include "util/no_dump.h"


namespace corvane::dxtrade {

namespace {

// Wiped when dropped: the password is in memory only from the keyring read to the login.
struct Credentials {
    std::string username;
    std::string password;
    Credentials(std::string u, std::string p) : username(std::move(u)), password(std::move(p)) {}
    Credentials(Credentials&& other) noexcept = default;
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    Credentials& operator=(Credentials&&) = delete;
    ~Credentials() {
        util::wipe(username);
        util::wipe(password);
    }
};

Result<Credentials> load_credentials(CredentialStore& store) {
    auto username = store.get("username");
    if (!username)
        return std::unexpected(
            Error::config(fmt::format("Failed to load username from keyring: {}", username.error())));
    auto password = store.get("password");
    if (!password)
        return std::unexpected(
            Error::config(fmt::format("Failed to load password from keyring: {}", password.error())));
    Credentials credentials(std::move(*username), std::move(*password));
    util::wipe(*username);
    util::wipe(*password);
    return credentials;
}

// Only a current account flagged paper passes unless live trading is allowed.
Status live_account_guard(const AppState& state) {
    if (!state.current_account) return std::unexpected(Error::no_current_account());
    if (state.current_account->is_paper()) return {};
    return std::unexpected(
        Error::live_account_guard(state.current_account->id, state.current_account->paperMoney));
}

}  // namespace

bool debug_enabled() {
    static const bool on = util::read_debug_env();
    return on;
}

std::string trim_base_url(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return std::string(base_url);
}

Result<BrokerSession> connect(const Config& config) {
    return connect(config, default_credential_store());
}

Result<BrokerSession> connect(const Config& config, CredentialStore& store,
                              const ConnectTimings& timings) {
    if (auto address = check_base_url(config.broker.base_url, config.broker.allow_insecure_http); !address)
        return std::unexpected(address.error());
    // From here on the process holds the password, then the session's cookies and token.
    util::keep_out_of_dumps();
    net::HttpClientOptions http_options;
    http_options.user_agent = std::string(kUserAgent);
    http_options.ca_file = config.broker.ca_file;
    auto http_client = net::HttpClient::create(std::move(http_options));
    if (!http_client) return std::unexpected(http_client.error());
    const std::string base_url = trim_base_url(config.broker.base_url);
    const std::optional<std::string> configured_account = config.account.id;
    const bool allow_live = config.account.allow_live;

    auto credentials = load_credentials(store);
    if (!credentials) return std::unexpected(credentials.error());

    auth::CookieJar jar;
    auto page = auth::fetch_login_page(**http_client, base_url, jar);
    if (!page) return std::unexpected(page.error());
    std::string csrf_token = auth::scrape_csrf_token(*page);

    auto logged_in = auth::login(**http_client, base_url, credentials->username,
                                 credentials->password, jar);
    util::wipe(credentials->password);
    if (!logged_in) return std::unexpected(logged_in.error());

    const auto limits = ws::push_limits(std::size_t{config.broker.max_message_mib.value_or(kDefaultMaxMessageMib)}
                                        << 20);
    auto snapshot = ws::handshake(base_url, jar.to_header_string(), timings.handshake, limits, config.broker.ca_file);
    if (!snapshot) return std::unexpected(snapshot.error());

    std::optional<std::string> target =
        configured_account ? configured_account : snapshot->state.current_account_id();
    // The wait after a switch that kept the channel is spent reading the history's answer.
    HistoryTimings history_timings{.at_least = std::chrono::milliseconds(0), .answer_wait = timings.history_wait};
    if (target) {
        bool differs = snapshot->state.current_account_id() != target;
        auto switched = auth::switch_account(**http_client, base_url, csrf_token, *target, jar);
        if (!switched) return std::unexpected(switched.error());
        if (!differs) history_timings.at_least = timings.switch_wait;
        if (differs) {
            std::this_thread::sleep_for(timings.switch_wait);
            snapshot->connection.close();
            auto again = ws::handshake(base_url, jar.to_header_string(), timings.handshake, limits,
                                       config.broker.ca_file);
            if (!again) return std::unexpected(again.error());
            snapshot = std::move(again);
        }
    }

    if (!allow_live)
        if (auto guarded = live_account_guard(snapshot->state); !guarded)
            return std::unexpected(guarded.error());

    std::optional<std::string> account_id =
        configured_account ? configured_account : snapshot->state.current_account_id();
    const std::chrono::milliseconds order_timeout(config.broker.order_timeout_ms.value_or(kDefaultOrderTimeoutMs));
    auto handle = std::make_shared<DxTradeHandle>(base_url, std::move(csrf_token),
                                                  std::move(snapshot->tracking_id), *http_client,
                                                  std::move(jar), std::move(account_id), order_timeout,
                                                  timings.keep_alive_timeout);
    ConnectHistory history = read_connect_history(*handle, snapshot->connection, snapshot->state, history_timings);
    if (!history.fills.empty()) snapshot->state.apply(events::Fills{std::move(history.fills)});
    handle->outcome_watch()->seed(snapshot->state);
    FillTracker fills;
    fills.seed(snapshot->state, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
    std::optional<std::chrono::steady_clock::time_point> late_history;
    if (history.asked && !history.answered) late_history = std::chrono::steady_clock::now() + kLateHistoryAnswer;
    auto streamer = std::make_unique<DxTradeStreamer>(std::move(snapshot->connection), std::chrono::seconds(5),
                                                      handle->outcome_watch(), std::move(fills), late_history);
    return BrokerSession{.state = std::move(snapshot->state), .handle = std::move(handle),
                         .streamer = std::move(streamer), .client_id = std::nullopt,
                         .finished_orders = std::move(history.orders)};
}

}  // namespace corvane::dxtrade
