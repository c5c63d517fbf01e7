// The HTTP client against a loopback peer (http_peer.js) that reports what reached the wire.

#include "net/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include "support/refusing_port.h"

namespace corvane::net {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kUserAgent = "corvane-http-test/1";

HttpRequest make_request(HttpMethod method, std::string url, HeaderList headers = {},
                         std::optional<std::string> body = std::nullopt) {
    HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
}

HttpRequest get(std::string url, HeaderList headers = {}) {
    return make_request(HttpMethod::Get, std::move(url), std::move(headers));
}

std::shared_ptr<HttpClient> make_client(std::size_t max_body = std::size_t{64} << 20,
                                        std::optional<std::string> ca_file = std::nullopt,
                                        std::chrono::seconds stall_limit = std::chrono::seconds(60)) {
    HttpClientOptions options;
    options.stall_limit = stall_limit;
    options.user_agent = kUserAgent;
    options.max_body_bytes = max_body;
    options.ca_file = std::move(ca_file);
    return HttpClient::create(std::move(options)).value();
}

// The peer as a child process; it exits when its stdin closes.
class Peer {
public:
    explicit Peer(std::vector<std::string> extra_args = {}) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        // Built before fork(): the child of a threaded process may only make async-signal-safe
        // calls, so it must not allocate.
        std::string script = std::string(CORVANE_SOURCE_DIR) + "/core/tests/net/http_peer.js";
        std::vector<char*> argv{const_cast<char*>("node"), script.data()};
        for (auto& a : extra_args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execvp("node", argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        FILE* f = fdopen(out[0], "r");
        char line[128] = {};
        if (f && fgets(line, sizeof line, f)) std::sscanf(line, "LISTENING %d", &port_);
        if (f) fclose(f);
    }
    ~Peer() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

struct Echo {
    std::string method;
    std::string path;
    std::vector<std::string> raw_headers;  // name, value, name, value, ...
    std::string body;
};

Echo parse_echo(const std::string& text) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc = parser.parse(text);
    Echo echo;
    echo.method = std::string(std::string_view(doc["method"]));
    echo.path = std::string(std::string_view(doc["path"]));
    echo.body = std::string(std::string_view(doc["body"]));
    for (auto v : doc["rawHeaders"].get_array()) echo.raw_headers.emplace_back(std::string_view(v));
    return echo;
}

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer_ = new Peer(); }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(peer_->port(), 0) << "test peer did not start";
        client_ = make_client();
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(peer_->port()) + std::string(path);
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(peer_->port()); }

    static Peer* peer_;
    std::shared_ptr<HttpClient> client_;
};

Peer* HttpClientTest::peer_ = nullptr;

TEST_F(HttpClientTest, SendsTheGivenHeadersInOrderAndNothingElse) {
    HttpRequest request = get(url("/echo"), {{"Accept", "text/html"},
                                             {"Accept-Language", "en-US,en;q=0.9"},
                                             {"Accept-Encoding", "gzip, deflate, br, zstd"},
                                             {"X-Empty", ""},
                                             {"Sec-CH-UA-Platform", "\"Linux\""},
                                             {"Cookie", ""}});
    auto response = client_->send(request);
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, 200);
    Echo echo = parse_echo(response->body);
    EXPECT_EQ(echo.method, "GET");
    EXPECT_THAT(echo.raw_headers,
                ElementsAre("Host", host(), "User-Agent", kUserAgent, "Accept", "text/html",
                            "Accept-Language", "en-US,en;q=0.9", "Accept-Encoding",
                            "gzip, deflate, br, zstd", "X-Empty", "", "Sec-CH-UA-Platform",
                            "\"Linux\"", "Cookie", ""));
}

TEST_F(HttpClientTest, BodyAndContentLengthPerMethod) {
    struct Case {
        HttpMethod method;
        std::optional<std::string> body;
        std::string wire_method;
        std::optional<std::string> content_length;  // absent: no Content-Length header
    };
    const Case cases[] = {
        {HttpMethod::Post, R"({"a":1})", "POST", "7"},
        {HttpMethod::Post, std::nullopt, "POST", "0"},
        {HttpMethod::Put, R"({"symbolsToAdd":[]})", "PUT", "19"},
        {HttpMethod::Delete, std::nullopt, "DELETE", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire_method);
        HttpRequest request = make_request(
            c.method, url("/echo"),
            {{"Content-Type", "application/json; charset=UTF-8"}, {"Accept", "*/*"}}, c.body);
        auto response = client_->send(request);
        ASSERT_TRUE(response) << response.error().display();
        Echo echo = parse_echo(response->body);
        EXPECT_EQ(echo.method, c.wire_method);
        EXPECT_EQ(echo.body, c.body.value_or(""));
        std::vector<std::string> expected{"Host", host(), "User-Agent", kUserAgent,
                                          "Content-Type", "application/json; charset=UTF-8",
                                          "Accept", "*/*"};
        if (c.content_length) {
            expected.push_back("Content-Length");
            expected.push_back(*c.content_length);
        }
        EXPECT_EQ(echo.raw_headers, expected);
    }
}

TEST_F(HttpClientTest, CurlDefaultsAreNotAdded) {
    // No Accept, no Content-Type and a body large enough that curl would otherwise ask for
    // "Expect: 100-continue".
    HttpRequest request =
        make_request(HttpMethod::Post, url("/echo"), {}, std::string(2 << 20, 'x'));
    auto response = client_->send(request);
    ASSERT_TRUE(response) << response.error().display();
    Echo echo = parse_echo(response->body);
    EXPECT_THAT(echo.raw_headers, ElementsAre("Host", host(), "User-Agent", kUserAgent,
                                              "Content-Length", std::to_string(2 << 20)));
    EXPECT_EQ(echo.body.size(), std::size_t{2} << 20);
}

TEST_F(HttpClientTest, SetCookieOfTheFinalResponseOnly) {
    auto redirected = client_->send(get(url("/redirect/2")));
    ASSERT_TRUE(redirected) << redirected.error().display();
    EXPECT_EQ(redirected->status, 200);
    EXPECT_EQ(redirected->url, url("/redirect/0"));
    EXPECT_THAT(redirected->header_values("set-cookie"), ::testing::IsEmpty());

    auto cookies = client_->send(get(url("/cookies")));
    ASSERT_TRUE(cookies) << cookies.error().display();
    EXPECT_THAT(cookies->header_values("Set-Cookie"),
                ElementsAre("a=1; Path=/; HttpOnly", "b = two ; Secure", "a=3"));
}

TEST_F(HttpClientTest, FollowsAtMostFiveRedirects) {
    auto five = client_->send(get(url("/redirect/5")));
    ASSERT_TRUE(five) << five.error().display();
    EXPECT_EQ(five->status, 200);

    auto six = client_->send(get(url("/redirect/6")));
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error().kind(), ErrorKind::Http);
    EXPECT_THAT(six.error().message(), HasSubstr("redirect"));
}

TEST_F(HttpClientTest, ErrorStatusBecomesHttpErrorWithUrlAndBody) {
    for (int status : {400, 401, 404, 500, 503}) {
        SCOPED_TRACE(status);
        std::string target = url("/status/" + std::to_string(status));
        auto response = client_->send(get(target));
        ASSERT_TRUE(response) << response.error().display();
        EXPECT_EQ(response->status, status);
        auto checked = error_for_status(*response);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), Error::http(fmt::format("HTTP {} from {}: body of {}", status,
                                                           target, status)));
    }
    for (int status : {200, 201, 204, 304}) {
        SCOPED_TRACE(status);
        auto response = client_->send(get(url("/status/" + std::to_string(status))));
        ASSERT_TRUE(response);
        EXPECT_TRUE(error_for_status(*response));
    }
}

TEST_F(HttpClientTest, DecodesCompressedBodies) {
    for (std::string enc : {"gzip", "deflate", "br"}) {
        SCOPED_TRACE(enc);
        auto response = client_->send(
            get(url("/encoded/" + enc), {{"Accept-Encoding", "gzip, deflate, br, zstd"}}));
        ASSERT_TRUE(response) << response.error().display();
        EXPECT_EQ(response->body, "hello, decoded world");
    }
}

TEST_F(HttpClientTest, UnreadableBodyIsReportedApartFromTransportFailures) {
    auto truncated = client_->send(get(url("/truncated")));
    ASSERT_TRUE(truncated) << truncated.error().display();
    EXPECT_EQ(truncated->status, 200);
    ASSERT_TRUE(truncated->body_error);
    auto text = body_text(*truncated);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind(), ErrorKind::Io);

    auto small = make_client(1000);
    auto within = small->send(get(url("/big/1000")));
    ASSERT_TRUE(within);
    EXPECT_EQ(body_text(*within).value().size(), 1000u);
    auto beyond = small->send(get(url("/big/1001")));
    ASSERT_TRUE(beyond);
    ASSERT_TRUE(beyond->body_error);
    EXPECT_THAT(*beyond->body_error, HasSubstr("1000 bytes"));
}

TEST_F(HttpClientTest, RefusesHeaderValuesWithLineBreaks) {
    const std::string bad_values[] = {"a\r\nInjected: 1", "a\nb", "a\rb", std::string("a\0b", 3)};
    for (const std::string& bad : bad_values) {
        auto response = client_->send(get(url("/echo"), {{"X-CSRF-Token", bad}}));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind(), ErrorKind::Http);
        EXPECT_THAT(response.error().message(), HasSubstr("X-CSRF-Token"));
        EXPECT_THAT(response.error().message(), Not(HasSubstr("Injected")));
    }
}

TEST_F(HttpClientTest, IgnoresProxyEnvironment) {
    for (const char* var : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        setenv(var, "http://127.0.0.1:9", 1);
    auto response = client_->send(get(url("/echo")));
    for (const char* var : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        unsetenv(var);
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, 200);
}

// A loopback port that was just free: bound, read back and closed again.
TEST_F(HttpClientTest, NothingListeningIsATransportFailure) {
    const corvane::testing::RefusingPort nothing_listening(0);
    ASSERT_TRUE(nothing_listening.bound());
    const int port = nothing_listening.port();
    auto response = client_->send(get("http://127.0.0.1:" + std::to_string(port) + "/echo"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), ErrorKind::Http);
    EXPECT_THAT(response.error().message(), HasSubstr(std::to_string(port)));
}

// A server that never answers ends the request at the stall limit with a transport error; one
// that keeps sending, however slowly, is never cut off.
TEST_F(HttpClientTest, StallLimitEndsOnlySilentRequests) {
    auto client = make_client(std::size_t{64} << 20, std::nullopt, std::chrono::seconds(2));
    const auto start = std::chrono::steady_clock::now();
    auto silent = client->send(get(url("/silent")));
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind(), ErrorKind::Http);
    EXPECT_THAT(silent.error().message(), HasSubstr("Operation too slow"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    auto dripping = client->send(get(url("/drip/10")));
    ASSERT_TRUE(dripping) << dripping.error().display();
    EXPECT_EQ(dripping->body, std::string(10, 'x'));
}

// curl sends a request again on a new connection when the reused one it went out on dies
// before the answer. An at-most-once request never rides a reused connection, so the server
// sees it once and the caller learns that its outcome is unknown. The plain request shows
// that the connection was reused and the fault is real.
TEST_F(HttpClientTest, AtMostOnceRequestIsNeverSentAgain) {
    struct Case {
        bool at_most_once;
        int copies_seen;
        ErrorKind kind;
    };
    const Case cases[] = {{false, 2, ErrorKind::Http}, {true, 1, ErrorKind::OutcomeUnknown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at_most_once);
        const std::string key = c.at_most_once ? "once" : "plain";
        auto client = make_client();
        ASSERT_TRUE(client->send(get(url("/echo"))));  // leaves an idle connection behind
        HttpRequest order = make_request(HttpMethod::Post, url("/drop/" + key), {}, R"({"q":1})");
        order.at_most_once = c.at_most_once;
        auto outcome = client->send(order);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind(), c.kind) << outcome.error().display();
        auto seen = client_->send(get(url("/seen/" + key)));
        ASSERT_TRUE(seen) << seen.error().display();
        EXPECT_EQ(seen->body, std::to_string(c.copies_seen));
    }
}

// Whether anything went out decides the kind: refused before sending is a plain failure, no
// answer after sending an unknown outcome. The timeout bounds the whole exchange.
TEST_F(HttpClientTest, AtMostOnceFailuresTellWhetherTheRequestWentOut) {
    const corvane::testing::RefusingPort nothing_listening(0);
    ASSERT_TRUE(nothing_listening.bound());
    const std::string refused = "http://127.0.0.1:" + std::to_string(nothing_listening.port()) + "/echo";
    struct Case {
        std::string target;
        bool at_most_once;
        ErrorKind kind;
        std::string text;
    };
    const Case cases[] = {
        {url("/silent"), true, ErrorKind::OutcomeUnknown, "no answer within 300 ms"},
        {url("/silent"), false, ErrorKind::Http, "timed out"},
        {refused, true, ErrorKind::Http, std::to_string(nothing_listening.port())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + (c.at_most_once ? " once" : " plain"));
        HttpRequest request = make_request(HttpMethod::Post, c.target, {}, "x");
        request.at_most_once = c.at_most_once;
        request.timeout = std::chrono::milliseconds(300);
        auto outcome = client_->send(request);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind(), c.kind);
        EXPECT_THAT(outcome.error().message(), HasSubstr(c.text));
    }
}

TEST_F(HttpClientTest, OneClientServesManyThreads) {
    constexpr int kThreads = 6, kRequests = 15;
    std::vector<int> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                auto r = client_->send(make_request(HttpMethod::Post, url("/echo"), {},
                                                    std::to_string(t * 1000 + i)));
                if (r && r->status == 200 && parse_echo(r->body).body == std::to_string(t * 1000 + i))
                    ++ok[t];
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ok[t], kRequests) << "thread " << t;
}

// A throwaway CA and a server certificate for 127.0.0.1, made by the openssl tool.
class TlsFiles {
public:
    TlsFiles() : dir_(std::filesystem::temp_directory_path() /
                      ("corvane-http-tls-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(dir_);
        const std::string cmd =
            "cd " + dir_.string() +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
            " -subj /CN=corvane-test-ca >/dev/null 2>&1"
            " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
            " -subj /CN=127.0.0.1 >/dev/null 2>&1"
            " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
            " -out server.pem -days 2 -extfile ext.cnf >/dev/null 2>&1";
        ok_ = std::system(cmd.c_str()) == 0;
    }
    ~TlsFiles() { std::filesystem::remove_all(dir_); }
    bool ok() const { return ok_; }
    std::string file(const char* name) const { return (dir_ / name).string(); }
    std::vector<std::string> peer_args() const {
        return {"--tls-cert", file("server.pem"), "--tls-key", file("server.key")};
    }

private:
    std::filesystem::path dir_;
    bool ok_ = false;
};

// TLS: verification is on, and a certificate from an unknown CA is refused.
TEST(HttpClientTls, VerifiesTheServerCertificate) {
    const TlsFiles tls;
    ASSERT_TRUE(tls.ok()) << "openssl failed";
    Peer peer(tls.peer_args());
    ASSERT_NE(peer.port(), 0);
    std::string target = "https://127.0.0.1:" + std::to_string(peer.port()) + "/echo";

    auto untrusted = make_client()->send(get(target));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind(), ErrorKind::Http);

    auto trusted = make_client(std::size_t{64} << 20, tls.file("ca.pem"))->send(get(target));
    ASSERT_TRUE(trusted) << trusted.error().display();
    EXPECT_EQ(trusted->status, 200);
}

// A company CA reaches libcurl's requests as it reaches the WebSocket's TLS: through
// SSL_CERT_FILE, or a hashed folder in SSL_CERT_DIR.
TEST(HttpClientTls, TrustStoreVariablesApplyAsForTheWebSocket) {
    const TlsFiles tls;
    ASSERT_TRUE(tls.ok()) << "openssl failed";
    const std::filesystem::path hashed = std::filesystem::path(tls.file("hashed"));
    std::filesystem::create_directories(hashed);
    std::filesystem::copy_file(tls.file("ca.pem"), hashed / "ca.pem");
    ASSERT_EQ(std::system(("openssl rehash " + hashed.string() + " >/dev/null 2>&1").c_str()), 0);
    Peer peer(tls.peer_args());
    ASSERT_NE(peer.port(), 0);
    const std::string target = "https://127.0.0.1:" + std::to_string(peer.port()) + "/echo";

    struct Case {
        const char* variable;
        std::string value;
    };
    for (const Case& c : {Case{"SSL_CERT_FILE", tls.file("ca.pem")}, Case{"SSL_CERT_DIR", hashed.string()}}) {
        SCOPED_TRACE(c.variable);
        ::setenv(c.variable, c.value.c_str(), 1);
        auto trusted = make_client()->send(get(target));
        ::unsetenv(c.variable);
        ASSERT_TRUE(trusted) << trusted.error().display();
        EXPECT_EQ(trusted->status, 200);
    }
    // A variable naming a file without the CA is no way around verification.
    ::setenv("SSL_CERT_FILE", tls.file("server.key").c_str(), 1);
    auto refused = make_client()->send(get(target));
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_FALSE(refused);
}

// A redirect may stay on https but never leave it: cookies, tokens and a re-posted password
// would travel in clear. A plain http request may still be redirected to http.
TEST(HttpClientTls, RefusesRedirectsThatLeaveHttps) {
    const TlsFiles tls;
    ASSERT_TRUE(tls.ok()) << "openssl failed";
    Peer secure(tls.peer_args());
    Peer plain;
    ASSERT_NE(secure.port(), 0);
    ASSERT_NE(plain.port(), 0);
    const std::string https_root = "https://127.0.0.1:" + std::to_string(secure.port());
    const std::string http_echo = "http://127.0.0.1:" + std::to_string(plain.port()) + "/echo";
    auto client = make_client(std::size_t{64} << 20, tls.file("ca.pem"));

    for (const char* code : {"302", "307", "308"}) {
        SCOPED_TRACE(code);
        const std::string from = https_root + "/to/" + code + "?" + http_echo;
        auto refused = client->send(make_request(HttpMethod::Post, from, {}, "password=x"));
        ASSERT_FALSE(refused) << refused->body;
        EXPECT_EQ(refused.error().kind(), ErrorKind::Http);
        EXPECT_EQ(refused.error().message(), "refusing a redirect from " + from + " that leaves https");
    }

    auto within = client->send(get(https_root + "/to/302?" + https_root + "/echo"));
    ASSERT_TRUE(within) << within.error().display();
    EXPECT_EQ(within->status, 200);
    auto plain_hop = client->send(
        get("http://127.0.0.1:" + std::to_string(plain.port()) + "/to/302?" + http_echo));
    ASSERT_TRUE(plain_hop) << plain_hop.error().display();
    EXPECT_EQ(plain_hop->status, 200);
}

}  // namespace
}  // namespace corvane::net
