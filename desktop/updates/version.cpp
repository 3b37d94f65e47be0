/*
 * Parses version text into three numbers and pre-release identifiers, then ranks two versions by
 * precedence. parse_version checks build metadata after the first '+', then the pre-release after
 * the first '-', then requires exactly three numeric parts. compare parses both texts and walks
 * major, minor, patch, then the identifiers. Text over 128 bytes, or with any byte of 0x80 or
 * above, is refused first.
 */
#include "desktop/updates/version.h"

#include <algorithm>

namespace tonvik::updates {
namespace {

constexpr std::size_t kMaxVersionBytes = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Splits at '.'; empty pieces are kept so that callers can refuse them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
  if (s.empty()) return false;
  for (std::string_view id : split_dots(s)) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
    // Only all-digit pre-release identifiers lose leading zeros: "01" fails, while "0" and "0a"
    // pass; build metadata skips this check.
    if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !all_digits(s)) return std::nullopt;
  // "0" parses, but "00" and "07" do not.
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value·10 + digit fits only while value ≤ (max − digit)/10, so a 21-digit number returns
    // nothing instead of wrapping.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Numeric identifiers compare by value: a shorter digit string (no leading
// zeros) is smaller, equal lengths compare by bytes.
int compare_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) {
    // Leading zeros were refused at parse, so a longer digit string is the larger number: "9" <
    // "10".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an) return -1;
  if (bn) return 1;
  const int c = a.compare(b);  // bytes, a proper prefix first
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.size() > kMaxVersionBytes) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::nullopt;
  }
  std::string_view core = text;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(text.substr(plus + 1), false)) return std::nullopt;
    core = text.substr(0, plus);
  }
  Version v;
  // Only the first '-' splits, so later hyphens stay inside identifiers: "1.0.0-rc-1" has the
  // single identifier "rc-1".
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = core.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    for (std::string_view id : split_dots(pre)) v.pre_release.emplace_back(id);
    core = core.substr(0, dash);
  }
  const auto numbers = split_dots(core);
  if (numbers.size() != 3) return std::nullopt;
  const auto major = parse_number(numbers[0]);
  const auto minor = parse_number(numbers[1]);
  const auto patch = parse_number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::optional<Order> compare(std::string_view a_text, std::string_view b_text) {
  const auto a = parse_version(a_text);
  const auto b = parse_version(b_text);
  if (!a || !b) return std::nullopt;
  // Used only once the two values are known to differ, so it never needs to answer Equal.
  const auto order = [](auto x, auto y) { return x < y ? Order::Less : Order::Greater; };
  if (a->major != b->major) return order(a->major, b->major);
  if (a->minor != b->minor) return order(a->minor, b->minor);
  if (a->patch != b->patch) return order(a->patch, b->patch);
  const bool a_pre = !a->pre_release.empty();
  const bool b_pre = !b->pre_release.empty();
  // Without a pre-release on either side: both bare is Equal, and the side with one ranks lower,
  // so 1.0.0-alpha < 1.0.0.
  if (!a_pre || !b_pre) {
    if (a_pre == b_pre) return Order::Equal;
    return a_pre ? Order::Less : Order::Greater;
  }
  const std::size_t n = std::min(a->pre_release.size(), b->pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int c = compare_identifier(a->pre_release[i], b->pre_release[i]);
    if (c != 0) return c < 0 ? Order::Less : Order::Greater;
  }
  if (a->pre_release.size() == b->pre_release.size()) return Order::Equal;
  // Every shared identifier was equal, so the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1.
  return order(a->pre_release.size(), b->pre_release.size());
}

}  // namespace tonvik::updates
