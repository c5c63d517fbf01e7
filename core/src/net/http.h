#pragma once
// HTTP client over libcurl. The caller's headers go on the wire exactly in the given order;
// curl adds only Host, User-Agent and, for requests with a body, Content-Length. Its other
// default headers (Accept, Expect, a form Content-Type) are suppressed.
//
// Thread safety: curl easy handles must not be used from two threads at once, so every request
// borrows a handle of its own from a small idle pool guarded by a mutex and gives it back
// afterwards. A returned handle keeps its open connection, so later requests reuse it.
//
// A request that must reach the server at most once (an order) never rides on a reused
// connection: curl silently sends a request again on a new connection when a reused one dies
// before any answer, and the server may already have acted on the first copy. Such a request
// opens a connection of its own, which is closed afterwards, and its transport failures tell
// whether anything of it went out.
//
// curl keeps no cookies of its own: callers own their cookies and send them as a header, so a
// cookie set only by an intermediate redirect answer is not kept. Proxy settings of the
// environment are ignored, and only http and https are spoken, redirects included; a redirect
// never leaves https.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "net/header_list.h"

namespace corvane::net {

enum class HttpMethod { Get, Post, Put, Delete };

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    HeaderList headers;
    // POST without a body still sends "Content-Length: 0", as a browser does.
    std::optional<std::string> body;
    // Sent at most once: a connection of its own, never re-sent by curl. A transport failure
    // after any of the request went out is an OutcomeUnknown error; before, an Http error.
    bool at_most_once = false;
    // Bound of the whole exchange, connecting included; without it only the stall limit holds.
    std::optional<std::chrono::milliseconds> timeout;
};

struct HttpResponse {
    long status = 0;
    std::string url;     // after redirects
    HeaderList headers;  // of the final response only, in order
    std::string body;    // decoded (gzip, deflate, br, zstd)
    // Set when the final response's headers arrived but its body could not be read.
    std::optional<std::string> body_error;

    bool is_error_status() const { return status >= 400 && status < 600; }
    // Values of every header of that name (case-insensitive), in order.
    std::vector<std::string> header_values(std::string_view name) const;
};

struct HttpClientOptions {
    std::string user_agent;
    std::chrono::seconds connect_timeout{30};
    // A request during which fewer than one byte a second moved for this long ends with a
    // transport error: a site that accepts and never answers (or trickles) cannot hold the
    // session. A server that keeps talking is never cut off.
    std::chrono::seconds stall_limit{60};
    long max_redirects = 5;
    std::size_t max_body_bytes = std::size_t{64} << 20;
    // Trust anchors (PEM file) in place of the system store; without it SSL_CERT_FILE and
    // SSL_CERT_DIR apply as for the WebSocket. Verification is always on.
    std::optional<std::string> ca_file;
};

class HttpClient {
public:
    static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options);

    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // A response of any status, or an Http error carrying curl's own description of a
    // transport failure (resolution, connection, TLS, too many redirects; for an at_most_once
    // request that went out, OutcomeUnknown with that description, or "no answer within N ms"
    // at its timeout). A header name or value with CR, LF or NUL is refused before anything
    // is sent.
    Result<HttpResponse> send(const HttpRequest& request);

    struct EasyHandle;

private:
    explicit HttpClient(HttpClientOptions options);
    std::unique_ptr<EasyHandle> acquire();
    void release(std::unique_ptr<EasyHandle> handle);

    HttpClientOptions options_;
    std::mutex pool_mutex_;
    std::vector<std::unique_ptr<EasyHandle>> idle_;
};

// An error status (4xx, 5xx) becomes the Http error "HTTP {status} from {url}: {body}" (empty
// body text when it could not be read); any other response passes through.
Result<HttpResponse> error_for_status(HttpResponse response);
// The same for the outcome of send(); its error passes through.
Result<HttpResponse> error_for_status(Result<HttpResponse> outcome);

// The body as text; an Io error when it could not be read.
Result<std::string> body_text(HttpResponse response);
// The same for an outcome; its error passes through.
Result<std::string> body_text(Result<HttpResponse> outcome);

}  // namespace corvane::net
