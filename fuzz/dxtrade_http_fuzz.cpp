// What the DXtrade site hands the session over HTTP, each reader fed the same input:
// - every line as a Set-Cookie header, folded into the cookie jar: the jar must hold exactly
//   the last value set for each name (never two for one name), and its Cookie header must read
//   back to the same pairs;
// - the input as the login page: a scraped CSRF token is what the page's tag holds, and a token
//   placed in a tag is scraped back unchanged;
// - the input as the login answer: success or a Login/Io error, and the indented answer a
//   refusal carries is itself JSON that is refused the same way;
// - the input as a URI reference (one line) or a base and a reference (two lines), as redirect
//   locations are read: nothing is decoded, so a parsed reference prints back as given, and a
//   resolved target reads back as itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dxtrade/auth.h"
#include "net/http.h"
#include "net/url.h"
#include "util/ascii.h"

namespace {

namespace auth = corvane::dxtrade::auth;
namespace net = corvane::net;

void check(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + separator.size());
    }
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Last value per name, in first-seen order: the jar's contract, written out plainly.
void assign(Pairs& pairs, std::string name, std::string value) {
    for (auto& [n, v] : pairs)
        if (n == name) {
            v = std::move(value);
            return;
        }
    pairs.emplace_back(std::move(name), std::move(value));
}

void check_jar(const auth::CookieJar& jar, const Pairs& expected) {
    check(jar.size() == expected.size());
    for (const auto& [name, value] : expected) check(jar.get(name) == value);

    const std::string header = jar.to_header_string();
    Pairs read_back;
    if (!header.empty())
        for (std::string_view cookie : split(header, "; ")) {
            const auto eq = cookie.find('=');
            check(eq != std::string_view::npos);
            const std::string name(cookie.substr(0, eq));
            for (const auto& seen : read_back) check(seen.first != name);
            read_back.emplace_back(name, std::string(cookie.substr(eq + 1)));
        }
    check(read_back.size() == expected.size());
    for (const auto& [name, value] : read_back) check(jar.get(name) == value);
}

void cookies(std::string_view input) {
    net::HttpResponse response;
    Pairs expected;
    for (std::string_view line : split(input, "\n")) {
        response.headers.emplace_back(response.headers.size() % 2 ? "set-cookie" : "Set-Cookie",
                                      std::string(line));
        const std::string_view pair = line.substr(0, line.find(';'));
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        assign(expected, std::string(corvane::util::trim(pair.substr(0, eq))),
               std::string(corvane::util::trim(pair.substr(eq + 1))));
    }
    response.headers.emplace_back("Cookie", "not=merged");
    auth::CookieJar jar;
    jar.merge_from_response(response);
    check_jar(jar, expected);
    jar.merge_from_response(response);  // the same answer again changes nothing
    check_jar(jar, expected);
}

void csrf(std::string_view page) {
    const std::string token = auth::scrape_csrf_token(page);
    check(token.find('"') == std::string::npos);
    if (!token.empty()) {
        const auto marker = page.find("name=\"csrf\"");
        check(marker != std::string_view::npos);
        check(page.find("content=\"" + token + "\"", marker) != std::string_view::npos);
    }
    std::string placed(page.substr(0, 256));
    std::erase(placed, '"');
    const std::string tagged = "<head><meta name=\"csrf\" content=\"" + placed + "\"></head>";
    check(auth::scrape_csrf_token(tagged) == placed);
}

void login_answer(std::string_view body) {
    auto answer = auth::check_login_answer(body);
    if (answer) return;
    const corvane::Error& error = answer.error();
    if (error.kind() == corvane::ErrorKind::Io) {
        check(error.message().starts_with("Failed to read JSON: "));
        return;
    }
    check(error.kind() == corvane::ErrorKind::Login);
    constexpr std::string_view kPrefix = "Login failed: ";
    check(error.message().starts_with(kPrefix));
    const std::string indented = error.message().substr(kPrefix.size());
    auto again = auth::check_login_answer(indented);
    check(!again && again.error() == error);
}

void check_reads_back(const net::UriReference& uri) {
    auto parsed = net::parse_uri_reference(net::to_string(uri));
    check(parsed.has_value());
    // A path starting "//" without an authority is printed with "/." in front.
    net::UriReference expected = uri;
    if (!uri.authority && uri.path.starts_with("//")) expected.path = "/." + uri.path;
    check(*parsed == expected);
}

// A reference with a path of its own leads to a path without dot segments (one without keeps
// the base's path as it is).
void check_no_dot_segments(const net::UriReference& ref, std::string_view path) {
    if (ref.path.empty() || !path.starts_with('/')) return;
    for (std::string_view segment : split(path.substr(1), "/")) check(segment != "." && segment != "..");
}

void uri(std::string_view input) {
    static const auto site = net::parse_uri_reference("https://trade.example-broker.com/dxsca-web/login?x=1");
    const auto lines = split(input, "\n");
    if (lines.size() == 1) {
        auto ref = net::parse_uri_reference(input);
        if (!ref) return;
        check(net::to_string(*ref) == input);
        const auto target = net::resolve_reference(*site, *ref);
        check_reads_back(target);
        check_no_dot_segments(*ref, target.path);
        if (auto ws = net::parse_ws_url(input)) {
            check(!ws->host.empty() && ws->target.starts_with('/'));
            check(ws->secure == corvane::util::iequals(*ref->scheme, "wss"));
        }
    } else if (lines.size() == 2) {
        auto base = net::parse_uri_reference(lines[0]);
        auto ref = net::parse_uri_reference(lines[1]);
        if (!base || !ref || !base->scheme) return;
        const auto target = net::resolve_reference(*base, *ref);
        check_reads_back(target);
        check_no_dot_segments(*ref, target.path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    cookies(input);
    csrf(input);
    login_answer(input);
    uri(input);
    return 0;
}
