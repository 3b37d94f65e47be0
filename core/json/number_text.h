#pragma once
// Number texts shared by the JSON writer and the reader's messages.

#include <cstdint>
#include <string>

namespace tonvik::json {

/// Appends the shortest decimal text that reads back to the same double:
/// whole numbers keep ".0" ("-18.0"); magnitudes below 1e-5 or from 1e16 on use
/// an exponent without "+" or leading zeros ("1e-7", "1.5e20"). Never
/// locale-dependent. Non-finite values append "NaN", "inf" or "-inf".
void append_f64(std::string& out, double value);
[[nodiscard]] std::string format_f64(double value);

void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

}  // namespace tonvik::json
