#pragma once
// Shortest round-trip text of a double in the styles the system prints: the JSON number form
// (integers with ".0", exponent form outside a 16-digit window), the debug form used in
// diagnostic lines, and the plain positional form of wire protocols that take no exponent.

#include <string>

namespace corvane::util {

// JSON number text: 0.25, 123.0, 1e21, 1.5e-7, -0.0. Non-finite values give "null".
std::string f64_json_text(double value);

// Debug text: 2.5, 10.0, 1e16, 1e-5, NaN, inf, -inf.
std::string f64_debug_text(double value);

// Plain positional text at every magnitude, never an exponent: 100000, 0.5, 0.00000001, 0,
// -2.25. Whole values carry no decimal point. Non-finite values give the debug text.
std::string f64_plain_text(double value);

}  // namespace corvane::util
