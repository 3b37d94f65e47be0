#include "core/base/os_error.h"

#include <cstring>

namespace tonvik {

std::string_view os_error_description(int code, std::span<char, kOsErrorBufferBytes> buffer) {
  buffer[0] = '\0';
  // GNU strerror_r returns either the buffer or a static text.
  const char* text = ::strerror_r(code, buffer.data(), buffer.size());
  if (text == nullptr) return {};
  return std::string_view(text);
}

std::string format_os_error(int code) {
  char buffer[kOsErrorBufferBytes];
  std::string out(os_error_description(code, buffer));
  out += " (os error ";
  out += std::to_string(code);
  out += ')';
  return out;
}

}  // namespace tonvik
