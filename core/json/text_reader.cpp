/*
 * Reads JSON text straight into the typed calls of the Deserializer interface by walking s_ with
 * the byte index i_, with no token stream or tree in between. Syntax failures carry a position
 * when thrown; failures built by the shared message helpers do not, and positioned() or
 * container() add the line and column afterwards. Nesting depth is counted down by enter() and
 * back up by leave() around every array or object. Numbers are sorted into unsigned, signed or
 * floating kinds so each typed read can decide between an invalid value and an invalid type.
 */
#include "core/json/text_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "core/json/number_text.h"

namespace tonvik::json {
namespace {

using namespace detail;

// Base texts of the syntax failures; fail_at appends " at line L column C" to each.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Takes an int so that peek()'s -1 at the end of input is simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for any byte that is not a hex digit; decode_hex_escape rejects negatives.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as one to four UTF-8 bytes. Callers pass at most U+10FFFF and never a lone
// surrogate. Example: U+00E9 gives 0xC0|(0xE9>>6)=0xC3, then 0x80|(0xE9&0x3F)=0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Well-formed UTF-8: no overlongs, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  // Lead bytes C0, C1 and F5 and above are rejected outright. Any byte from 0x80 to 0xBF found
  // where a sequence should start is rejected too.
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Needs all n continuation bytes: the last one sits at i+n, which must be below the size.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, values past U+10FFFF and surrogates. Example:
    // E0 80 80 decodes to 0, which is below 0x800.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

// ---- positions and failures ----

void TextDeserializer::fail_at(std::size_t index, std::string_view message) const {
  std::size_t start_of_line = 0;
  std::size_t line = 1;
  for (std::size_t k = 0; k < index; ++k) {
    if (s_[k] == '\n') {
      ++line;
      start_of_line = k + 1;
    }
  }
  // Marked as positioned so that fix_position passes it on unchanged.
  ReadError e{std::string(message), true};
  e.message += " at line " + std::to_string(line) + " column " + std::to_string(index - start_of_line);
  throw e;
}

// Keeps an existing position. Otherwise it places the failure at i_, which is just past what has
// been read.
void TextDeserializer::fix_position(ReadError& e) const {
  if (e.positioned) throw e;
  fail_at(i_, e.message);
}

// Runs f and gives any failure without a position the current index. The catch path never returns
// normally, because fix_position always throws.
template <class F>
auto TextDeserializer::positioned(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (ReadError& e) {
    fix_position(e);
  }
}

// Skips only JSON's four whitespace bytes, then returns the next byte, or -1 at the end.
int TextDeserializer::parse_whitespace() {
  while (i_ < s_.size()) {
    const char c = s_[i_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++i_;
    } else {
      break;
    }
  }
  return peek();
}

// Checks the count before lowering it, so 128 nested containers are allowed and the 129th fails.
// Every enter needs a matching leave.
void TextDeserializer::enter() {
  if (remaining_depth_ == 0) peek_error(kRecursionLimit);
  --remaining_depth_;
}

// Matches the rest of a literal whose first letter the caller has eaten. "nul" at the end gives
// the EOF message; "nulx" gives "expected ident".
void TextDeserializer::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= s_.size()) error(kEofValue);
    const char c = s_[i_++];
    if (c != expected) error(kExpectedIdent);
  }
}

// ---- numbers ----

TextDeserializer::Number TextDeserializer::parse_number() {
  // The sign is consumed here, and parse_integer receives it as a flag.
  bool positive = true;
  if (peek() == '-') {
    eat();
    positive = false;
  }
  return parse_integer(positive);
}

// A leading "0" ends the integer part, so "01" fails on the second digit.
TextDeserializer::Number TextDeserializer::parse_integer(bool positive) {
  if (i_ >= s_.size()) error(kEofValue);
  const char c = s_[i_++];
  if (c == '0') {
    if (is_digit(peek())) peek_error(kInvalidNumber);
    return finish_number(positive, 0);
  }
  if (c < '1' || c > '9') error(kInvalidNumber);
  std::uint64_t significand = static_cast<std::uint64_t>(c - '0');
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  while (is_digit(peek())) {
    const auto digit = static_cast<std::uint64_t>(peek() - '0');
    // Switches paths before significand*10+digit would pass 2^64-1. kMax/10 is 1844674407370955161
    // and kMax%10 is 5, so "18446744073709551616" leaves on its final 6 and is read as a float.
    if (significand >= kMax / 10 && (significand > kMax / 10 || digit > kMax % 10)) {
      return parse_long_integer(positive, significand);
    }
    eat();
    significand = significand * 10 + digit;
  }
  return finish_number(positive, significand);
}

// Walks back over the digits already consumed to find the first one, then eats the rest.
// parse_float reads the whole digit run again as a double. The '-' is never included, because the
// walk stops at the first byte that is not a digit.
TextDeserializer::Number TextDeserializer::parse_long_integer(bool positive, std::uint64_t) {
  // Beyond 64 bits: the number becomes a float.
  std::size_t start = i_;
  while (start > 0 && is_digit(static_cast<unsigned char>(s_[start - 1]))) --start;
  while (is_digit(peek())) eat();
  return parse_float(positive, start);
}

// Sees a fraction or exponent coming and backs up to the first integer digit so that parse_float
// can read the full text.
TextDeserializer::Number TextDeserializer::finish_number(bool positive, std::uint64_t significand) {
  const int c = peek();
  if (c == '.' || c == 'e' || c == 'E') {
    std::size_t start = i_;
    while (start > 0 && is_digit(static_cast<unsigned char>(s_[start - 1]))) --start;
    return parse_float(positive, start);
  }
  Number n{};
  if (positive) {
    n.kind = Number::U64;
    n.u = significand;
  } else if (significand == 0 || significand > std::uint64_t{1} << 63) {
    // "-0" and magnitudes beyond the signed range are floats.
    n.kind = Number::F64;
    // Negating the double of 0 gives -0.0, so "-0" keeps its sign as a float.
    n.f = -static_cast<double>(significand);
  } else {
    n.kind = Number::I64;
    // Unsigned wraparound gives the two's-complement value. Example: for 5, 0-5 is 2^64-5, which
    // casts to -5. For 2^63 the result is INT64_MIN.
    n.i = static_cast<std::int64_t>(0 - significand);
  }
  return n;
}

// `start` is the first digit; the integer digits have been consumed.
TextDeserializer::Number TextDeserializer::parse_float(bool positive, std::size_t start) {
  // A fraction needs at least one digit. "1." at the end of input is an EOF failure, while "1.x"
  // is an invalid number.
  if (peek() == '.') {
    eat();
    std::size_t digits = 0;
    while (is_digit(peek())) {
      eat();
      ++digits;
    }
    if (digits == 0) {
      if (peek() >= 0) peek_error(kInvalidNumber);
      peek_error(kEofValue);
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    if (i_ >= s_.size()) error(kEofValue);
    const char c = s_[i_++];
    // At least one exponent digit must follow the optional sign.
    if (!is_digit(static_cast<unsigned char>(c))) error(kInvalidNumber);
    while (is_digit(peek())) eat();
  }
  const std::string_view text = s_.substr(start, i_ - start);
  double value = 0;
  // from_chars is locale-independent. The text excludes the sign, which is applied at the end.
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports both overflow and underflow as out of range. The code estimates the decimal
  // exponent of the leading significant digit, and its sign tells the two apart.
  if (res.ec == std::errc::result_out_of_range) {
    // Either too large (an error) or so small that it reads as zero.
    const std::size_t epos = text.find_first_of("eE");
    long long exponent = 0;
    if (epos != std::string_view::npos) {
      std::string_view e = text.substr(epos + 1);
      bool neg = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
      for (char d : e) {
        // Clamping on every step keeps a very long exponent from overflowing long long. A negative
        // exponent is clamped first and negated afterwards, which gives -1e9.
        exponent = std::min<long long>(exponent * 10 + (d - '0'), 1'000'000'000);
      }
      if (neg) exponent = -exponent;
    }
    // Decimal exponent of the leading significant digit decides the direction.
    const std::string_view mantissa = text.substr(0, epos);
    const std::size_t dot = mantissa.find('.');
    const std::string_view int_part = mantissa.substr(0, dot);
    const std::size_t first_nonzero = int_part.find_first_not_of('0');
    long long magnitude;
    if (first_nonzero != std::string_view::npos) {
      // Example: "12.5e400" has a two-digit integer part, so magnitude is 2-0-1+400=401.
      magnitude = static_cast<long long>(int_part.size() - first_nonzero) - 1 + exponent;
    } else {
      const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
      const std::size_t nz = frac.find_first_not_of('0');
      // With a zero integer part, the first nonzero fraction digit sets the magnitude.
      // "0.001e-400" has nz=2, so magnitude is -3-400.
      magnitude = (nz == std::string_view::npos ? 0 : -static_cast<long long>(nz) - 1) + exponent;
    }
    // Only overflow is a failure. Underflow becomes zero, and the sign applied below turns
    // "-1e-400" into -0.0.
    if (magnitude > 0) error(kNumberOutOfRange);
    value = 0.0;
  } else if (res.ec != std::errc{}) {
    error(kInvalidNumber);
  }
  Number n{};
  n.kind = Number::F64;
  n.f = positive ? value : -value;
  return n;
}

// ---- strings ----

unsigned TextDeserializer::decode_hex_escape() {
  // When fewer than four bytes remain, the index jumps to the end so the EOF failure points there.
  if (i_ + 4 > s_.size()) {
    i_ = s_.size();
    error(kEofString);
  }
  unsigned n = 0;
  for (int k = 0; k < 4; ++k) {
    // Each byte is consumed before it is checked, so an invalid escape is reported at the bad
    // digit.
    const int v = hex_value(s_[i_]);
    ++i_;
    if (v < 0) error(kInvalidEscape);
    n = (n << 4) + static_cast<unsigned>(v);
  }
  return n;
}

void TextDeserializer::parse_escape(std::string& out) {
  if (i_ >= s_.size()) error(kEofString);
  const char c = s_[i_++];
  switch (c) {
    case '"': out.push_back('"'); return;
    case '\\': out.push_back('\\'); return;
    case '/': out.push_back('/'); return;
    case 'b': out.push_back('\b'); return;
    case 'f': out.push_back('\f'); return;
    case 'n': out.push_back('\n'); return;
    case 'r': out.push_back('\r'); return;
    case 't': out.push_back('\t'); return;
    case 'u': break;
    default: error(kInvalidEscape);
  }
  const unsigned n1 = decode_hex_escape();
  // A low surrogate without a high surrogate before it is rejected.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) error(kLoneSurrogate);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return;
  }
  for (char expected : {'\\', 'u'}) {
    if (i_ >= s_.size()) error(kEofString);
    const char next = s_[i_++];
    if (next != expected) error(kEndOfHexEscape);
  }
  const unsigned n2 = decode_hex_escape();
  if (n2 < 0xDC00 || n2 > 0xDFFF) error(kLoneSurrogate);
  append_utf8(out, 0x10000 + (((n1 - 0xD800) << 10) | (n2 - 0xDC00)));
}

// Called just past the opening quote. run marks the start of raw bytes that have not been copied
// yet, and each stretch between escapes is appended in one piece. UTF-8 is checked once on the
// whole decoded string, so the failure is placed after the closing quote.
std::string TextDeserializer::parse_string() {
  std::string out;
  std::size_t run = i_;
  for (;;) {
    if (i_ >= s_.size()) error(kEofString);
    const auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      out.append(s_.substr(run, i_ - run));
      ++i_;
      if (!valid_utf8(out)) error(kInvalidCodePoint);
      return out;
    }
    if (c == '\\') {
      out.append(s_.substr(run, i_ - run));
      ++i_;
      parse_escape(out);
      run = i_;
      continue;
    }
    ++i_;
    // Raw bytes below 0x20 are rejected, though escapes may still produce them.
    if (c < 0x20) error(kControlCharacter);
  }
}

// ---- structure ----

void TextDeserializer::invalid_type_here(std::string_view expected) {
  // Reads the offending literal, string or number so that the failure can describe it. Arrays and
  // objects are only named and are not consumed. The failure is placed just past whatever was
  // read. Syntax errors met on the way are thrown instead, with their own position.
  std::string found;
  switch (peek()) {
    case 'n':
      eat();
      parse_ident("ull");
      found = kFoundNull;
      break;
    case 't':
      eat();
      parse_ident("rue");
      found = found_bool(true);
      break;
    case 'f':
      eat();
      parse_ident("alse");
      found = found_bool(false);
      break;
    case '"':
      eat();
      found = found_string(parse_string());
      break;
    case '[': found = kFoundSeq; break;
    case '{': found = kFoundMap; break;
    default:
      if (peek() == '-' || is_digit(peek())) {
        const Number n = parse_number();
        found = n.kind == Number::U64 ? found_unsigned(n.u)
                : n.kind == Number::I64 ? found_signed(n.i)
                                        : found_float(n.f);
        break;
      }
      peek_error(kExpectedValue);
  }
  error(invalid_type(found, expected));
}

// first stays true until the first element, which needs no comma. A ']' is left unread for
// end_seq. Example: "[]" returns false at once, while "[1,]" fails as a trailing comma.
bool TextDeserializer::has_next_element(bool& first) {
  const int c = parse_whitespace();
  if (c < 0) peek_error(kEofList);
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') peek_error(kExpectedListCommaOrEnd);
  eat();
  const int next = parse_whitespace();
  if (next == ']') peek_error(kTrailingComma);
  if (next < 0) peek_error(kEofValue);
  return true;
}

// On success the index rests on the key's opening quote, and callers eat it before parse_string.
bool TextDeserializer::has_next_key(bool& first) {
  const int c = parse_whitespace();
  if (c < 0) peek_error(kEofObject);
  if (c == '}') return false;
  if (first) {
    first = false;
    if (c != '"') peek_error(kKeyMustBeString);
    return true;
  }
  if (c != ',') peek_error(kExpectedObjectCommaOrEnd);
  eat();
  const int next = parse_whitespace();
  if (next == '"') return true;
  if (next == '}') peek_error(kTrailingComma);
  if (next < 0) peek_error(kEofValue);
  // Anything other than a quote after the comma fails here; this never returns.
  peek_error(kKeyMustBeString);
}

void TextDeserializer::parse_object_colon() {
  const int c = parse_whitespace();
  if (c == ':') {
    eat();
    return;
  }
  if (c < 0) peek_error(kEofObject);
  peek_error(kExpectedColon);
}

// In the normal case has_next_element has stopped at ']'. The other branches run when a body stops
// early, such as a fixed-size read of "[1,2,3]" with n=2. There ",3" gives "trailing characters"
// and ",]" gives "trailing comma".
void TextDeserializer::end_seq() {
  const int c = parse_whitespace();
  if (c == ']') {
    eat();
    return;
  }
  if (c == ',') {
    eat();
    if (parse_whitespace() == ']') peek_error(kTrailingComma);
    peek_error(kTrailingCharacters);
  }
  if (c < 0) peek_error(kEofList);
  peek_error(kTrailingCharacters);
}

// Object bodies loop until '}', so the failure branches are reached only during recovery in
// container.
void TextDeserializer::end_map() {
  const int c = parse_whitespace();
  if (c == '}') {
    eat();
    return;
  }
  if (c == ',') peek_error(kTrailingComma);
  if (c < 0) peek_error(kEofObject);
  peek_error(kTrailingCharacters);
}

// Succeeds only when nothing but whitespace follows.
void TextDeserializer::end() {
  if (parse_whitespace() >= 0) peek_error(kTrailingCharacters);
}

// ---- typed reads ----

std::uint64_t TextDeserializer::read_unsigned(std::uint64_t max, std::string_view type) {
  // Only U64 results up to max are accepted. Negative integers are invalid values, while floats,
  // including "-0" and "1.0", are invalid types. Those failures come from the shared helpers
  // without a position, so positioned() places them just past the number.
  return positioned([&]() -> std::uint64_t {
    const int c = parse_whitespace();
    if (c < 0) peek_error(kEofValue);
    if (c != '-' && !is_digit(c)) invalid_type_here(type);
    const Number n = parse_number();
    if (n.kind == Number::U64) {
      if (n.u > max) throw ReadError{invalid_value(found_unsigned(n.u), type)};
      return n.u;
    }
    if (n.kind == Number::I64) throw ReadError{invalid_value(found_signed(n.i), type)};
    throw ReadError{invalid_type(found_float(n.f), type)};
  });
}

// Non-negative numbers arrive as U64 and are checked against max only. Negatives are checked
// against both bounds, and "-0" arrives as F64, so it is a type failure.
std::int64_t TextDeserializer::read_signed(std::int64_t min, std::int64_t max, std::string_view type) {
  return positioned([&]() -> std::int64_t {
    const int c = parse_whitespace();
    if (c < 0) peek_error(kEofValue);
    if (c != '-' && !is_digit(c)) invalid_type_here(type);
    const Number n = parse_number();
    if (n.kind == Number::U64) {
      if (n.u > static_cast<std::uint64_t>(max)) throw ReadError{invalid_value(found_unsigned(n.u), type)};
      return static_cast<std::int64_t>(n.u);
    }
    if (n.kind == Number::I64) {
      if (n.i < min || n.i > max) throw ReadError{invalid_value(found_signed(n.i), type)};
      return n.i;
    }
    throw ReadError{invalid_type(found_float(n.f), type)};
  });
}

// Integers are converted to double, so unsigned values above 2^53 may round.
double TextDeserializer::read_f64() {
  return positioned([&]() -> double {
    const int c = parse_whitespace();
    if (c < 0) peek_error(kEofValue);
    if (c != '-' && !is_digit(c)) invalid_type_here("f64");
    const Number n = parse_number();
    if (n.kind == Number::U64) return static_cast<double>(n.u);
    if (n.kind == Number::I64) return static_cast<double>(n.i);
    return n.f;
  });
}

bool TextDeserializer::read_bool() {
  return positioned([&]() -> bool {
    const int c = parse_whitespace();
    if (c < 0) peek_error(kEofValue);
    if (c == 't') {
      eat();
      parse_ident("rue");
      return true;
    }
    if (c == 'f') {
      eat();
      parse_ident("alse");
      return false;
    }
    // Always throws, so the lambda never falls off its end.
    invalid_type_here("a boolean");
  });
}

std::string TextDeserializer::read_string() {
  return positioned([&]() -> std::string {
    const int c = parse_whitespace();
    if (c < 0) peek_error(kEofValue);
    if (c != '"') invalid_type_here("a string");
    eat();
    return parse_string();
  });
}

std::optional<std::string> TextDeserializer::read_optional_string() {
  // Only 'n' is taken as null, and it must spell the full literal. Any other token goes to
  // read_string, which reports the type failure.
  if (parse_whitespace() == 'n') {
    eat();
    parse_ident("ull");
    return std::nullopt;
  }
  return read_string();
}

Ipv4 TextDeserializer::read_ipv4() {
  return positioned([&]() -> Ipv4 {
    const int c = parse_whitespace();
    if (c < 0) peek_error(kEofValue);
    if (c != '"') invalid_type_here("IPv4 address");
    eat();
    // The address syntax is checked only after the string has been decoded, so the failure is
    // placed after the closing quote.
    auto address = parse_ipv4(parse_string());
    if (!address) throw ReadError{"invalid IPv4 address syntax"};
    return *address;
  });
}

// Accepts either "Name" or {"Name": null}. The object form counts as one nesting level and must
// hold exactly one member; a second member fails with "expected value".
std::size_t TextDeserializer::read_unit_variant(std::span<const std::string_view> variants) {
  auto identifier = [&]() -> std::size_t {
    return positioned([&]() -> std::size_t {
      const int c = parse_whitespace();
      if (c < 0) peek_error(kEofValue);
      if (c != '"') invalid_type_here("variant identifier");
      eat();
      const std::string text = parse_string();
      for (std::size_t k = 0; k < variants.size(); ++k) {
        if (variants[k] == text) return k;
      }
      throw ReadError{unknown_variant(text, variants)};
    });
  };
  const int c = parse_whitespace();
  if (c == '"') return identifier();
  if (c == '{') {
    enter();
    eat();
    const std::size_t index = identifier();
    parse_object_colon();
    positioned([&] {
      const int u = parse_whitespace();
      if (u < 0) peek_error(kEofValue);
      if (u != 'n') invalid_type_here("unit");
      eat();
      parse_ident("ull");
    });
    leave();
    const int end = parse_whitespace();
    if (end == '}') {
      eat();
      return index;
    }
    if (end < 0) error(kEofObject);
    error(kExpectedValue);
  }
  if (c < 0) peek_error(kEofValue);
  peek_error(kExpectedValue);
}

// Opens a level and eats the opening bracket, then runs body and reads the end. If a failure has
// no position, the closing bracket is still read so the failure lands just past it. Example: a
// missing field in {"a":1} is reported at column 7, where the '}' is. If that read fails too, the
// position is wherever reading stopped.
template <class Body>
void TextDeserializer::container(bool array, Body&& body) {
  enter();
  eat();
  try {
    body();
  } catch (ReadError& e) {
    // Restores the depth count before leaving by the failure path.
    leave();
    // A failure of the container itself is placed after its closing bracket,
    // as far as the reader gets.
    if (!e.positioned) {
      try {
        array ? end_seq() : end_map();
      } catch (ReadError&) {
      }
    }
    fix_position(e);
  }
  leave();
  array ? end_seq() : end_map();
}

void TextDeserializer::read_struct(const StructSpec& spec,
                                   const std::function<void(std::size_t, Deserializer&)>& field) {
  // The array form assigns elements to fields in declaration order. Trailing elements may be left
  // out only for fields that are not required, and extra elements fail in end_seq. The object form
  // looks each key up by linear search and rejects unknown and repeated keys. Required fields that
  // never appear are checked after the closing brace is reached.
  const int c = parse_whitespace();
  if (c < 0) peek_error(kEofValue);
  if (c == '[') {
    container(true, [&] {
      bool first = true;
      for (std::size_t k = 0; k < spec.fields.size(); ++k) {
        if (has_next_element(first)) {
          field(k, *this);
        } else if (spec.required[k]) {
          throw ReadError{invalid_length(k, struct_length_text(spec))};
        }
      }
    });
    return;
  }
  if (c == '{') {
    container(false, [&] {
      std::vector<bool> seen(spec.fields.size(), false);
      bool first = true;
      while (has_next_key(first)) {
        // Eats the key's opening quote, on which has_next_key stopped.
        eat();
        const std::string key = parse_string();
        const auto it = std::find(spec.fields.begin(), spec.fields.end(), key);
        if (it == spec.fields.end()) throw ReadError{unknown_field(key, spec.fields)};
        const auto k = static_cast<std::size_t>(it - spec.fields.begin());
        if (seen[k]) throw ReadError{duplicate_field(key)};
        seen[k] = true;
        parse_object_colon();
        field(k, *this);
      }
      for (std::size_t k = 0; k < spec.fields.size(); ++k) {
        if (spec.required[k] && !seen[k]) throw ReadError{missing_field(spec.fields[k])};
      }
    });
    return;
  }
  // Anything other than an array or object, read as the found value, fails as an invalid type.
  positioned([&] { invalid_type_here("struct " + std::string(spec.name)); });
}

void TextDeserializer::read_seq(const std::function<void(std::size_t, Deserializer&)>& element) {
  const int c = parse_whitespace();
  if (c < 0) peek_error(kEofValue);
  if (c != '[') positioned([&] { invalid_type_here("a sequence"); });
  container(true, [&] {
    bool first = true;
    // Element indices count from 0, and an empty array makes no calls.
    for (std::size_t k = 0; has_next_element(first); ++k) element(k, *this);
  });
}

void TextDeserializer::read_array(std::size_t n, std::string_view expected,
                                  const std::function<void(std::size_t, Deserializer&)>& element) {
  const int c = parse_whitespace();
  if (c < 0) peek_error(kEofValue);
  if (c != '[') positioned([&] { invalid_type_here(expected); });
  container(true, [&] {
    bool first = true;
    for (std::size_t k = 0; k < n; ++k) {
      // Fewer than n elements fail with the count reached. More than n fail in end_seq.
      if (!has_next_element(first)) throw ReadError{invalid_length(k, expected)};
      element(k, *this);
    }
  });
}

// Builds a Value tree, recursing through container, so the depth limit applies here too. Assigning
// by key makes the last of several equal keys win. Numbers keep the unsigned, signed or floating
// kind of their text.
Value TextDeserializer::parse_any() {
  const int c = parse_whitespace();
  if (c < 0) peek_error(kEofValue);
  switch (c) {
    case 'n':
      eat();
      parse_ident("ull");
      return Value(nullptr);
    case 't':
      eat();
      parse_ident("rue");
      return Value(true);
    case 'f':
      eat();
      parse_ident("alse");
      return Value(false);
    case '"':
      eat();
      return Value(parse_string());
    case '[': {
      Value array = Value::array();
      container(true, [&] {
        bool first = true;
        while (has_next_element(first)) array.push_back(parse_any());
      });
      return array;
    }
    case '{': {
      Value object = Value::object();
      container(false, [&] {
        bool first = true;
        while (has_next_key(first)) {
          eat();
          std::string key = parse_string();
          parse_object_colon();
          object[std::move(key)] = parse_any();
        }
      });
      return object;
    }
    default:
      if (c == '-' || is_digit(c)) {
        const Number n = parse_number();
        if (n.kind == Number::U64) return Value(n.u);
        if (n.kind == Number::I64) return Value(n.i);
        return Value(n.f);
      }
      peek_error(kExpectedValue);
  }
}

Value TextDeserializer::read_value() { return parse_any(); }

// Object members are kept in text order in a list. Duplicate keys are not merged here;
// MembersDeserializer::read_struct rejects them later.
Buffered TextDeserializer::read_buffered(std::string_view expected) {
  const int c = parse_whitespace();
  if (c < 0) peek_error(kEofValue);
  Buffered out;
  if (c == '[') {
    out.array = true;
    container(true, [&] {
      bool first = true;
      while (has_next_element(first)) out.elements.push_back(parse_any());
    });
    return out;
  }
  if (c == '{') {
    container(false, [&] {
      bool first = true;
      while (has_next_key(first)) {
        eat();
        std::string key = parse_string();
        parse_object_colon();
        out.members.emplace_back(std::move(key), parse_any());
      }
    });
    return out;
  }
  positioned([&] { invalid_type_here(expected); });
  return out;  // not reached
}

// On failure it returns nullopt and writes the positioned message only when error is not null.
std::optional<Value> parse(std::string_view text, std::string* error) {
  try {
    TextDeserializer d(text);
    Value v = d.read_value();
    d.end();
    return v;
  } catch (ReadError& e) {
    if (error) *error = std::move(e.message);
    return std::nullopt;
  }
}

}  // namespace tonvik::json
