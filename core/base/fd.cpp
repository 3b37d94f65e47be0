#include "core/base/fd.h"

#include <unistd.h>

namespace tonvik {

void Fd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) {
    // close() releases the descriptor even when it reports EINTR on Linux:
    // retrying could close a descriptor another thread has just opened.
    ::close(fd_);
  }
  fd_ = fd;
}

}  // namespace tonvik
