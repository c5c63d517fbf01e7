#include "util/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace corvane::util {

namespace {

// A finite, non-zero double as its shortest round-trip digits: value = 0.DIGITS * 10^point.
struct Decimal {
    bool negative = false;
    std::string digits;  // no leading or trailing zeros
    int point = 0;       // position of the decimal point relative to the first digit
};

Decimal shortest_decimal(double value) {
    char buf[64];
    // Scientific is always "d[.ddd]e±XX" with the shortest digits that read back exactly.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view text(buf, ec == std::errc{} ? static_cast<std::size_t>(end - buf) : 0);

    Decimal d;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        d.negative = true;
        ++i;
    }
    for (; i < text.size() && text[i] != 'e'; ++i) {
        if (text[i] != '.') d.digits.push_back(text[i]);
    }
    int exponent = 0;
    if (i < text.size()) {
        std::string_view exp_text = text.substr(i + 1);
        if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
        std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    }
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    d.point = exponent + 1;
    return d;
}

void append_exponent_form(std::string& out, const Decimal& d) {
    out.push_back(d.digits.front());
    if (d.digits.size() > 1) {
        out.push_back('.');
        out.append(d.digits, 1);
    }
    out.push_back('e');
    out.append(std::to_string(d.point - 1));
}

// Plain positional form; whole values get ".0" when `point_zero` asks for it.
void append_positional_form(std::string& out, const Decimal& d, bool point_zero = true) {
    const int n = static_cast<int>(d.digits.size());
    if (d.point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-d.point), '0');
        out.append(d.digits);
    } else if (d.point >= n) {
        out.append(d.digits);
        out.append(static_cast<std::size_t>(d.point - n), '0');
        if (point_zero) out.append(".0");
    } else {
        out.append(d.digits, 0, static_cast<std::size_t>(d.point));
        out.push_back('.');
        out.append(d.digits, static_cast<std::size_t>(d.point));
    }
}

std::string signed_zero(double value) { return std::signbit(value) ? "-0.0" : "0.0"; }

}  // namespace

std::string f64_json_text(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0.0) return signed_zero(value);
    Decimal d = shortest_decimal(value);
    std::string out;
    if (d.negative) out.push_back('-');
    // Positional inside 1e-5 <= |v| < 1e16, exponent form outside.
    if (d.point > -5 && d.point <= 16) {
        append_positional_form(out, d);
    } else {
        append_exponent_form(out, d);
    }
    return out;
}

std::string f64_debug_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0) return signed_zero(value);
    Decimal d = shortest_decimal(value);
    std::string out;
    if (d.negative) out.push_back('-');
    // Positional inside 1e-4 <= |v| < 1e16, exponent form outside.
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-4 && magnitude < 1e16) {
        append_positional_form(out, d);
    } else {
        append_exponent_form(out, d);
    }
    return out;
}

std::string f64_plain_text(double value) {
    if (!std::isfinite(value)) return f64_debug_text(value);
    if (value == 0.0) return "0";
    Decimal d = shortest_decimal(value);
    std::string out;
    if (d.negative) out.push_back('-');
    append_positional_form(out, d, false);
    return out;
}

}  // namespace corvane::util
