// Loading, defaults, schema errors, credential move and the rewritten document.

#include "config.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/diag.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::string_literals;

// In-memory store that records every save; can be told to fail on one entry.
class FakeStore : public CredentialStore {
public:
    std::optional<std::string> fail_on;
    std::map<std::string, std::string> saved;
    int set_calls = 0;

    std::expected<void, std::string> set(std::string_view entry, std::string_view secret) override {
        ++set_calls;
        if (fail_on && *fail_on == entry) return std::unexpected("store unavailable");
        saved[std::string(entry)] = std::string(secret);
        return {};
    }
    std::expected<std::string, std::string> get(std::string_view entry) override {
        auto it = saved.find(std::string(entry));
        if (it == saved.end()) return std::unexpected(std::string(kMissingEntryText));
        return it->second;
    }
};

// Sets or unsets an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class ConfigTest : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    Result<Config> load_text(const std::string& text) {
        return Config::load(write("config.toml", text), &store_);
    }
    std::vector<std::string> dir_entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    corvane::testing::TempDir tmp_{"corvane-config"};
    const fs::path& dir_ = tmp_.path();
    FakeStore store_;
};

Config minimal_config(std::string base_url = "https://dx.example") {
    Config c;
    c.broker.base_url = std::move(base_url);
    c.hotkeys = default_hotkeys();
    return c;
}

TEST(DefaultHotkeys, SixEntriesInOrder) {
    const std::vector<HotkeyBinding> expected = {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},
        {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(default_hotkeys(), expected);
}

TEST_F(ConfigTest, BrokerTableAloneGetsEveryDefault) {
    const auto config = load_text("[broker]\nbase_url = \"https://dx.example\"\n");
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(*config, minimal_config());
    EXPECT_EQ(config->broker.broker_type, BrokerType::DxTrade);
    EXPECT_FALSE(config->account.id);
    EXPECT_FALSE(config->account.allow_live);
    EXPECT_EQ(config->tui.refresh_ms, 100u);
    EXPECT_FALSE(config->tui.debug_log);
    // The terminal's guards are on by default.
    EXPECT_EQ(config->guards.quote_max_age_ms, 5000);
    EXPECT_EQ(config->guards.max_order_quantity, 1000.0);
    EXPECT_EQ(config->guards.max_order_notional, 100000.0);
    EXPECT_EQ(config->guards.price_band_pct, 10.0);
    EXPECT_EQ(config->guards.repeat_window_ms, 2000);
    EXPECT_FALSE(config->tui.bell);
    EXPECT_FALSE(config->theme);
    // The documented link defaults: seconds of silence, ping, probe, probe answer, backoff from
    // and to, attempts (forever), keep-alive.
    const LinkConfig link = config->link;
    EXPECT_EQ(std::vector<std::uint32_t>({link.silence_s, link.ping_s, link.probe_s, link.probe_timeout_s,
                                          link.backoff_min_s, link.backoff_max_s, link.max_attempts,
                                          link.keep_alive_s}),
              std::vector<std::uint32_t>({15, 5, 10, 5, 1, 30, 0, 30}));
    EXPECT_EQ(store_.set_calls, 0);
}

TEST_F(ConfigTest, ValidDocumentsMapOntoTheRecord) {
    struct Case {
        const char* name;
        std::string text;
        Config expected;
    };
    std::vector<Case> cases;
    {
        Config c = minimal_config("http://127.0.0.1:9/");
        c.broker.broker_type = BrokerType::Ibkr;
        c.broker.gateway_address = "10.0.0.5:7497";
        c.broker.client_id = -2147483648;
        cases.push_back({"ibkr with address and lowest client id",
                         "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"http://127.0.0.1:9/\"\n"
                         "gateway_address = \"10.0.0.5:7497\"\nclient_id = -2147483648\n",
                         c});
    }
    {
        Config c = minimal_config();
        c.broker.client_id = 2147483647;
        c.broker.order_timeout_ms = 600000;
        c.broker.max_message_mib = 2048;
        c.account.id = "default:acc-1";
        c.account.allow_live = true;
        c.tui.refresh_ms = 9223372036854775807ull;
        c.tui.debug_log = "debug.log";
        c.guards.quote_max_age_ms = 0;
        c.guards.max_order_quantity = 25;
        c.guards.max_order_notional = 2500.5;
        c.guards.price_band_pct = 0.5;
        c.guards.repeat_window_ms = 0;
        c.tui.bell = true;
        c.theme = "dark";
        cases.push_back({"every optional key",
                         "theme = \"dark\"\n[broker]\nbase_url = \"https://dx.example\"\n"
                         "client_id = 2147483647\norder_timeout_ms = 600000\nmax_message_mib = 2048\n"
                         "[account]\nid = \"default:acc-1\"\n"
                         "allow_live = true\n[tui]\nrefresh_ms = 9223372036854775807\n"
                         "debug_log = \"debug.log\"\nquote_max_age_ms = 0\nmax_order_quantity = 25\n"
                         "max_order_notional = 2500.5\nprice_band_pct = 0.5\nrepeat_window_ms = 0\n"
                         "bell = true\n",
                         c});
    }
    {
        // [guards] is the guards' own table; a key there wins over the same key under [tui].
        Config c = minimal_config();
        c.guards.max_order_quantity = 5;
        c.guards.price_band_pct = 2;
        c.guards.quote_max_age_ms = 700;
        cases.push_back({"guards table over the tui keys",
                         "[broker]\nbase_url = \"https://dx.example\"\n[tui]\nmax_order_quantity = 25\n"
                         "price_band_pct = 2\n[guards]\nmax_order_quantity = 5\nquote_max_age_ms = 700\n",
                         c});
    }
    for (const auto& [word, type] : {std::pair{"live", IbkrMarketDataType::Live},
                                     {"frozen", IbkrMarketDataType::Frozen},
                                     {"delayed", IbkrMarketDataType::Delayed},
                                     {"delayed-frozen", IbkrMarketDataType::DelayedFrozen}}) {
        Config c = minimal_config();
        c.ibkr.market_data_type = type;
        c.ibkr.max_market_data_lines = 250;
        cases.push_back({word,
                         "[broker]\nbase_url = \"https://dx.example\"\n[ibkr]\nmarket_data_type = \"" +
                             std::string(word) + "\"\nmax_market_data_lines = 250\n",
                         c});
    }
    {
        Config c = minimal_config();
        c.tui.debug_log = "x";
        cases.push_back({"tui with only debug_log keeps refresh default",
                         "[broker]\nbase_url = \"https://dx.example\"\n[tui]\ndebug_log = \"x\"\n", c});
    }
    {
        Config c = minimal_config();
        c.link = {.silence_s = 0, .ping_s = 0, .probe_s = 86400, .probe_timeout_s = 1, .backoff_min_s = 7,
                  .backoff_max_s = 7, .max_attempts = 4294967295u, .keep_alive_s = 0};
        cases.push_back({"every link key, at its bounds",
                         "[broker]\nbase_url = \"https://dx.example\"\n[link]\nsilence_s = 0\nping_s = 0\n"
                         "probe_s = 86400\nprobe_timeout_s = 1\nbackoff_min_s = 7\nbackoff_max_s = 7\n"
                         "max_attempts = 4294967295\nkeep_alive_s = 0\n",
                         c});
    }
    {
        Config c = minimal_config();
        c.link.backoff_max_s = 60;
        c.link.max_attempts = 3;
        cases.push_back({"link keys left out keep their defaults",
                         "[broker]\nbase_url = \"https://dx.example\"\n[link]\nbackoff_max_s = 60\nmax_attempts = 3\n", c});
    }
    {
        Config c = minimal_config();
        c.journal = {.path = "/var/tmp/j.db", .enabled = false, .required = false};
        cases.push_back({"every journal key",
                         "[broker]\nbase_url = \"https://dx.example\"\n[journal]\npath = \"/var/tmp/j.db\"\n"
                         "enabled = false\nrequired = false\n",
                         c});
    }
    {
        Config c = minimal_config();
        c.hotkeys.clear();
        cases.push_back({"empty hotkeys array means none",
                         "hotkeys = []\n[broker]\nbase_url = \"https://dx.example\"\n", c});
    }
    {
        Config c = minimal_config();
        c.hotkeys = {{"F1", "limit_buy", 3.0, 0.25}, {"F2", "custom", std::nullopt, std::nullopt}};
        cases.push_back({"hotkeys replace the defaults; integers accepted as floats",
                         "[broker]\nbase_url = \"https://dx.example\"\n"
                         "[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nquantity = 3\n"
                         "price_offset = 0.25\n[[hotkeys]]\nkey = \"F2\"\naction = \"custom\"\n",
                         c});
    }
    {
        Config c = minimal_config();
        cases.push_back({"unknown keys and tables ignored at every level",
                         "extra = 1\n[broker]\nbase_url = \"https://dx.example\"\nfoo = [1, 2]\n"
                         "[broker.nested]\nx = 1\n[account]\nnickname = \"a\"\n[tui]\ncolor = true\n"
                         "[whatever]\nkey = \"v\"\n",
                         c});
    }
    {
        Config c = minimal_config();
        cases.push_back({"inline broker table", "broker = { base_url = \"https://dx.example\" }\n", c});
    }
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const auto config = load_text(tc.text);
        ASSERT_TRUE(config) << config.error().display();
        EXPECT_EQ(*config, tc.expected);
    }
}

TEST_F(ConfigTest, SchemaAndSyntaxErrorsNameTheKeyOrPosition) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> mentions;
    };
    const std::string url = "base_url = \"https://dx.example\"\n";
    const std::vector<Case> cases = {
        {"no broker table", "[account]\nallow_live = true\n", {"missing field `broker`"}},
        {"no base_url", "[broker]\nbroker_type = \"dxtrade\"\n", {"missing field `base_url`"}},
        {"no base_url with ibkr", "[broker]\nbroker_type = \"ibkr\"\n", {"missing field `base_url`"}},
        {"upper-case broker type", "[broker]\nbroker_type = \"IBKR\"\n" + url,
         {"`IBKR`", "`dxtrade`", "`ibkr`", "line 2"}},
        {"client_id above i32", "[broker]\n" + url + "client_id = 3000000000\n",
         {"broker.client_id", "3000000000"}},
        {"client_id below i32", "[broker]\n" + url + "client_id = -2147483649\n", {"broker.client_id"}},
        {"order_timeout_ms of 0", "[broker]\n" + url + "order_timeout_ms = 0\n",
         {"broker.order_timeout_ms", "from 1 to 600000"}},
        {"order_timeout_ms above ten minutes", "[broker]\n" + url + "order_timeout_ms = 600001\n",
         {"broker.order_timeout_ms", "600001"}},
        {"order_timeout_ms as float", "[broker]\n" + url + "order_timeout_ms = 2.5\n",
         {"broker.order_timeout_ms", "float"}},
        {"max_message_mib of 0", "[broker]\n" + url + "max_message_mib = 0\n",
         {"broker.max_message_mib", "from 1 to 2048"}},
        {"max_message_mib beyond the memory bound", "[broker]\n" + url + "max_message_mib = 2049\n",
         {"broker.max_message_mib", "2049"}},
        {"negative refresh_ms", "[broker]\n" + url + "[tui]\nrefresh_ms = -1\n", {"tui.refresh_ms"}},
        {"refresh_ms as float", "[broker]\n" + url + "[tui]\nrefresh_ms = 1.5\n", {"tui.refresh_ms", "float"}},
        {"negative quote age", "[broker]\n" + url + "[tui]\nquote_max_age_ms = -5\n", {"tui.quote_max_age_ms"}},
        {"repeat window as text", "[broker]\n" + url + "[tui]\nrepeat_window_ms = \"2s\"\n",
         {"tui.repeat_window_ms", "string"}},
        {"zero quantity limit", "[broker]\n" + url + "[tui]\nmax_order_quantity = 0\n",
         {"tui.max_order_quantity", "above 0", "line 4"}},
        {"negative notional limit", "[broker]\n" + url + "[tui]\nmax_order_notional = -1.5\n",
         {"tui.max_order_notional", "above 0"}},
        {"price band nan", "[broker]\n" + url + "[tui]\nprice_band_pct = nan\n", {"tui.price_band_pct", "above 0"}},
        {"price band inf", "[broker]\n" + url + "[tui]\nprice_band_pct = inf\n", {"tui.price_band_pct", "above 0"}},
        {"bell as number", "[broker]\n" + url + "[tui]\nbell = 1\n", {"tui.bell", "boolean"}},
        {"journal required as text", "[broker]\n" + url + "[journal]\nrequired = \"no\"\n",
         {"journal.required", "boolean"}},
        {"guards table: negative quote age", "[broker]\n" + url + "[guards]\nquote_max_age_ms = -1\n",
         {"guards.quote_max_age_ms"}},
        {"guards table: band of 0", "[broker]\n" + url + "[guards]\nprice_band_pct = 0\n",
         {"guards.price_band_pct", "above 0"}},
        {"hotkey price offset far beyond any price", "[broker]\n" + url +
             "[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nquantity = 1\nprice_offset = 1e308\n",
         {"hotkeys[0].price_offset", "1e+308", "from 0 to 1000000", "line 7"}},
        {"negative hotkey price offset", "[broker]\n" + url +
             "[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nquantity = 1\nprice_offset = -0.25\n",
         {"hotkeys[0].price_offset", "-0.25"}},
        {"hotkey price offset nan", "[broker]\n" + url +
             "[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nquantity = 1\nprice_offset = nan\n",
         {"hotkeys[0].price_offset"}},
        {"negative hotkey quantity", "[broker]\n" + url +
             "[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nquantity = -2\n",
         {"hotkeys[0].quantity", "above 0"}},
        {"hotkey without action", "[broker]\n" + url + "[[hotkeys]]\nkey = \"F1\"\n",
         {"missing field `action`", "hotkeys[0]"}},
        {"hotkey without key", "[broker]\n" + url + "[[hotkeys]]\naction = \"x\"\n",
         {"missing field `key`", "hotkeys[0]"}},
        {"hotkey quantity as text", "[broker]\n" + url + "[[hotkeys]]\nkey = \"a\"\naction = \"b\"\nquantity = \"1\"\n",
         {"hotkeys[0].quantity"}},
        {"hotkeys not an array", "hotkeys = 5\n[broker]\n" + url, {"hotkeys"}},
        {"hotkeys array of numbers", "hotkeys = [1]\n[broker]\n" + url, {"hotkeys[0]"}},
        {"base_url not a string", "[broker]\nbase_url = 5\n", {"broker.base_url", "string", "integer"}},
        {"allow_live as text", "[broker]\n" + url + "[account]\nallow_live = \"yes\"\n", {"account.allow_live"}},
        {"account not a table", "account = 1\n[broker]\n" + url, {"`account`"}},
        {"theme not a string", "theme = 1\n[broker]\n" + url, {"`theme`"}},
        {"unknown market data type", "[broker]\n" + url + "[ibkr]\nmarket_data_type = \"realtime\"\n",
         {"`realtime`", "ibkr.market_data_type", "`delayed-frozen`", "line 4"}},
        {"market data type in capitals", "[broker]\n" + url + "[ibkr]\nmarket_data_type = \"LIVE\"\n",
         {"`LIVE`", "ibkr.market_data_type"}},
        {"no market data lines", "[broker]\n" + url + "[ibkr]\nmax_market_data_lines = 0\n",
         {"ibkr.max_market_data_lines", "out of range"}},
        {"too many market data lines", "[broker]\n" + url + "[ibkr]\nmax_market_data_lines = 10001\n",
         {"ibkr.max_market_data_lines", "10001"}},
        {"market data lines as text", "[broker]\n" + url + "[ibkr]\nmax_market_data_lines = \"100\"\n",
         {"ibkr.max_market_data_lines", "integer"}},
        {"ibkr not a table", "ibkr = 1\n[broker]\n" + url, {"`ibkr`"}},
        {"link not a table", "link = 3\n[broker]\n" + url, {"`link`"}},
        {"negative silence", "[broker]\n" + url + "[link]\nsilence_s = -1\n", {"link.silence_s", "seconds from 0"}},
        {"silence beyond a day", "[broker]\n" + url + "[link]\nsilence_s = 86401\n", {"link.silence_s", "86401"}},
        {"no time for a probe answer", "[broker]\n" + url + "[link]\nprobe_timeout_s = 0\n", {"link.probe_timeout_s", "from 1"}},
        {"no wait between attempts", "[broker]\n" + url + "[link]\nbackoff_min_s = 0\n", {"link.backoff_min_s"}},
        {"backoff ceiling below its floor", "[broker]\n" + url + "[link]\nbackoff_min_s = 10\nbackoff_max_s = 5\n",
         {"link.backoff_max_s", "link.backoff_min_s", "line 5"}},
        {"floor above the default ceiling", "[broker]\n" + url + "[link]\nbackoff_min_s = 60\n",
         {"link.backoff_max_s", "30", "line 4"}},
        {"attempts as float", "[broker]\n" + url + "[link]\nmax_attempts = 2.5\n", {"link.max_attempts", "float"}},
        {"negative attempts", "[broker]\n" + url + "[link]\nmax_attempts = -1\n", {"link.max_attempts"}},
        {"duplicate key", "[broker]\n" + url + url, {"line 3"}},
        {"duplicate table", "[broker]\n" + url + "[broker]\n", {"line 3"}},
        {"syntax error", "[broker\n" + url, {"line 1"}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const auto config = load_text(tc.text);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().kind(), ErrorKind::Config);
        const std::string prefix = "Failed to parse " + (dir_ / "config.toml").string() + ": ";
        EXPECT_EQ(config.error().message().rfind(prefix, 0), 0u) << config.error().message();
        for (const std::string& m : tc.mentions) EXPECT_THAT(config.error().message(), HasSubstr(m));
    }
}

TEST_F(ConfigTest, MissingFileNamesThePathTwice) {
    const std::string path = (dir_ / "nope" / "config.toml").string();
    const auto config = Config::load(path, &store_);
    ASSERT_FALSE(config);
    // The example named is one that exists: the package's, else this checkout's.
    const std::string prefix = "config error: Config file not found: " + path + ". Copy ";
    const std::string suffix = "/config.example.toml to " + path;
    const std::string text = config.error().display();
    ASSERT_TRUE(text.starts_with(prefix) && text.ends_with(suffix)) << text;
    const std::string example = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size() + 20);
    EXPECT_TRUE(fs::is_regular_file(example)) << example;
}

TEST_F(ConfigTest, GivenPathIsUsedUnexpanded) {
    ScopedEnv home("HOME", dir_.c_str());
    write("config.toml", "[broker]\nbase_url = \"u\"\n");
    const auto config = Config::load(std::string("~/config.toml"), &store_);
    ASSERT_FALSE(config);
    EXPECT_THAT(config.error().message(), HasSubstr("Config file not found: ~/config.toml."));
}

TEST_F(ConfigTest, DefaultPathComesFromHome) {
    ScopedEnv no_xdg("XDG_CONFIG_HOME", nullptr);
    {
        ScopedEnv home("HOME", dir_.c_str());
        const auto path = default_config_path();
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, (dir_ / ".config" / "corvane" / "config.toml").string());

        write(".config/corvane/config.toml", "[broker]\nbase_url = \"from-home\"\n");
        const auto config = Config::load(std::nullopt, &store_);
        ASSERT_TRUE(config) << config.error().display();
        EXPECT_EQ(config->broker.base_url, "from-home");
    }
    // An empty or relative HOME would put the file wherever the program was started.
    for (const char* bad_home : {static_cast<const char*>(nullptr), "/tmp/\xff\xfe", "", "relative/home"}) {
        ScopedEnv home("HOME", bad_home);
        const Error expected = Error::config("Cannot determine home directory");
        EXPECT_EQ(default_config_path().error(), expected);
        EXPECT_EQ(Config::load(std::nullopt, &store_).error(), expected);
    }
}

TEST_F(ConfigTest, DefaultJournalPathFollowsXdgStateHomeElseHome) {
    ScopedEnv home("HOME", dir_.c_str());
    {
        ScopedEnv state("XDG_STATE_HOME", "/srv/state");
        EXPECT_EQ(default_journal_path().value_or(""), "/srv/state/corvane/journal.db");
    }
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        ScopedEnv state("XDG_STATE_HOME", unusable);
        EXPECT_EQ(default_journal_path().value_or(""), (dir_ / ".local" / "state" / "corvane" / "journal.db").string());
    }
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    ScopedEnv no_home("HOME", nullptr);
    EXPECT_FALSE(default_journal_path());
}

TEST_F(ConfigTest, XdgConfigHomeComesBeforeHome) {
    ScopedEnv home("HOME", dir_.c_str());
    const fs::path xdg = dir_ / "xdg";
    {
        ScopedEnv env("XDG_CONFIG_HOME", xdg.c_str());
        EXPECT_EQ(default_config_path().value(), (xdg / "corvane" / "config.toml").string());
    }
    {
        // Empty counts as unset, as the XDG rules say.
        ScopedEnv env("XDG_CONFIG_HOME", "");
        EXPECT_EQ(default_config_path().value(), (dir_ / ".config" / "corvane" / "config.toml").string());
    }
    {
        ScopedEnv env("XDG_CONFIG_HOME", "rel\x1b[2J");
        const auto refused = default_config_path();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), Error::config("XDG_CONFIG_HOME is not an absolute path (rel\\x1b[2J); set it "
                                                 "to one, or unset it"));
    }
}

// Typing accidents in key and table names are named with the file, the line and the known name
// nearest to them; the load goes on with what it knows.
TEST_F(ConfigTest, UnknownKeysAreWarnedWithTheNearestKnownOne) {
    const std::string path = write("config.toml",
                                   "theme = \"mono\"\n"
                                   "[broker]\nbase_url = \"https://dx.example\"\nbase_ulr = \"x\"\n"
                                   "[acount]\nalow_live = true\n"
                                   "[account]\nalow_live = true\n"
                                   "[tui]\nzzzzzz = 1\n"
                                   "[[hotkeys]]\nkey = \"F5\"\naction = \"close_half\"\nquantity_ = 1\n");
    std::vector<std::string> lines;
    corvane::util::set_diag_sink([&lines](std::string_view line) { lines.emplace_back(line); });
    const auto config = Config::load(path, &store_);
    corvane::util::set_diag_sink({});
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_FALSE(config->account.allow_live);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Warning: " + path + ":4: unknown key `broker.base_ulr` (did you mean `base_url`?), ignored",
                         "Warning: " + path + ":5: unknown table `acount` (did you mean `account`?), ignored",
                         "Warning: " + path + ":8: unknown key `account.alow_live` (did you mean `allow_live`?), ignored",
                         "Warning: " + path + ":10: unknown key `tui.zzzzzz`, ignored",
                         "Warning: " + path + ":14: unknown key `hotkeys[0].quantity_` (did you mean `quantity`?), ignored",
                     }));
    // The shipped example has no key the schema does not know.
    std::vector<std::string> warnings;
    const std::string example = read((fs::path(CORVANE_SOURCE_DIR) / "config.example.toml").string());
    ASSERT_TRUE(Config::parse(example, "config.example.toml", &warnings));
    EXPECT_EQ(warnings, std::vector<std::string>{});
}

// The migration cuts out the credential lines and nothing else; where it cannot do that on its
// own (an inline table), the whole record is written as before.
TEST(ConfigMigration, OnlyTheCredentialLinesGo) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"comments, order and blank lines kept",
         "# mine\n\n[broker]   # the site\nusername = \"a\"   # login\nbase_url = \"https://dx\"\n"
         "password = 'p'\n\n# limits\n[tui]\nbell = true\n",
         "# mine\n\n[broker]   # the site\nbase_url = \"https://dx\"\n\n# limits\n[tui]\nbell = true\n"},
        {"multi-line password", "[broker]\nbase_url = \"u\"\npassword = \"\"\"\nsecret\nmore\"\"\"\nusername = \"a\"\n# end",
         "[broker]\nbase_url = \"u\"\n# end"},
        {"dotted keys at the top", "broker.base_url = \"u\"\nbroker.username = \"a\"\nbroker.password = \"p\"\n",
         "broker.base_url = \"u\"\n"},
        {"inline table", "broker = { base_url = \"u\", username = \"a\", password = \"p\" }\n", std::nullopt},
        {"CRLF lines", "[broker]\r\nbase_url = \"u\"\r\nusername = \"a\"\r\npassword = \"p\"\r\n",
         "[broker]\r\nbase_url = \"u\"\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(without_credential_lines(c.text), c.expected);
    }
}

// A password in a file others can read may be known already: said once, naming the file and its
// mode, never the password.
TEST_F(ConfigTest, PasswordInAFileOthersCanReadIsWarned) {
    for (const mode_t mode : {0644, 0640, 0600}) {
        SCOPED_TRACE(mode);
        const std::string path = write("config.toml", "[broker]\nbase_url = \"u\"\nusername = \"a\"\npassword = \"s3cret\"\n");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        std::vector<std::string> lines;
        corvane::util::set_diag_sink([&lines](std::string_view line) { lines.emplace_back(line); });
        FakeStore store;
        ASSERT_TRUE(Config::load(path, &store));
        corvane::util::set_diag_sink({});
        if (mode == 0600) {
            EXPECT_EQ(lines, std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], HasSubstr(path));
        EXPECT_THAT(lines[0], HasSubstr(mode == 0644 ? "every user (mode 0644)" : "its group (mode 0640)"));
        EXPECT_THAT(lines[0], Not(HasSubstr("s3cret")));
    }
}

TEST_F(ConfigTest, UnreadableOrNonUtf8FileFailsToRead) {
    const std::string as_dir = (dir_ / "adir").string();
    fs::create_directory(as_dir);
    const auto dir_result = Config::load(as_dir, &store_);
    ASSERT_FALSE(dir_result);
    EXPECT_EQ(dir_result.error().message(), "Failed to read " + as_dir + ": Is a directory");

    // An endless or huge file is cut off at a few MiB instead of exhausting memory.
    const std::string huge = write("huge.toml", "# " + std::string(5 * 1024 * 1024, 'x') + "\n");
    for (const std::string& path : {std::string("/dev/zero"), huge}) {
        const auto result = Config::load(path, &store_);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().message(), "Failed to read " + path + ": larger than 4194304 bytes");
    }

    const std::string bad = write("bad.toml", "[broker]\nbase_url = \"\xc3\x28\"\n");
    const auto bad_result = Config::load(bad, &store_);
    ASSERT_FALSE(bad_result);
    EXPECT_EQ(bad_result.error().message().rfind("Failed to read " + bad + ": ", 0), 0u)
        << bad_result.error().message();
}

TEST_F(ConfigTest, IncompleteCredentialsAreDroppedWithoutTouchingTheFile) {
    const std::vector<std::string> credential_lines = {
        "username = \"alice\"\n",
        "password = \"secret\"\n",
        "username = \"alice\"\npassword = \"\"\n",
        "username = \"\"\npassword = \"secret\"\n",
        "username = \"\"\npassword = \"\"\n",
    };
    for (const std::string& lines : credential_lines) {
        SCOPED_TRACE(lines);
        const std::string text = "# keep me\n[broker]\nbase_url = \"https://dx.example\"\n" + lines;
        const auto config = load_text(text);
        ASSERT_TRUE(config) << config.error().display();
        EXPECT_FALSE(config->broker.username);
        EXPECT_FALSE(config->broker.password);
        EXPECT_EQ(store_.set_calls, 0);
        EXPECT_EQ(read((dir_ / "config.toml").string()), text);
    }
}

TEST_F(ConfigTest, CredentialsMoveIntoTheStoreAndOutOfTheFile) {
    const std::string path = write("config.toml",
                                   "# my broker\n[broker]\nbase_url = \"https://dx.example\"\n"
                                   "username = \"alice\"\npassword = \"p@ss \\\"word\\\"\"\n"
                                   "unknown = 1\n");
    const auto config = Config::load(path, &store_);
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_FALSE(config->broker.username);
    EXPECT_FALSE(config->broker.password);
    EXPECT_EQ(*config, minimal_config());
    EXPECT_EQ(store_.saved, (std::map<std::string, std::string>{{"username", "alice"},
                                                                 {"password", "p@ss \"word\""}}));

    // The file as written, less the two credential lines: the comment and the unknown key stay.
    EXPECT_EQ(read(path), "# my broker\n[broker]\nbase_url = \"https://dx.example\"\nunknown = 1\n");

    FakeStore second;
    const auto again = Config::load(path, &second);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, *config);
    EXPECT_EQ(second.set_calls, 0);
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"config.toml"});
}

TEST_F(ConfigTest, FailingStoreLeavesTheFileAsItWas) {
    const std::string text =
        "[broker]\nbase_url = \"https://dx.example\"\nusername = \"alice\"\npassword = \"pw\"\n";
    for (const char* failing : {"username", "password"}) {
        SCOPED_TRACE(failing);
        FakeStore store;
        store.fail_on = failing;
        const std::string path = write("config.toml", text);
        const auto config = Config::load(path, &store);
        ASSERT_TRUE(config) << config.error().display();
        EXPECT_EQ(*config, minimal_config());
        EXPECT_EQ(read(path), text);
        // Saving stops at the failure; what was saved before it stays.
        if (std::string_view(failing) == "password") {
            EXPECT_EQ(store.saved, (std::map<std::string, std::string>{{"username", "alice"}}));
        } else {
            EXPECT_TRUE(store.saved.empty());
        }
    }
}

TEST_F(ConfigTest, RewriteKeepsPermissionBitsAndReplacesSymlinkTarget) {
    const std::string real = write("real/config.toml",
                                   "[broker]\nbase_url = \"u\"\nusername = \"a\"\npassword = \"b\"\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const fs::path link = dir_ / "link.toml";
    fs::create_symlink(real, link);

    ASSERT_TRUE(Config::load(link.string(), &store_));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(real), "[broker]\nbase_url = \"u\"\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_ / "real")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"config.toml"});
}

// A write that fails part-way (the file size limit, as on a full disk) or a crash while writing
// (the same limit's signal, as kill -9 would) must leave the original file whole and no
// temporary file behind; a failed write still lets the load succeed.
TEST_F(ConfigTest, FailedOrKilledRewriteLeavesTheFileWholeAndNothingBehind) {
    // What is left after the credentials go is still above the 64-byte limit.
    const std::string text = "# " + std::string(80, '-') +
                             "\n[broker]\nbase_url = \"https://dx.example\"\nusername = \"alice\"\npassword = \"pw\"\n";
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "write fails");
        const std::string path = write("config.toml", text);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
            const rlimit limit{64, 64};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            FakeStore store;
            const auto config = Config::load(path, &store);
            const bool ok = config && !config->broker.username && store.saved.size() == 2;
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (killed) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "the rewrite was expected to be killed";
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the load must succeed";
        }
        EXPECT_EQ(read(path), text);
        EXPECT_EQ(dir_entries(), std::vector<std::string>{"config.toml"});
    }
}

// Every name of a hard-linked file loses the credentials: the file is rewritten in place, so
// the other link does not keep the old contents.
TEST_F(ConfigTest, HardLinkedFileIsRewrittenInPlace) {
    const std::string path = write("config.toml",
                                   "[broker]\nbase_url = \"u\"\nusername = \"alice\"\npassword = \"s3cret\"\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string other = (dir_ / "other.toml").string();
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);

    ASSERT_TRUE(Config::load(path, &store_));
    for (const std::string& name : {path, other}) {
        EXPECT_EQ(read(name), "[broker]\nbase_url = \"u\"\n") << name;
    }
    struct stat a {}, b {};
    ASSERT_EQ(::stat(path.c_str(), &a), 0);
    ASSERT_EQ(::stat(other.c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_mode & 07777, 0640u);
    EXPECT_EQ(dir_entries(), (std::vector<std::string>{"config.toml", "other.toml"}));
}

// A folder where no temporary file can be made: a writable file is rewritten in place; a
// read-only one keeps the credentials, and one line on standard error names the file (never the
// secret). Runs in a child without the privilege to ignore permissions.
TEST_F(ConfigTest, ReadOnlyFolderRewritesInPlaceOrSaysSo) {
    const std::string text = "[broker]\nbase_url = \"u\"\nusername = \"alice\"\npassword = \"s3cret\"\n";
    struct Case {
        mode_t file_mode;
        bool rewritten;
    };
    for (const Case& tc : {Case{0600, true}, Case{0400, false}}) {
        SCOPED_TRACE(tc.file_mode);
        const fs::path ro = dir_ / (tc.rewritten ? "ro-writable" : "ro-readonly");
        const std::string path = write((ro / "config.toml").lexically_relative(dir_).string(), text);
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        const uid_t nobody = 65534;
        const bool root = ::geteuid() == 0;
        if (root) {
            ASSERT_EQ(::chown(ro.c_str(), nobody, nobody), 0);
            ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
        }
        int lines_pipe[2];
        ASSERT_EQ(::pipe(lines_pipe), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(lines_pipe[0]);
            if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(3);
            if (::chmod(path.c_str(), tc.file_mode) != 0 || ::chmod(ro.c_str(), 0555) != 0) ::_exit(4);
            std::string lines;
            corvane::util::set_diag_sink([&lines](std::string_view line) {
                lines.append(line).push_back('\n');
            });
            FakeStore store;
            const auto config = Config::load(path, &store);
            corvane::util::set_diag_sink({});
            (void)!::write(lines_pipe[1], lines.data(), lines.size());
            ::_exit(config && store.saved.size() == 2 ? 0 : 1);
        }
        ::close(lines_pipe[1]);
        std::string lines;
        char buf[512];
        ssize_t n;
        while ((n = ::read(lines_pipe[0], buf, sizeof buf)) > 0) lines.append(buf, static_cast<std::size_t>(n));
        ::close(lines_pipe[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the load must succeed";
        ::chmod(ro.c_str(), 0755);

        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, tc.file_mode);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(ro)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"config.toml"});
        if (tc.rewritten) {
            EXPECT_EQ(read(path), "[broker]\nbase_url = \"u\"\n");
            EXPECT_EQ(lines, "");
        } else {
            EXPECT_EQ(read(path), text);
            EXPECT_EQ(lines, "Could not remove the credentials from " + path + ": Permission denied\n");
        }
    }
}

// Only a regular file is replaced: a FIFO the user feeds the configuration through stays one.
TEST_F(ConfigTest, NonRegularFileIsNeverReplaced) {
    const std::string fifo = (dir_ / "config.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        std::ofstream(fifo) << "[broker]\nbase_url = \"u\"\nusername = \"a\"\npassword = \"b\"\n";
    });
    const auto config = Config::load(fifo, &store_);
    writer.join();
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(store_.saved.size(), 2u);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"config.fifo"});
}

TEST_F(ConfigTest, NonUtf8PathRewritesTheDefaultFile) {
    const fs::path home = dir_ / "home";
    fs::create_directory(home);
    ScopedEnv env("HOME", home.c_str());
    const std::string text = "[broker]\nbase_url = \"u\"\nusername = \"a\"\npassword = \"b\"\n";
    const std::string odd = write("odd-\xff.toml", text);

    const auto config = Config::load(odd, &store_);
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(read(odd), text);
    const std::string fallback = (home / ".config" / "corvane" / "config.toml").string();
    struct stat st {};
    ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    FakeStore second;
    const auto reloaded = Config::load(fallback, &second);
    ASSERT_TRUE(reloaded) << reloaded.error().display();
    EXPECT_EQ(*reloaded, *config);
}

TEST(ConfigToml, DocumentLoadsBackToTheSameRecord) {
    std::vector<Config> configs;
    configs.push_back(minimal_config());
    {
        Config c = minimal_config("https://h.example:8443/path?q=\"x\"\\y");
        c.broker.broker_type = BrokerType::Ibkr;
        c.broker.gateway_address = "127.0.0.1:4002";
        c.broker.client_id = -7;
        c.broker.order_timeout_ms = 1;
        c.broker.max_message_mib = 1;
        c.broker.allow_insecure_http = true;
        c.broker.ca_file = "/etc/ssl/company ca.pem";
        c.account.id = "tab\there\nnewline \x01 \x7f unicode \xc3\xa9\xe2\x82\xac";
        c.account.allow_live = true;
        c.tui.refresh_ms = 0;
        c.tui.debug_log = "";
        c.guards.max_order_quantity = 0.1;
        c.guards.max_order_notional = 1e21;
        c.guards.price_band_pct = 123456.789;
        c.guards.quote_max_age_ms = 9223372036854775807;
        c.tui.bell = true;
        c.theme = "solarized";
        c.link = {.silence_s = 0, .ping_s = 2, .probe_s = 3, .probe_timeout_s = 4, .backoff_min_s = 5,
                  .backoff_max_s = 600, .max_attempts = 9, .keep_alive_s = 0};
        c.journal = {.path = "state \"dir\"/j.db", .enabled = true, .required = false};
        c.hotkeys = {{"a\"b", "x\\y", 0.1, 999999.5}, {"k", "act", 1e9, 0.0}};
        configs.push_back(c);
    }
    {
        Config c = minimal_config();
        c.hotkeys.clear();
        c.theme = "t";
        configs.push_back(c);
    }
    for (const auto& [type, lines] : {std::pair{IbkrMarketDataType::Live, 1u}, {IbkrMarketDataType::Frozen, 10'000u},
                                      {IbkrMarketDataType::Delayed, 100u}}) {
        Config c = minimal_config();
        c.ibkr = {type, lines};
        configs.push_back(c);
    }
    {
        Config c = minimal_config();
        // The bounds a hotkey's numbers may reach, and a nudge's tick count.
        c.hotkeys = {{"k", "a", kMaxHotkeyQuantity, kMaxPriceOffset, 1000}};
        configs.push_back(c);
    }
    for (std::size_t i = 0; i < configs.size(); ++i) {
        SCOPED_TRACE(i);
        const auto text = configs[i].to_toml();
        ASSERT_TRUE(text);
        EXPECT_THAT(*text, Not(HasSubstr("username")));
        std::string pattern = (fs::temp_directory_path() / "corvane-toml-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text->data(), text->size()), static_cast<ssize_t>(text->size()));
        ::close(fd);
        FakeStore store;
        const auto loaded = Config::load(pattern, &store);
        ::unlink(pattern.c_str());
        ASSERT_TRUE(loaded) << loaded.error().display() << "\n" << *text;
        EXPECT_EQ(*loaded, configs[i]) << *text;
    }
}

TEST_F(ConfigTest, ParseReadsWhatLoadReadsWithoutFileOrStore) {
    const std::string text = "[broker]\nbase_url = \"https://dx.example\"\n"
                             "username = \"alice\"\npassword = \"secret\"\n[tui]\nrefresh_ms = 5\n";
    const auto parsed = Config::parse(text, "memory.toml");
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->broker.username, "alice");  // as written: moving them is load's job
    EXPECT_EQ(parsed->broker.password, "secret");
    EXPECT_EQ(store_.set_calls, 0);

    const std::string path = write("config.toml", text);
    const auto loaded = Config::load(path, &store_);
    ASSERT_TRUE(loaded) << loaded.error().message();
    Config without_credentials = *parsed;
    without_credentials.broker.username.reset();
    without_credentials.broker.password.reset();
    EXPECT_EQ(*loaded, without_credentials);

    struct Case {
        std::string text;
        std::string message_start;
    };
    const Case failures[] = {
        {"[broker]\nbase_url = \"\xc3\x28\"\n",
         "Failed to read memory.toml: stream did not contain valid UTF-8"},
        {"[broker]\n", "Failed to parse memory.toml: missing field `base_url`"},
        {"[broker\n", "Failed to parse memory.toml: "},
    };
    for (const Case& c : failures) {
        const auto failed = Config::parse(c.text, "memory.toml");
        ASSERT_FALSE(failed) << c.text;
        EXPECT_EQ(failed.error().kind(), ErrorKind::Config);
        EXPECT_THAT(failed.error().message(), ::testing::StartsWith(c.message_start));
    }
}

// Non-ASCII letters where the TOML reader checks for whitespace: a plain error where they do
// not belong, the text itself inside a continued string.
TEST(ConfigParse, NonAsciiWhereWhitespaceMayStand) {
    const std::string url = "base_url = \"u\"\n";
    for (const std::string& text : {"[broker]\nbase_url = \"u\"\xd1\x8a\n"s,
                                    "[broker]\n" + url + "client_id = 1\xc2\xa7\n",
                                    "[\xd1\x8a]\n[broker]\n" + url}) {
        const auto parsed = Config::parse(text, "c.toml");
        ASSERT_FALSE(parsed) << text;
        EXPECT_THAT(parsed.error().message(), ::testing::StartsWith("Failed to parse c.toml: "));
        EXPECT_THAT(parsed.error().message(), HasSubstr(" at line "));
    }
    const auto continued = Config::parse("theme = \"\"\"\\\n\xc2\xa7\"\"\"\n[broker]\n" + url, "c.toml");
    ASSERT_TRUE(continued) << continued.error().message();
    EXPECT_EQ(continued->theme, "\xc2\xa7");
}

TEST(ConfigToml, CredentialsAreNeverWrittenAndFloatsStayShort) {
    Config c = minimal_config();
    c.broker.username = "alice";
    c.broker.password = "secret";
    const auto text = c.to_toml();
    ASSERT_TRUE(text);
    EXPECT_THAT(*text, Not(HasSubstr("alice")));
    EXPECT_THAT(*text, Not(HasSubstr("secret")));
    EXPECT_THAT(*text, HasSubstr("price_offset = 0.05\n"));
    EXPECT_THAT(*text, HasSubstr("quantity = 1.0\n"));
}

TEST(ConfigToml, MillisecondsBeyondTomlIntegersCannotBeWritten) {
    const std::uint64_t too_big = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    Config c = minimal_config();
    c.tui.refresh_ms = too_big;
    const auto text = c.to_toml();
    ASSERT_FALSE(text);
    EXPECT_THAT(text.error(), HasSubstr("does not fit"));
}

TEST(ConfigExample, ShippedExampleLoadsForBothBackEnds) {
    const std::string example = std::string(CORVANE_SOURCE_DIR) + "/config.example.toml";
    FakeStore store;
    const auto dx = Config::load(example, &store);
    ASSERT_TRUE(dx) << dx.error().display();
    EXPECT_EQ(dx->broker.broker_type, BrokerType::DxTrade);
    EXPECT_FALSE(dx->broker.base_url.empty());
    EXPECT_EQ(dx->hotkeys, default_hotkeys());
    EXPECT_EQ(store.set_calls, 0);

    // The commented IBKR block (from its "# [broker]" line to the end), uncommented, is a valid
    // file of its own.
    std::ifstream in(example);
    std::string line, ibkr;
    bool in_block = false;
    while (std::getline(in, line)) {
        if (line == "# [broker]") in_block = true;
        if (in_block && line.rfind("# ", 0) == 0) ibkr += line.substr(2) + "\n";
    }
    ASSERT_TRUE(in_block) << "IBKR example block not found";
    std::string pattern = (fs::temp_directory_path() / "corvane-ibkr-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, ibkr.data(), ibkr.size()), static_cast<ssize_t>(ibkr.size()));
    ::close(fd);
    const auto ib = Config::load(pattern, &store);
    ::unlink(pattern.c_str());
    ASSERT_TRUE(ib) << ib.error().display() << "\n" << ibkr;
    EXPECT_EQ(ib->broker.broker_type, BrokerType::Ibkr);
    EXPECT_EQ(ib->broker.gateway_address, "127.0.0.1:4002");
    EXPECT_EQ(ib->broker.client_id, 2001);
    EXPECT_EQ(ib->ibkr, (IbkrConfig{IbkrMarketDataType::DelayedFrozen, 100}));
}

TEST(ConfigExample, DocumentedLinkValuesAreTheDefaults) {
    // The commented [link] table, uncommented (up to its first blank line), loads to the defaults.
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/config.example.toml");
    std::string line, link;
    bool in_block = false;
    while (std::getline(in, line)) {
        if (line == "# [link]") in_block = true;
        if (in_block && line.empty()) break;
        if (in_block && line.rfind("# ", 0) == 0) link += line.substr(2) + "\n";
    }
    ASSERT_TRUE(in_block) << "[link] example not found";
    const auto parsed = Config::parse("[broker]\nbase_url = \"u\"\n" + link, "example");
    ASSERT_TRUE(parsed) << parsed.error().display() << "\n" << link;
    EXPECT_EQ(parsed->link, LinkConfig{});
    EXPECT_NE(link.find("keep_alive_s = 30"), std::string::npos) << link;
}

}  // namespace
}  // namespace corvane
