#pragma once
// Numbers in the texts of a pump's resume offer.

#include <string>

namespace kx_devices::pump {

// The shortest decimal text that reads back as the same 32-bit float, never with an exponent:
// "1000" for 1000.0, "2.5", "0.0001". A value that is not finite is written as fmt writes it.
std::string plain_float(float value);

// Exactly four decimals: "2.5000".
std::string four_decimals(double value);

}  // namespace kx_devices::pump
