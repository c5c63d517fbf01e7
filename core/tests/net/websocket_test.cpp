// The WebSocket client against a real `ws` server on 127.0.0.1 (peers/ws_peer.js), plus the
// connect failures that need no server.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "net/peers/ws_peer_process.h"
#include "net/websocket.h"
#include "support/refusing_port.h"

namespace corvane::net {
namespace {

using namespace std::chrono_literals;
using testing::WsPeerProcess;

// In these tests, a read gives this text once when the peer drops the TCP connection without a
// close frame. It marks the connection as ended, so a second read gives kClosed instead.
constexpr std::string_view kReset = "WebSocket protocol error: Connection reset without closing handshake";
// Reads and sends both fail with this text once the connection is over, whether it ended by a
// close from either side, a failed write, a dropped socket or a move to another object.
constexpr std::string_view kClosed = "Trying to work with closed connection";

// The request as the DXtrade layer prepares it: exactly these headers, in this order.
WsUpgradeRequest upgrade_request(std::string url, std::string host) {
    // Each call makes a new key, so a test that compares the headers the peer saw must keep its
    // request object and not build a second one.
    return {std::move(url),
            {{"Host", std::move(host)},
             {"Cookie", "JSESSIONID=abc123; DXTFID=f00"},
             {"Origin", "http://127.0.0.1"},
             {"Connection", "Upgrade"},
             {"Upgrade", "websocket"},
             {"Sec-WebSocket-Version", "13"},
             {"Sec-WebSocket-Key", make_websocket_key()}}};
}

// Used for failure output. The kind is printed as its number, so an unexpected text "hi" reads as
// that number, a colon and "hi", and an unexpected error shows its own text.
std::string message_text(const std::expected<WsMessage, WsReadError>& m) {
    if (!m) return "read error: " + m.error().text;
    return std::to_string(static_cast<int>(m->kind)) + ":" + m->data;
}

// Tests that need a live server share one peer process, because starting one per test would cost a
// process launch each time. Every test opens its own connection, but the lines the peer prints go
// into one common buffer. A test that waits for a line therefore names its path in the prefix, and
// the wait discards whatever other lines came before.
class WebSocketPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer_ = std::make_unique<WsPeerProcess>(); }
    // Destroying the object here, and not at program exit, terminates and reaps the child as soon
    // as the suite ends.
    static void TearDownTestSuite() { peer_.reset(); }

    static std::string host() { return "127.0.0.1:" + std::to_string(peer_->port()); }
    static WsUpgradeRequest request(std::string_view path) { return upgrade_request(peer_->url(path), host()); }

    // ADD_FAILURE is used because the ASSERT macros return without a value and so do not compile
    // in a function that returns a WebSocket.
    static WebSocket open(std::string_view path, WsLimits limits = {}) {
        auto ws = WebSocket::connect(request(path), limits);
        if (!ws) ADD_FAILURE() << path << ": " << ws.error().display();
        return std::move(ws.value());
    }

    // A failing ASSERT leaves only this helper, not the calling test, so the test goes on with its
    // next step. The assertion must still come first, since the later lines dereference the
    // message.
    static void expect_message(WebSocket& ws, WsMessageKind kind, std::string_view data) {
        const auto m = ws.read();
        ASSERT_TRUE(m) << m.error().text;
        EXPECT_EQ(m->kind, kind) << message_text(m);
        EXPECT_EQ(m->data, data);
    }

    // Expects a lasting error. A timeout also makes a read fail but can be followed by a
    // successful read, so the tests that provoke one check timed_out themselves.
    static void expect_read_error(WebSocket& ws, std::string_view text) {
        const auto m = ws.read();
        ASSERT_FALSE(m) << message_text(m);
        EXPECT_FALSE(m.error().timed_out);
        EXPECT_EQ(m.error().text, text);
    }

    static std::unique_ptr<WsPeerProcess> peer_;
};

// The static member is not inline, so it needs this definition outside the class.
std::unique_ptr<WsPeerProcess> WebSocketPeerTest::peer_;

TEST_F(WebSocketPeerTest, EchoesTextAndBinaryOfEveryLengthForm) {
    // Holds every byte value once, including zero and bytes that are not valid UTF-8, so a binary
    // message that was cut at a zero or checked as text would not come back intact.
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    struct Case {
        WsMessageKind kind;
        std::string data;
    };
    // The sizes sit on the borders of the length encodings: 125 is the last that fits the 7-bit
    // field, 126 and 65535 are the ends of the 16-bit form, and 65536 is the first to need 64
    // bits. The last text has 6 characters in 9 bytes, so a length counted in characters would be
    // wrong.
    const Case cases[] = {
        {WsMessageKind::Text, "hello"},           {WsMessageKind::Text, ""},
        {WsMessageKind::Binary, binary},          {WsMessageKind::Text, std::string(125, 'a')},
        {WsMessageKind::Text, std::string(126, 'b')}, {WsMessageKind::Binary, std::string(65535, 'c')},
        {WsMessageKind::Binary, std::string(65536, 'd')}, {WsMessageKind::Text, "caf\xC3\xA9 \xE2\x82\xAC"},
    };
    // One connection carries all cases, so a byte left over or read too many in one case breaks
    // the next.
    WebSocket ws = open("/echo");
    for (const Case& c : cases) {
        const Status sent = c.kind == WsMessageKind::Text ? ws.send_text(c.data) : ws.send_binary(c.data);
        ASSERT_TRUE(sent) << sent.error().display();
        expect_message(ws, c.kind, c.data);
    }
}

TEST_F(WebSocketPeerTest, TenMebibyteMessageRoundTrips) {
    std::string big(10u << 20, '\0');
    // The pattern repeats only every 32768 bytes, so a lost or shifted piece of another size
    // changes the content and not just the length.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
    WebSocket ws = open("/echo");
    ASSERT_TRUE(ws.send_binary(big));
    expect_message(ws, WsMessageKind::Binary, big);
}

// The ping arrives after the first fragment but is delivered before the joined message, because
// control frames may stand between fragments. The joined message takes its kind from the first
// fragment, and the text that follows shows that the assembly state was cleared.
TEST_F(WebSocketPeerTest, JoinsFragmentsAroundAnInterleavedPing) {
    for (const auto& [query, kind] : {std::pair{"?binary=0", WsMessageKind::Text}, std::pair{"?binary=1", WsMessageKind::Binary}}) {
        SCOPED_TRACE(query);
        WebSocket ws = open(std::string("/fragments") + query);
        expect_message(ws, WsMessageKind::Ping, "between fragments");
        expect_message(ws, kind, "Hello, world");
        expect_message(ws, WsMessageKind::Text, "after");
    }
}

TEST_F(WebSocketPeerTest, AnswersPingWithPong) {
    // The test never sends a pong itself, so the second message can only come if the client
    // answers the ping on its own.
    WebSocket ws = open("/ping");
    expect_message(ws, WsMessageKind::Ping, "are you there");
    // The peer sends this only after our pong reached it, with the pong's payload.
    expect_message(ws, WsMessageKind::Text, "pong seen: are you there");
}

TEST_F(WebSocketPeerTest, ServerCloseIsEchoedAndEndsTheConnection) {
    WebSocket ws = open("/close?code=4001&reason=done");
    expect_message(ws, WsMessageKind::Text, "bye soon");
    // The close payload is the status code in big-endian order followed by the reason: 0x0FA1 is
    // 15 * 256 + 161 = 4001. The literal is split because the "d" of "done" is a hex digit and
    // would otherwise be taken into the escape.
    expect_message(ws, WsMessageKind::Close, std::string("\x0F\xA1" "done"));
    // The close frame is first handed over as a message, and only the next read reports the end.
    // That report comes once, and later reads and sends give kClosed.
    expect_read_error(ws, "Connection closed normally");
    // The peer saw our echo of its status code.
    EXPECT_EQ(peer_->wait_for_line("CLOSED /close ", 5s), "CLOSED /close 4001 ");
    expect_read_error(ws, kClosed);
    const Status sent = ws.send_text("too late");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), kClosed);
}

TEST_F(WebSocketPeerTest, CloseSendsACloseFrameWithoutStatusCode) {
    WebSocket ws = open("/echo");
    ws.close();
    // The peer reports 1005: a close frame arrived and carried no status code.
    EXPECT_EQ(peer_->wait_for_line("CLOSED /echo ", 5s), "CLOSED /echo 1005 ");
    // After a local close a read fails at once instead of waiting for data.
    expect_read_error(ws, kClosed);
}

// Closing while the server keeps sending: unread heartbeats must not turn the close into a reset,
// so the server sees the client's close frame (1005, no status code) every time, never 1006.
TEST_F(WebSocketPeerTest, CloseCompletesTheClosingHandshakeWhileTheServerSends) {
    // Whether unread data collides with the close depends on timing, so one run could pass by
    // luck. Closing a socket that still holds unread bytes makes TCP send a reset, which can
    // overtake or discard the close frame.
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        WebSocket ws = open("/heartbeats");
        expect_message(ws, WsMessageKind::Text, "heartbeat");
        std::this_thread::sleep_for(20ms);  // more heartbeats queue up unread
        ws.close();
        // Each run consumes its own line, so the next run cannot match one that was left from
        // before.
        EXPECT_EQ(peer_->wait_for_line("CLOSED /heartbeats ", 5s), "CLOSED /heartbeats 1005 ");
    }
}

TEST_F(WebSocketPeerTest, DroppingTheSocketIsAReadError) {
    WebSocket ws = open("/abrupt");
    expect_message(ws, WsMessageKind::Text, "last words");
    expect_read_error(ws, kReset);
    expect_read_error(ws, kClosed);
}

TEST_F(WebSocketPeerTest, SendingToAVanishedPeerFailsWithoutKillingTheProcess) {
    WebSocket ws = open("/abrupt");
    expect_message(ws, WsMessageKind::Text, "last words");
    // The first writes may still land in the socket buffer; once the peer's reset is back, a
    // write fails with EPIPE or ECONNRESET, which must come back as an error, not a signal.
    Status sent;
    // A fresh Status counts as success, which lets the loop start. It stops at the first failed
    // send, or after 50 rounds of 20 ms, about one second.
    for (int i = 0; i < 50 && sent; ++i) {
        std::this_thread::sleep_for(20ms);
        sent = ws.send_text("anyone?");
    }
    ASSERT_FALSE(sent);
    // Only the prefix is compared, because the rest depends on which of the two errno values the
    // system reports.
    EXPECT_TRUE(sent.error().message().starts_with("IO error: ")) << sent.error().message();
    // A failed write ends the connection for reading too, so the read does not get to report the
    // reset a second time.
    expect_read_error(ws, kClosed);
}

TEST_F(WebSocketPeerTest, ReadTimeoutInsideAFrameLosesNothing) {
    // The peer writes the upgrade answer, then a two-fragment message ("first half, " in a
    // 14-byte frame, "second half" in a 13-byte one) cut at `split`, pauses, writes the rest.
    for (int split : {1, 5, 14, 15, 20}) {
        SCOPED_TRACE(split);
        WebSocket ws = open("/stall?pause=500&split=" + std::to_string(split));
        // 100 ms is shorter than the peer's pause, so the first read has to time out. The later 10
        // s is longer, so the second read gets the rest. Had the first read thrown away its
        // partial bytes, the second would start in the middle of a frame.
        ASSERT_TRUE(ws.set_read_timeout(100ms));
        const auto first = ws.read();
        ASSERT_FALSE(first) << message_text(first);
        EXPECT_TRUE(first.error().timed_out) << first.error().text;
        ASSERT_TRUE(ws.set_read_timeout(10s));
        expect_message(ws, WsMessageKind::Text, "first half, second half");
    }
}

TEST_F(WebSocketPeerTest, RefusedUpgradeNamesTheStatus) {
    // A known status gets its standard phrase whatever the peer wrote, so 500 with "Oops" reads
    // "Internal Server Error". 599 has no standard phrase and keeps the peer's "Odd".
    const std::pair<std::string, std::string> cases[] = {
        {"/status?code=403&reason=Forbidden", "HTTP error: 403 Forbidden"},
        {"/status?code=500&reason=Oops", "HTTP error: 500 Internal Server Error"},
        {"/status?code=599&reason=Odd", "HTTP error: 599 Odd"},
        {"/redirect?code=302", "HTTP error: 302 Found"},  // a redirect without a location
    };
    for (const auto& [path, text] : cases) {
        const auto ws = WebSocket::connect(request(path));
        ASSERT_FALSE(ws) << path;
        EXPECT_EQ(ws.error().kind(), ErrorKind::WebSocket);
        EXPECT_EQ(ws.error().message(), text);
    }
}

TEST_F(WebSocketPeerTest, FollowsUpToThreeRedirects) {
    const std::string absolute = peer_->url("/headers", "http");
    struct Case {
        std::string path;
        std::string target;  // where the upgrade finally happened
        std::optional<std::string> error;
    };
    // /hop counts n down with one redirect per step, so n=3 uses exactly the three allowed and
    // ends at n=0, while the fourth redirect of n=4 is reported as a plain 302. The relative
    // target "headers?a=1" is resolved against "/redirect" and becomes "/headers?a=1". An absolute
    // http target is followed, but ftp is refused.
    const Case cases[] = {
        {"/redirect?to=/headers", "/headers", std::nullopt},
        {"/redirect?code=307&to=" + absolute, "/headers", std::nullopt},
        {"/redirect?code=301&to=headers?a=1", "/headers?a=1", std::nullopt},
        {"/hop?n=3", "/hop?n=0", std::nullopt},
        {"/hop?n=4", "", "HTTP error: 302 Found"},
        {"/redirect?to=ftp://127.0.0.1/x", "", "URL error: URL scheme not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto ws = WebSocket::connect(request(c.path));
        if (c.error) {
            ASSERT_FALSE(ws);
            EXPECT_EQ(ws.error().message(), *c.error);
            continue;
        }
        ASSERT_TRUE(ws) << ws.error().display();
        const auto m = ws->read();
        ASSERT_TRUE(m) << m.error().text;
        // The closing quote belongs to the expected prefix; without it "/headers" would also match
        // "/headers?a=1".
        EXPECT_TRUE(m->data.starts_with(R"({"target":")" + c.target + "\"")) << m->data;
    }
}

TEST_F(WebSocketPeerTest, SendsExactlyTheGivenHeadersInOrder) {
    WsUpgradeRequest req = request("/headers?X-Atmosphere-tracking-id=0&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8");
    // Goes in between Cookie and Origin. The odd casing shows that names are not normalised, and
    // the tab shows that it is allowed within a value.
    req.headers.insert(req.headers.begin() + 2, {"x-MiXeD-case", "tab\there"});
    auto ws = WebSocket::connect(req);
    ASSERT_TRUE(ws) << ws.error().display();
    const auto m = ws->read();
    ASSERT_TRUE(m) << m.error().text;

    // The percent escapes and the plus sign must reach the peer as written, neither decoded nor
    // encoded again. Comparing the whole text also catches any header the client adds itself.
    std::string expected = R"({"target":"/headers?X-Atmosphere-tracking-id=0&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8","headers":[)";
    for (std::size_t i = 0; i < req.headers.size(); ++i) {
        std::string value = req.headers[i].second;
        // The peer reports in JSON, where a tab is written as a backslash and a "t", so the
        // expected value needs the same form.
        if (auto tab = value.find('\t'); tab != std::string::npos) value.replace(tab, 1, "\\t");
        expected += (i ? "," : "") + std::string("[\"") + req.headers[i].first + "\",\"" + value + "\"]";
    }
    expected += "]}";
    EXPECT_EQ(m->data, expected);
}

TEST_F(WebSocketPeerTest, RedirectToAnotherAuthorityRewritesOnlyHost) {
    WsPeerProcess other;
    const std::string other_host = "127.0.0.1:" + std::to_string(other.port());
    WsUpgradeRequest req = request("/redirect?to=" + other.url("/headers", "http"));
    auto ws = WebSocket::connect(req);
    ASSERT_TRUE(ws) << ws.error().display();
    const auto m = ws->read();
    ASSERT_TRUE(m) << m.error().text;
    std::string expected = R"({"target":"/headers","headers":[["Host",")" + other_host + "\"]";
    // Starts at 1 because index 0 is Host, already written above with the new authority. The
    // others, including the cookie and the key, must arrive unchanged and in the same order.
    for (std::size_t i = 1; i < req.headers.size(); ++i)
        expected += ",[\"" + req.headers[i].first + "\",\"" + req.headers[i].second + "\"]";
    expected += "]}";
    EXPECT_EQ(m->data, expected);
}

TEST_F(WebSocketPeerTest, ChecksTheUpgradeAnswer) {
    // Each variant spoils one part of the answer, and the text must name that part. The last three
    // fail before any header is judged: a bad status line, a head over the 65536 byte limit, and a
    // stream that ends within the head.
    const std::pair<std::string, std::string> failures[] = {
        {"bad-accept", "WebSocket protocol error: Mismatched \"Sec-WebSocket-Accept\" header"},
        {"no-accept", "WebSocket protocol error: Missing \"Sec-WebSocket-Accept\" header in the response"},
        {"no-upgrade", "WebSocket protocol error: Missing or invalid \"Upgrade: websocket\" header in the response"},
        {"extension", "WebSocket protocol error: Server answered \"Sec-WebSocket-Extensions\" that the request did not offer"},
        {"garbage", "HTTP format error: invalid HTTP status line"},
        {"huge-head", "Space limit exceeded: HTTP response head longer than 65536 bytes"},
        {"eof", "HTTP format error: Connection closed before the end of the response head"},
    };
    for (const auto& [variant, text] : failures) {
        const auto ws = WebSocket::connect(request("/reply?variant=" + variant));
        ASSERT_FALSE(ws) << variant;
        EXPECT_EQ(ws.error().message(), text) << variant;
    }

    // Token lists in any case are accepted, and a frame sent together with the head is kept.
    WebSocket ws = open("/reply?variant=mixed-case");
    expect_message(ws, WsMessageKind::Text, "sent with the head");
    // This variant ends the stream without a close frame once its message is sent.
    expect_read_error(ws, kReset);

    WebSocket masked = open("/reply?variant=masked");
    expect_read_error(masked, "WebSocket protocol error: Received a masked frame from the server");
}

TEST_F(WebSocketPeerTest, EnforcesFrameAndMessageLimits) {
    struct Case {
        WsLimits limits;
        std::string error;
    };
    // The first limit applies to the joined message and the second to a single frame. The same
    // 2000-byte echo breaks one or the other, and the generous value in the other place keeps that
    // limit out of the way.
    const Case cases[] = {
        {{1000, 16u << 20}, "Space limit exceeded: Message of 2000 bytes exceeds the limit of 1000 bytes"},
        {{64u << 20, 1000}, "Space limit exceeded: Frame of 2000 bytes exceeds the limit of 1000 bytes"},
    };
    for (const Case& c : cases) {
        WebSocket ws = open("/echo", c.limits);
        // The send must succeed in both cases, since the limits apply to what is received.
        ASSERT_TRUE(ws.send_text(std::string(2000, 'x')));
        expect_read_error(ws, c.error);
    }
}

TEST_F(WebSocketPeerTest, ZeroHandshakeTimeoutWaitsWithoutBound) {
    WsLimits limits;
    // Zero means no limit here. If it were taken as a time already used up, the connect would fail
    // at once.
    limits.handshake_timeout = 0ms;
    WebSocket ws = open("/echo", limits);
    ASSERT_TRUE(ws.send_text("unbounded"));
    expect_message(ws, WsMessageKind::Text, "unbounded");
}

TEST_F(WebSocketPeerTest, PeerThatNeverAnswersTimesOutTheHandshake) {
    WsLimits limits;
    limits.handshake_timeout = 300ms;
    const auto ws = WebSocket::connect(request("/hang"), limits);
    ASSERT_FALSE(ws);
    // This is the system's text for EAGAIN, so an expired handshake looks like a socket timeout.
    EXPECT_EQ(ws.error().message(), "IO error: Resource temporarily unavailable");
}

// A peer that sends one byte at a time, each well within the read timeout, holds neither the
// connect past its deadline nor a read past the read deadline; the partial frame is kept.
TEST_F(WebSocketPeerTest, TricklingPeerCannotOutlastTheDeadlines) {
    WsLimits limits;
    limits.handshake_timeout = 500ms;
    auto start = std::chrono::steady_clock::now();
    // A limit that restarted with each received byte would never expire here, so the handshake
    // time has to cover the whole connect.
    const auto slow_answer = WebSocket::connect(request("/trickle?head=1&every=50"), limits);
    ASSERT_FALSE(slow_answer);
    EXPECT_EQ(slow_answer.error().message(), "IO error: Resource temporarily unavailable");
    // The bound is well above the 500 ms limit to leave room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    WebSocket ws = open("/trickle?every=50");
    ASSERT_TRUE(ws.set_read_timeout(1s));
    start = std::chrono::steady_clock::now();
    // The deadline is a fixed point in time, while the read timeout is a duration. With bytes
    // arriving more often than once per second the timeout alone would not end this read, so the
    // deadline must.
    ws.set_read_deadline(start + 400ms);
    const auto first = ws.read();
    ASSERT_FALSE(first) << message_text(first);
    EXPECT_TRUE(first.error().timed_out) << first.error().text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    // Without the deadline the rest of the frame is read and joined to what came before.
    ws.set_read_deadline(std::nullopt);
    ASSERT_TRUE(ws.set_read_timeout(10s));
    expect_message(ws, WsMessageKind::Text, std::string(100, 'x'));
}

TEST_F(WebSocketPeerTest, ConnectionMovesToAnotherThread) {
    WebSocket ws = open("/echo");
    ASSERT_TRUE(ws.send_text("from the first thread"));
    std::string got;
    // The lambda is mutable because reading and closing change the moved socket, and captured
    // values are const otherwise.
    std::thread reader([&got, moved = std::move(ws)]() mutable {
        const auto m = moved.read();
        got = m ? m->data : m.error().text;
        moved.close();
    });
    // Joining first makes it safe to look at got, which the other thread writes without a lock.
    reader.join();
    EXPECT_EQ(got, "from the first thread");
    // The moved-from object is empty, not dangling.
    expect_read_error(ws, kClosed);
}

TEST(WebSocketConnect, FailsWithTheClientsDescription) {
    // Stays alive for the whole test so that its port keeps refusing while the cases run.
    const corvane::testing::RefusingPort nothing_listening(0);
    const std::string refused =
        "ws://127.0.0.1:" + std::to_string(nothing_listening.port()) + "/client/connector?x=1";
    // The space in the third URL is at offset 16: 5 characters for the scheme, 9 for the address,
    // then "/" and "a". The header value with a line break is refused because it would start a
    // further header line. An http URL is not accepted as the starting point, although a redirect
    // may lead to one.
    const std::pair<WsUpgradeRequest, std::string> cases[] = {
        {upgrade_request(refused, "127.0.0.1"), "URL error: Unable to connect to " + refused},
        {upgrade_request("http://127.0.0.1/", "127.0.0.1"), "URL error: URL scheme not supported"},
        {upgrade_request("ws:///path", "127.0.0.1"), "URL error: No host name in the URL"},
        {upgrade_request("ws://127.0.0.1/a b", "127.0.0.1"),
         "Failed to build WS request: invalid URI: invalid URI character 0x20 at offset 16"},
        {upgrade_request("ws://127.0.0.1/", "127.0.0.1\r\nX-Injected: 1"),
         "Failed to build WS request: invalid HTTP header value for \"Host\""},
        {WsUpgradeRequest{"ws://127.0.0.1/", {{"Host", "127.0.0.1"}}},
         "WebSocket protocol error: Missing \"Sec-WebSocket-Key\" header in the request"},
    };
    for (const auto& [req, text] : cases) {
        const auto ws = WebSocket::connect(req);
        ASSERT_FALSE(ws) << req.url;
        EXPECT_EQ(ws.error().kind(), ErrorKind::WebSocket);
        EXPECT_EQ(ws.error().message(), text);
        EXPECT_EQ(ws.error().display(), "WebSocket error: " + text);
    }
}

}  // namespace
}  // namespace corvane::net
