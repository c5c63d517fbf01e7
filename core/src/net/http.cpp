#include "net/http.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace corvane::net {

namespace {

constexpr std::size_t kMaxIdleHandles = 100;

bool has_line_break(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Builds curl's header list: the caller's headers in order, then blanks that switch off curl's
// own defaults. "Name;" is curl's spelling of a header with an empty value ("Name:" would
// remove the header instead).
Result<Slist> build_header_list(const HttpRequest& request) {
    Slist list;
    auto append = [&](const std::string& line) -> bool {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) return false;
        list.release();
        list.reset(next);
        return true;
    };
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || name.find(':') != std::string::npos || has_line_break(name))
            return std::unexpected(Error::http("invalid header name in request"));
        // Only the name is named: the value may be a cookie or a token.
        if (has_line_break(value))
            return std::unexpected(Error::http(
                fmt::format("refusing to send header {}: its value contains a line break", name)));
        if (!append(value.empty() ? name + ";" : name + ": " + value))
            return std::unexpected(Error::http("out of memory building request headers"));
    }
    bool ok = append("Expect:");
    if (!find_header(request.headers, "Accept")) ok = ok && append("Accept:");
    if (request.method != HttpMethod::Get && !find_header(request.headers, "Content-Type"))
        ok = ok && append("Content-Type:");
    if (!ok) return std::unexpected(Error::http("out of memory building request headers"));
    return list;
}

// What the callbacks collect while a request runs.
struct Exchange {
    HeaderList headers;
    bool headers_complete = false;
    long block_status = 0;
    std::string body;
    std::size_t max_body = 0;
    bool body_too_large = false;
};

// The configured CA file, else what OpenSSL's SSL_CERT_FILE / SSL_CERT_DIR name (as the
// WebSocket's TLS reads them), else curl's own store. curl has a built-in path and ignores the
// variables; without this a site behind a company CA could not be reached at all.
void set_trust_anchors(CURL* curl, const std::optional<std::string>& ca_file) {
    if (ca_file) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file->c_str());
        return;
    }
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    if (file && *file) curl_easy_setopt(curl, CURLOPT_CAINFO, file);
    if (dir && *dir) curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
}

long status_of_line(std::string_view line) {
    // "HTTP/1.1 200 OK" or "HTTP/2 200"
    auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    // A status code has three digits; reading no further keeps a hostile line from overflowing.
    long status = 0;
    const std::size_t end = std::min(line.size(), space + 4);
    for (std::size_t i = space + 1; i < end && std::isdigit((unsigned char)line[i]); ++i)
        status = status * 10 + (line[i] - '0');
    return status;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect or an interim 1xx): only the last one counts.
        ex->headers.clear();
        ex->headers_complete = false;
        ex->block_status = status_of_line(util::trim(line));
    } else if (util::trim(line).empty()) {
        ex->headers_complete = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        ex->headers.emplace_back(std::string(util::trim(line.substr(0, colon))),
                                 std::string(util::trim(line.substr(colon + 1))));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::size_t n = size * count;
    if (ex->body.size() + n > ex->max_body) {
        ex->body_too_large = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    ex->body.append(data, n);
    return n;
}

}  // namespace

struct HttpClient::EasyHandle {
    CURL* curl = nullptr;
    ~EasyHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : headers)
        if (util::iequals(n, name)) values.push_back(v);
    return values;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
    global_init_once();
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(options)));
}

std::unique_ptr<HttpClient::EasyHandle> HttpClient::acquire() {
    {
        std::lock_guard lock(pool_mutex_);
        if (!idle_.empty()) {
            auto handle = std::move(idle_.back());
            idle_.pop_back();
            curl_easy_reset(handle->curl);  // keeps the open connection and caches
            return handle;
        }
    }
    auto handle = std::make_unique<EasyHandle>();
    handle->curl = curl_easy_init();
    if (!handle->curl) return nullptr;
    return handle;
}

void HttpClient::release(std::unique_ptr<EasyHandle> handle) {
    std::lock_guard lock(pool_mutex_);
    if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(handle));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
    auto headers = build_header_list(request);
    if (!headers) return std::unexpected(headers.error());

    auto handle = acquire();
    if (!handle) return std::unexpected(Error::http("failed to create a curl handle"));
    CURL* curl = handle->curl;

    Exchange ex;
    ex.max_body = options_.max_body_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect from https to http would send the cookies, the CSRF token and (after a 307 or
    // 308 on the login) the password in clear.
    const bool secure = util::iequals(std::string_view(request.url).substr(0, 8), "https://");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count() * 1000));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_limit.count()));
    if (request.timeout) {
        // 0 would mean no bound at all.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(request.timeout->count())));
    }
    if (request.at_most_once) {
        // curl re-sends a request only after it rode on a reused connection; on a connection of
        // its own, a failure is reported instead.
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options_.max_redirects);
    // Proxy variables of the environment are not used.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    set_trust_anchors(curl, options_.ca_file);
    // Decoding follows the caller's own Accept-Encoding header, which curl then leaves in
    // place instead of adding one of its own.
    if (const std::string* encodings = find_header(request.headers, "Accept-Encoding"))
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, encodings->c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);

    static const std::string kEmpty;
    const std::string& body = request.body ? *request.body : kEmpty;
    switch (request.method) {
        case HttpMethod::Get:
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::Post:
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            break;
        case HttpMethod::Put:
        case HttpMethod::Delete:
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST,
                             request.method == HttpMethod::Put ? "PUT" : "DELETE");
            if (request.body) {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(body.size()));
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            }
            break;
    }

    CURLcode code = curl_easy_perform(curl);

    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective_url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective_url);
    response.url = effective_url ? effective_url : request.url;
    // Bytes of the request written to the socket, headers included.
    long sent_bytes = 0;
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent_bytes);
    // The options point into this frame; drop them before the handle goes back to the pool.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    release(std::move(handle));

    if (code == CURLE_OK) {
        response.headers = std::move(ex.headers);
        response.body = std::move(ex.body);
        return response;
    }

    // Headers of a final response arrived, so the failure is in its body. A completed redirect
    // block means the next hop failed instead: a transport failure.
    const bool redirect_block = ex.block_status >= 300 && ex.block_status < 400 &&
                                find_header(ex.headers, "Location");
    std::string text =
        ex.body_too_large ? fmt::format("response body larger than {} bytes", ex.max_body)
        : secure && redirect_block && code == CURLE_UNSUPPORTED_PROTOCOL
            ? fmt::format("refusing a redirect from {} that leaves https", request.url)
        : error_buffer[0] ? std::string(error_buffer)
                          : std::string(curl_easy_strerror(code));
    if (ex.headers_complete && ex.block_status >= 200 && !redirect_block) {
        response.status = ex.block_status;
        response.headers = std::move(ex.headers);
        response.body_error = std::move(text);
        return response;
    }
    if (request.at_most_once && sent_bytes > 0) {
        if (code == CURLE_OPERATION_TIMEDOUT && request.timeout)
            text = fmt::format("no answer within {} ms", request.timeout->count());
        return std::unexpected(Error::outcome_unknown(std::move(text)));
    }
    return std::unexpected(Error::http(std::move(text)));
}

Result<HttpResponse> error_for_status(HttpResponse response) {
    if (!response.is_error_status()) return response;
    std::string_view body = response.body_error ? std::string_view() : response.body;
    return std::unexpected(Error::http(http_status_text(response.status, response.url, body)));
}

Result<HttpResponse> error_for_status(Result<HttpResponse> outcome) {
    if (!outcome) return outcome;
    return error_for_status(std::move(*outcome));
}

Result<std::string> body_text(Result<HttpResponse> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return body_text(std::move(*outcome));
}

Result<std::string> body_text(HttpResponse response) {
    if (response.body_error)
        return std::unexpected(Error::io(
            fmt::format("failed to read the response body from {}: {}", response.url,
                        *response.body_error)));
    return std::move(response.body);
}

}  // namespace corvane::net
