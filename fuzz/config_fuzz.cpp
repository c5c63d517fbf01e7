// Arbitrary bytes as the configuration file, through the TOML reader and the mapping onto
// Config. The result must be a Config or a config error; a Config must survive being written
// back (as the credential move does) and read again unchanged.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// NaN never compares equal, so records holding one are compared through their text only.
bool has_nan(const corvane::Config& config) {
    for (const auto& h : config.hotkeys)
        if ((h.quantity && std::isnan(*h.quantity)) || (h.price_offset && std::isnan(*h.price_offset)))
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = corvane::Config::parse(text, "config.toml");
    if (!config) {
        check(config.error().kind() == corvane::ErrorKind::Config);
        return 0;
    }
    // The rewrite never carries credentials.
    config->broker.username.reset();
    config->broker.password.reset();

    const auto document = config->to_toml();
    check(document.has_value());  // every value read from TOML fits TOML
    auto again = corvane::Config::parse(*document, "config.toml");
    check(again.has_value());
    check(again->to_toml() == document);
    if (!has_nan(*config)) check(*again == *config);
    return 0;
}
