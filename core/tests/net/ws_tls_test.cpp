// wss:// against the `ws` server behind TLS, with certificates made for the run by the openssl
// command: a throwaway CA handed to the client through SSL_CERT_FILE, a certificate it must
// accept and certificates it must reject.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "net/peers/ws_peer_process.h"
#include "net/websocket.h"

namespace corvane::net {
namespace {

using namespace std::chrono_literals;
using testing::WsPeerProcess;
namespace fs = std::filesystem;

// The command goes through the shell, so names and paths built into it must hold no spaces or
// shell characters. Its output is discarded, and a nonzero status throws with the command text,
// which stops the setup before a test runs with missing files.
void run(const std::string& command) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    if (rc != 0) throw std::runtime_error("command failed: " + command);
}

// Makes `name`.key/.pem signed by `ca` for the given subjectAltName.
void make_certificate(const fs::path& dir, const std::string& name, const std::string& ca, const std::string& san) {
    // The signing step takes the subjectAltName from this file, so it has to be written before
    // that step runs.
    const fs::path ext = dir / (name + ".ext");
    // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
    // the file closed before openssl opens it.
    std::ofstream(ext) << "subjectAltName=" << san << "\n";
    const std::string d = dir.string() + "/";
    // This makes the key and a signing request. The key is left unencrypted, so the server can
    // load it without a passphrase.
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name + " -keyout " + d + name +
        ".key -out " + d + name + ".csr");
    // The CA's .pem and .key must exist by now, so make_ca() has to run first for the name given
    // in `ca`.
    run("openssl x509 -req -days 2 -in " + d + name + ".csr -CA " + d + ca + ".pem -CAkey " + d + ca +
        ".key -CAcreateserial -extfile " + ext.string() + " -out " + d + name + ".pem");
}

// A self-signed certificate needs no request or signer, so one command makes both files, named the
// way make_certificate() looks them up.
void make_ca(const fs::path& dir, const std::string& name) {
    const std::string d = dir.string() + "/";
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" + name + " -keyout " +
        d + name + ".key -out " + d + name + ".pem");
}

// The host is passed apart from the URL and must include the port, as it goes into the Host header
// unchanged. Each call makes a new key. No CA file is set here, so a request uses the default
// trust store unless the test fills in ca_file.
WsUpgradeRequest upgrade_request(std::string url, std::string host) {
    return {std::move(url),
            {{"Host", std::move(host)},
             {"Cookie", "JSESSIONID=abc123"},
             {"Origin", "https://127.0.0.1"},
             {"Connection", "Upgrade"},
             {"Upgrade", "websocket"},
             {"Sec-WebSocket-Version", "13"},
             {"Sec-WebSocket-Key", make_websocket_key()}}};
}

// The certificates and server processes are made once and shared by all the tests of the suite, so
// a test must not stop a peer or change the files.
class WebSocketTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp() writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/corvane-ws-tls-XXXXXX";
        dir_ = mkdtemp(pattern);
        make_ca(dir_, "trusted-ca");
        make_ca(dir_, "rogue-ca");
        make_certificate(dir_, "good", "trusted-ca", "DNS:localhost,IP:127.0.0.1");
        make_certificate(dir_, "wrong-name", "trusted-ca", "DNS:elsewhere.test");
        // It names the same hosts as "good" and differs only in its issuer, so a refusal can only
        // come from the chain. "wrong-name" is the reverse: a trusted issuer with a name that does
        // not match.
        make_certificate(dir_, "rogue", "rogue-ca", "DNS:localhost,IP:127.0.0.1");
        // Before the first TLS connection: the client reads its trust store from here.
        setenv("SSL_CERT_FILE", (dir_ / "trusted-ca.pem").c_str(), 1);
        for (const char* name : {"good", "wrong-name", "rogue"}) {
            // The constructor returns once the server has printed its port, so request() can use
            // port() straight away.
            peers_[name] = std::make_unique<WsPeerProcess>(std::vector<std::string>{
                "--cert", (dir_ / (std::string(name) + ".pem")).string(), "--key", (dir_ / (std::string(name) + ".key")).string()});
        }
        // Started without a certificate, this one speaks plain WebSocket. It is the target for a
        // TLS handshake that must fail and for a redirect that must be refused.
        plain_ = std::make_unique<WsPeerProcess>();
    }

    // Destroying the peers ends the processes and waits for them, so none is still running when
    // the directory with their certificates is removed.
    static void TearDownTestSuite() {
        peers_.clear();
        plain_.reset();
        fs::remove_all(dir_);
    }

    static WsUpgradeRequest request(const std::string& peer, std::string_view path, std::string_view host = "127.0.0.1") {
        const std::string authority = std::string(host) + ":" + std::to_string(peers_.at(peer)->port());
        return upgrade_request("wss://" + authority + std::string(path), authority);
    }

    static inline fs::path dir_;
    static inline std::map<std::string, std::unique_ptr<WsPeerProcess>> peers_;
    static inline std::unique_ptr<WsPeerProcess> plain_;
};

TEST_F(WebSocketTlsTest, TrustedCertificateCarriesMessages) {
    // The two hosts exercise the IP and the DNS entry of the same certificate.
    for (std::string_view host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        auto ws = WebSocket::connect(request("good", "/echo", host));
        ASSERT_TRUE(ws) << ws.error().display();
        // A TLS record holds at most 16 KiB of plaintext, so 1 MiB takes at least 64 records each
        // way and the client has to join them.
        const std::string big(1u << 20, 'q');
        for (const std::string& text : {std::string("over tls"), big}) {
            ASSERT_TRUE(ws->send_text(text));
            const auto m = ws->read();
            ASSERT_TRUE(m) << m.error().text;
            EXPECT_EQ(m->data, text);
        }
        // An idle read times out and leaves the session usable.
        ASSERT_TRUE(ws->set_read_timeout(100ms));
        // Both echoes have been read, so nothing is on its way and this read can only run into the
        // timeout.
        const auto idle = ws->read();
        ASSERT_FALSE(idle);
        EXPECT_TRUE(idle.error().timed_out);
        // The 100 ms timeout is still set, so this echo has to arrive within it.
        ASSERT_TRUE(ws->send_text("still there"));
        const auto m = ws->read();
        ASSERT_TRUE(m) << m.error().text;
        EXPECT_EQ(m->data, "still there");
    }
}

TEST_F(WebSocketTlsTest, ReadTimeoutInsideATlsRecordLosesNothing) {
    for (int split : {5, 20}) {
        SCOPED_TRACE(split);
        // The pause of 500 ms is longer than the 100 ms read timeout set below, so the first read
        // gives up while the message is incomplete.
        auto ws = WebSocket::connect(request("good", "/stall?pause=500&split=" + std::to_string(split)));
        ASSERT_TRUE(ws) << ws.error().display();
        ASSERT_TRUE(ws->set_read_timeout(100ms));
        const auto first = ws->read();
        ASSERT_FALSE(first);
        EXPECT_TRUE(first.error().timed_out) << first.error().text;
        ASSERT_TRUE(ws->set_read_timeout(10s));
        // The text must come out whole, so whatever the timed-out read had already taken in has to
        // be kept for this one. The longer timeout leaves room for the rest of the pause.
        const auto m = ws->read();
        ASSERT_TRUE(m) << m.error().text;
        EXPECT_EQ(m->data, "first half, second half");
    }
}

TEST_F(WebSocketTlsTest, ServerDroppingTheConnectionIsAReadError) {
    auto ws = WebSocket::connect(request("good", "/abrupt"));
    ASSERT_TRUE(ws) << ws.error().display();
    // What the server sent before dropping the connection must still be delivered; the loss shows
    // only on the next read.
    const auto last = ws->read();
    ASSERT_TRUE(last) << last.error().text;
    EXPECT_EQ(last->data, "last words");
    const auto gone = ws->read();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text, "WebSocket protocol error: Connection reset without closing handshake");
}

TEST_F(WebSocketTlsTest, SendingToAVanishedPeerFailsWithoutKillingTheProcess) {
    auto ws = WebSocket::connect(request("good", "/abrupt"));
    ASSERT_TRUE(ws) << ws.error().display();
    const auto last = ws->read();
    ASSERT_TRUE(last) << last.error().text;
    // Writes go through our socket BIO; once the peer's reset is back one fails with EPIPE or
    // ECONNRESET, which must come back as an error, not a SIGPIPE.
    Status sent;
    // Early writes can succeed, because the kernel accepts the bytes before the reset has come
    // back. The loop therefore sends every 20 ms until one fails, for about a second at most, and
    // relies on a default Status counting as success.
    for (int i = 0; i < 50 && sent; ++i) {
        std::this_thread::sleep_for(20ms);
        sent = ws->send_text("anyone?");
    }
    ASSERT_FALSE(sent);
    // Only the prefix is compared, since either errno may turn up and each has its own text.
    EXPECT_TRUE(sent.error().message().starts_with("IO error: ")) << sent.error().message();
}

TEST_F(WebSocketTlsTest, RejectsWhatItCannotVerify) {
    struct Case {
        WsUpgradeRequest request;
        std::string error;
    };
    const std::string plain_authority = "127.0.0.1:" + std::to_string(plain_->port());
    // The TLS server is asked to redirect to an http address on the plain server, so following it
    // would take the session from an encrypted to an open connection.
    const std::string to_plain = "/redirect?to=" + plain_->url("/echo", "http");
    const Case cases[] = {
        {request("wrong-name", "/echo"), "TLS error: certificate verify failed: IP address mismatch"},
        {request("wrong-name", "/echo", "localhost"), "TLS error: certificate verify failed: hostname mismatch"},
        {request("rogue", "/echo"), "TLS error: certificate verify failed: unable to get local issuer certificate"},
        {upgrade_request("wss://" + plain_authority + "/echo", plain_authority), "TLS error: wrong version number"},
        {request("good", to_plain), "URL error: Redirect from a secure to a plain connection refused"},
    };
    for (const Case& c : cases) {
        const auto ws = WebSocket::connect(c.request);
        ASSERT_FALSE(ws) << c.request.url;
        // Certificate, handshake and redirect failures share one kind, so only the message tells
        // them apart.
        EXPECT_EQ(ws.error().kind(), ErrorKind::WebSocket);
        EXPECT_EQ(ws.error().message(), c.error) << c.request.url;
    }
}

// A configured CA file takes the place of the store SSL_CERT_FILE names: the rogue CA's server
// is trusted through it, and the otherwise trusted one is not.
TEST_F(WebSocketTlsTest, ConfiguredCaFileReplacesTheDefaultStore) {
    WsUpgradeRequest rogue = request("rogue", "/echo");
    rogue.ca_file = (dir_ / "rogue-ca.pem").string();
    auto ws = WebSocket::connect(rogue);
    ASSERT_TRUE(ws) << ws.error().display();
    // A round trip shows that the session works, beyond the handshake being accepted.
    ASSERT_TRUE(ws->send_text("private ca"));
    const auto m = ws->read();
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->data, "private ca");

    // SSL_CERT_FILE still names the CA that signed this server's certificate, so the connection
    // would succeed if the configured file were added to the default store.
    WsUpgradeRequest good = request("good", "/echo");
    good.ca_file = rogue.ca_file;
    const auto refused = WebSocket::connect(good);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "TLS error: certificate verify failed: unable to get local issuer certificate");

    // This server passes with the default store, so the failure also shows that an unreadable CA
    // file does not make the client fall back to it.
    WsUpgradeRequest missing = request("good", "/echo");
    missing.ca_file = (dir_ / "absent.pem").string();
    const auto unreadable = WebSocket::connect(missing);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().message().starts_with("TLS error: cannot load the CA file " + *missing.ca_file))
        << unreadable.error().message();
}

}  // namespace
}  // namespace corvane::net
