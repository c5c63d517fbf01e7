#include "orders/instrument_lookup.h"

#include <fmt/format.h>

#include "util/ascii.h"

namespace corvane::orders {

namespace {

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

const Instrument* listed_instrument(const AppState& state, std::string_view typed) {
    typed = util::trim(typed);
    const Instrument* folded = nullptr;
    bool ambiguous = false;
    for (const Instrument& i : state.instruments) {
        if (!i.symbol) continue;
        if (*i.symbol == typed) return &i;
        if (!util::iequals(*i.symbol, typed)) continue;
        ambiguous = ambiguous || folded;
        folded = &i;
    }
    return ambiguous ? nullptr : folded;
}

Result<Instrument> look_up_instrument(BrokerHandle& handle, std::string_view typed) {
    typed = util::trim(typed);
    auto info = handle.get_instrument_info(typed);
    if ((!info || !info->symbol) && ascii_upper(typed) != typed) info = handle.get_instrument_info(ascii_upper(typed));
    if (info && info->symbol) return std::move(*info);
    if (!info) {
        return std::unexpected(Error::refused(
            fmt::format("instrument: the broker lists no instrument {} ({})", typed, info.error().message())));
    }
    return std::unexpected(Error::refused(fmt::format("instrument: the broker lists no instrument {}", typed)));
}

}  // namespace corvane::orders
