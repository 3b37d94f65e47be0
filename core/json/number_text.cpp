/*
 * Writes numbers as message text: append_f64 turns a double's shortest round-trip digits into
 * plain or exponent notation, and the integer helpers write decimal digits through a stack buffer.
 */
#include "core/json/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tonvik::json {

void append_f64(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+20".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  int sci_exp = 0;
  // Skips a '+' after 'e', which from_chars does not accept; a '-' is parsed as part of the
  // exponent.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), sci_exp);

  const int length = static_cast<int>(digits.size());
  const int kk = sci_exp + 1;  // position of the decimal point
  const int e = kk - length;   // value = digits × 10^e
  // Whole numbers with at most 16 integer digits keep a ".0": 100.0 gives digits "1", kk 3, e 2,
  // and prints "100.0".
  if (e >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(e), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    append_i64(out, kk - 1);
  }
}

std::string format_f64(double value) {
  std::string s;
  append_f64(s, value);
  return s;
}

void append_u64(std::string& out, std::uint64_t value) {
  // 24 bytes hold the 20 digits of any 64-bit value plus a sign.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

}  // namespace tonvik::json
