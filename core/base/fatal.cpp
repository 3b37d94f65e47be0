#include "core/base/fatal.h"

#include <unistd.h>

namespace tonvik {

void fatal(std::string_view text) {
  // Plain writes: nothing here may allocate or take a lock another thread holds.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  (void)!::write(STDERR_FILENO, "\n", 1);
  ::_exit(101);
}

}  // namespace tonvik
