// The HTTP side of the WebSocket client without a network: URLs, request checks and
// rendering, response heads, the accept key and redirects.

#include <gtest/gtest.h>

#include "net/base64.h"
#include "net/url.h"
#include "net/websocket.h"
#include "net/websocket_handshake.h"

namespace corvane::net {
namespace {

// The inputs run from zero to six bytes, so both padding lengths and the unpadded case occur. The
// last input needs its explicit length 3, because a plain C string would stop at the zero byte.
// Its bits regroup into the values 62, 63, 60 and 0, which print as "+/8A" and reach both
// non-alphanumeric digits.
TEST(Base64, EncodesStandardVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFB\xFF\x00", 3), "+/8A"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << in;
}

// Sixteen bytes fill five groups of three and leave one byte over, so the text is 6 * 4 = 24
// characters and ends in two padding signs. Two equal keys in a row would mean the bytes are not
// random, since a chance match is about 1 in 2^128.
TEST(WebSocketKey, IsSixteenRandomBytesInBase64) {
    const std::string a = make_websocket_key();
    const std::string b = make_websocket_key();
    EXPECT_EQ(a.size(), 24u);
    EXPECT_TRUE(a.ends_with("==")) << a;
    EXPECT_NE(a, b);
}

// The accept value is the base64 of a SHA-1 over the key text followed by the protocol's fixed
// GUID. The digest has 20 bytes, hence 28 characters with one padding sign. The key goes in as
// text, not decoded first.
TEST(WebSocketAccept, MatchesTheKnownExample) {
    EXPECT_EQ(websocket_accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// When `error` is set the loop never reads the other fields, so failing rows leave them at false,
// 0 and empty.
struct WsUrlCase {
    std::string text;
    bool secure;
    std::string host;
    int port;
    std::string authority;
    std::string target;
    std::string error;  // non-empty: parsing fails with it
};

TEST(ParseWsUrl, SplitsOrRejects) {
    const WsUrlCase cases[] = {
        {"ws://example.com", false, "example.com", 80, "example.com", "/", ""},
        {"wss://example.com", true, "example.com", 443, "example.com", "/", ""},
        {"WSS://Example.com:8443/a/b?x=%2F+y&z", true, "Example.com", 8443, "Example.com:8443", "/a/b?x=%2F+y&z", ""},
        {"ws://user:pw@host:81/p#frag", false, "host", 81, "host:81", "/p", ""},
        {"ws://[::1]:9000/x", false, "::1", 9000, "[::1]:9000", "/x", ""},
        {"ws://host:/", false, "host", 80, "host", "/", ""},
        {"http://example.com/", false, "", 0, "", "", "URL scheme not supported"},
        {"/relative/only", false, "", 0, "", "", "URL scheme not supported"},
        {"ws:///path", false, "", 0, "", "", "No host name in the URL"},
        {"ws:path", false, "", 0, "", "", "No host name in the URL"},
        {"ws://host:99999/", false, "", 0, "", "", "invalid port"},
        {"ws://host:8a/", false, "", 0, "", "", "invalid port"},
        {"ws://host/a b", false, "", 0, "", "", "invalid URI character 0x20 at offset 11"},
        {"ws://host/%zz", false, "", 0, "", "", "invalid percent escape at offset 10"},
        {"ws://[::1/", false, "", 0, "", "", "unterminated IPv6 address"},
    };
    for (const auto& c : cases) {
        const auto url = parse_ws_url(c.text);
        if (!c.error.empty()) {
            // A fatal check is needed here, because reading error() from a result that holds a
            // value is undefined.
            ASSERT_FALSE(url) << c.text;
            EXPECT_EQ(url.error(), c.error) << c.text;
            continue;
        }
        ASSERT_TRUE(url) << c.text << ": " << url.error();
        EXPECT_EQ(url->secure, c.secure) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->authority, c.authority) << c.text;
        EXPECT_EQ(url->target, c.target) << c.text;
        // The original text is kept unchanged, including user info and fragment that the split
        // fields leave out.
        EXPECT_EQ(url->text, c.text);
    }
}

TEST(ResolveReference, FollowsTheStandardExamples) {
    // A relative path replaces what follows the last slash of the base path, so "g" joins "/b/c/"
    // and gives "/b/c/g". Surplus ".." steps stop at the root, as in "../../../g". Parameters
    // belong to their segment: "g;x=1/../y" loses the whole "g;x=1" and leaves "/b/c/y".
    const auto base = parse_uri_reference("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    const std::pair<std::string, std::string> cases[] = {
        {"g:h", "g:h"},           {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},          {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
        {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"},        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},  {"../../g", "http://a/g"},     {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},    {"g;x=1/../y", "http://a/b/c/y"},
        // A path that starts with "//" but has no authority keeps "/." in front when printed,
        // or it would read back as a host.
        {"g:/..//h/i", "g:/.//h/i"}};
    for (const auto& [ref, expected] : cases) {
        // The parser refuses an empty text (no request URL is empty); as a reference it is
        // the empty UriReference.
        const auto parsed = ref.empty() ? std::expected<UriReference, std::string>(UriReference{})
                                        : parse_uri_reference(ref);
        ASSERT_TRUE(parsed) << ref;
        // The comparison is on the printed form, so this covers to_string() as well as the
        // resolution itself.
        EXPECT_EQ(to_string(resolve_reference(*base, *parsed)), expected) << ref;
    }
}

// The order matters: the redirect test picks Host and Origin out by index 0 and 2. The lower-case
// "authorization" makes sure that header names are matched without regard to case.
const HeaderList kHeaders = {{"Host", "a.example:8080"},
                             {"Cookie", "s=1"},
                             {"Origin", "https://a.example:8080"},
                             {"authorization", "Bearer t"}};

TEST(RedirectRequest, ResolvesMapsSchemesAndFollowsTheAuthority) {
    struct Case {
        std::string from;
        std::string location;
        std::string url;
        std::string host;  // the Host header afterwards
        bool keeps_cookie;  // only a redirect to the same host keeps Cookie and Authorization
        std::string error;
    };
    // http and https locations become ws and wss, and relative ones resolve against the old URL,
    // so "z" from "/x/y" gives "/x/z". The same host in other letter case, or on another port,
    // keeps the credentials; a name that merely starts with the old host, like "a.example.evil",
    // loses them. In the last row removing ".." leaves the path "//b.example/p", which must not be
    // taken for a host.
    const Case cases[] = {
        {"ws://a.example:8080/x/y?q=1", "/other?z", "ws://a.example:8080/other?z", "a.example:8080", true, ""},
        {"ws://a.example:8080/x/y", "z", "ws://a.example:8080/x/z", "a.example:8080", true, ""},
        {"ws://a.example:8080/x", "http://b.example/p", "ws://b.example/p", "b.example", false, ""},
        {"wss://a.example:8080/x", "https://b.example:9443/p#f", "wss://b.example:9443/p", "b.example:9443", false, ""},
        {"ws://a.example:8080/x", "ws://A.EXAMPLE:8080/p", "ws://A.EXAMPLE:8080/p", "a.example:8080", true, ""},
        {"ws://a.example:8080/x", "ws://a.example:9090/p", "ws://a.example:9090/p", "a.example:9090", true, ""},
        {"ws://a.example:8080/x", "wss://b.example/p", "wss://b.example/p", "b.example", false, ""},
        {"ws://a.example:8080/x", "//a.example.evil/p", "ws://a.example.evil/p", "a.example.evil", false, ""},
        {"wss://a.example:8080/x", "http://a.example:8080/p", "", "", false, "Redirect from a secure to a plain connection refused"},
        {"ws://a.example:8080/x", "ftp://b.example/p", "", "", false, "URL scheme not supported"},
        {"ws://a.example:8080/x", "/bad path", "", "", false, "invalid redirect location: invalid URI character 0x20 at offset 4"},
        {"ws://a.example:8080/x", "ws:/..//b.example/p", "", "", false, "No host name in the URL"},
    };
    for (const auto& c : cases) {
        const auto from = parse_ws_url(c.from);
        ASSERT_TRUE(from) << c.from;
        const auto next = redirect_request(*from, kHeaders, c.location);
        if (!c.error.empty()) {
            ASSERT_FALSE(next) << c.location;
            EXPECT_EQ(next.error(), c.error);
            continue;
        }
        ASSERT_TRUE(next) << c.location << ": " << next.error();
        EXPECT_EQ(next->url, c.url);
        // The expected list starts as a copy of the input, so any header added, lost or moved by
        // the redirect fails the comparison.
        HeaderList expected = kHeaders;
        expected[0].second = c.host;
        // Entries 1 and 3, Cookie and authorization, go when the host changes. Host and Origin
        // stay, in their old order.
        if (!c.keeps_cookie) expected = {expected[0], expected[2]};
        EXPECT_EQ(next->headers, expected) << c.location;
    }
}

TEST(CheckRequestSyntax, RejectsWhatCannotGoOnTheWire) {
    struct Case {
        std::string url;
        HeaderList headers;
        // An absent error means the request is accepted, which is the value check_request_syntax()
        // returns in that case.
        std::optional<std::string> error;
    };
    // Header values may hold tabs and bytes above 0x7F, but not CR, LF or DEL; a line break would
    // let one value start a second header. The message for a bad value names the header without
    // repeating the value. A bad name is reported only by its position, counted from 1, so "Bad
    // Name" after Host is header 2.
    const Case cases[] = {
        {"ws://h/p?q=%2F", {{"Cookie", "a=b;\tc=d"}, {"X-Text", "caf\xC3\xA9"}}, std::nullopt},
        {"http://h/", {}, std::nullopt},  // a valid URI; the scheme is checked at connect
        {"ws://h/p\x01", {}, "invalid URI: invalid URI character 0x01 at offset 8"},
        {"", {}, "invalid URI: empty URI"},
        {"ws://h/", {{"Cookie", "secret\r\nX: y"}}, "invalid HTTP header value for \"Cookie\""},
        {"ws://h/", {{"Cookie", "secret\x7F"}}, "invalid HTTP header value for \"Cookie\""},
        {"ws://h/", {{"Host", "h"}, {"Bad Name", "v"}}, "invalid HTTP header name (header 2)"},
        {"ws://h/", {{"", "v"}}, "invalid HTTP header name (header 1)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_request_syntax(c.url, c.headers), c.error) << c.url;
        // The same input goes through the wrapper, which must agree on acceptance and carry the
        // same text in an error of kind WebSocket. Success reads the other way round here: a
        // Status with a value is good, an optional with a value is an error.
        const Status status = validate_upgrade_request({c.url, c.headers});
        EXPECT_EQ(status.has_value(), !c.error.has_value()) << c.url;
        // The check above is not fatal, so both sides are tested again before either message is
        // read.
        if (!status && c.error) {
            EXPECT_EQ(status.error().kind(), ErrorKind::WebSocket);
            EXPECT_EQ(status.error().message(), *c.error);
        }
    }
}

TEST(RenderUpgradeRequest, WritesExactlyTheGivenHeadersInOrder) {
    // The request line takes the target alone, not the full URL. Header names keep their letter
    // case and no header is added, so the caller must supply all that the upgrade needs; the empty
    // line closes the head.
    EXPECT_EQ(render_upgrade_request("/c?x=1", {{"Host", "h:1"}, {"cookie", "a=b"}, {"Upgrade", "websocket"}}),
              "GET /c?x=1 HTTP/1.1\r\nHost: h:1\r\ncookie: a=b\r\nUpgrade: websocket\r\n\r\n");
}

TEST(ResponseHead, FindsTheEndAndParses) {
    EXPECT_EQ(find_head_end("HTTP/1.1 101 OK\r\nA: b\r\n"), std::nullopt);
    // The result is the offset just past the empty line: 15 characters of status line plus 4 of
    // line ends make 19. Bytes from there on already belong to the WebSocket stream.
    EXPECT_EQ(find_head_end("HTTP/1.1 101 OK\r\n\r\nframes"), 19u);

    // The reason may contain spaces, blanks around a header value are trimmed, and an empty value
    // is valid. Header names come back in the case they were sent.
    const auto head = parse_response_head("HTTP/1.1 403 Go Away\r\nX-A:  one \r\nx-b:\r\n\r\n");
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->status, 403);
    EXPECT_EQ(head->reason, "Go Away");
    EXPECT_EQ(head->headers, (HeaderList{{"X-A", "one"}, {"x-b", ""}}));

    // A status line without a reason phrase is accepted, and so is version 1.0.
    const auto bare = parse_response_head("HTTP/1.0 101\r\n\r\n");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->status, 101);

    // "2xx" has the length of a code but not its digits, so the code is blamed; with a fourth
    // digit, as in "1011", the whole status line is. A header line that begins with a space is
    // refused rather than joined to the line before.
    const std::pair<std::string, std::string> bad[] = {
        {"SPDY/3 200 OK\r\n\r\n", "invalid HTTP status line"},
        {"HTTP/1.1 2xx OK\r\n\r\n", "invalid HTTP status code"},
        {"HTTP/1.1 1011 OK\r\n\r\n", "invalid HTTP status line"},
        {"HTTP/1.1 101 OK\r\nno colon here\r\n\r\n", "invalid HTTP header line"},
        {"HTTP/1.1 101 OK\r\n folded: x\r\n\r\n", "invalid HTTP header line"},
        {"HTTP/1.1 101 OK\r\nA: b\x01\r\n\r\n", "invalid character in HTTP header value"},
    };
    for (const auto& [text, error] : bad) {
        const auto parsed = parse_response_head(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), error) << text;
    }
}

TEST(CheckUpgradeResponse, RequiresUpgradeConnectionAndAccept) {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    const std::string accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
    struct Case {
        HeaderList response;
        HeaderList request;
        std::optional<std::string> error;
    };
    // Connection is a list of tokens that may be spread over several headers, and a token must
    // match whole: "keep-alive, UPGRADE" passes while "upgraded" fails. The accept value must
    // match exactly. The request headers matter for extensions and subprotocols, since an answer
    // to something not offered is an error; "chat" passes because it was offered.
    const Case cases[] = {
        {{{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", accept}}, {}, std::nullopt},
        {{{"upgrade", "WebSocket"}, {"connection", "keep-alive, UPGRADE"}, {"sec-websocket-accept", accept}}, {}, std::nullopt},
        {{{"Upgrade", "websocket"}, {"Connection", "keep-alive"}, {"Connection", "upgrade"}, {"Sec-WebSocket-Accept", accept}}, {}, std::nullopt},
        {{{"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", accept}}, {},
         "Missing or invalid \"Upgrade: websocket\" header in the response"},
        {{{"Upgrade", "h2c"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", accept}}, {},
         "Missing or invalid \"Upgrade: websocket\" header in the response"},
        {{{"Upgrade", "websocket"}, {"Connection", "upgraded"}, {"Sec-WebSocket-Accept", accept}}, {},
         "Missing or invalid \"Connection: upgrade\" header in the response"},
        {{{"Upgrade", "websocket"}, {"Connection", "Upgrade"}}, {}, "Missing \"Sec-WebSocket-Accept\" header in the response"},
        {{{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", "x" + accept}}, {},
         "Mismatched \"Sec-WebSocket-Accept\" header"},
        {{{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", accept},
          {"Sec-WebSocket-Extensions", "permessage-deflate"}}, {},
         "Server answered \"Sec-WebSocket-Extensions\" that the request did not offer"},
        {{{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", accept},
          {"Sec-WebSocket-Protocol", "chat"}}, {{"Sec-WebSocket-Protocol", "chat"}}, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The status is 101 in each row, so the outcome depends on the headers alone.
        ResponseHead head{101, "Switching Protocols", cases[i].response};
        EXPECT_EQ(check_upgrade_response(head, key, cases[i].request), cases[i].error) << "case " << i;
    }
}

TEST(StatusText, UsesTheStandardReasonPhrase) {
    // For a known code the standard phrase wins over the server's own. An unknown code such as 599
    // falls back to the server's phrase, and with none the number stands without a trailing space.
    EXPECT_EQ(status_text(403, "Nope"), "403 Forbidden");
    EXPECT_EQ(status_text(302, ""), "302 Found");
    EXPECT_EQ(status_text(599, "Odd"), "599 Odd");
    EXPECT_EQ(status_text(599, ""), "599");
}

}  // namespace
}  // namespace corvane::net
