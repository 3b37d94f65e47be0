/*
 * Writes, replaces, creates and reads the application's data files through raw POSIX descriptors,
 * retrying interrupted calls and turning errno values into Error text through os_failure.
 * replace_file writes to a hidden random name beside the target, syncs and closes it, renames it
 * over the target and then syncs the directory. create_file_synced and write_file use the same
 * write, sync and close helpers but skip the rename. read_file_limited reads one byte past its
 * limit so it can spot an oversized file. wall_clock_stamp and write_stamped_json build the
 * time-stamped export files.
 */
#include "desktop/data_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/base/fd.h"
#include "core/base/os_error.h"
#include "desktop/app_data_dir.h"

namespace tonvik::shell {
namespace {

Error os_failure(int code) { return Error{format_os_error(code)}; }

// Writes all of `text`; 0 or the errno of the failed write.
int write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that accepts no bytes would make the loop spin forever, so it is reported as EIO.
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_fd(int fd) {
  // fsync is retried only when a signal interrupted it; any other errno is returned to the caller.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Closes and reports what close says: on some file systems a failed write
// shows up only here.
int close_fd(Fd& fd) {
  const int raw = fd.release();
  // The descriptor is released first so Fd does not close it a second time. An EINTR from close
  // counts as success; any other errno is returned.
  return ::close(raw) == 0 || errno == EINTR ? 0 : errno;
}

std::string directory_of(const std::string& path) {
  // Example: "/a/b.json" gives "/a", "/x" gives "/", and "b.json" with no slash gives ".".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A hidden, unguessable name beside `path` for its replacement.
std::string temporary_name(const std::string& path) {
  std::uint64_t random = 0;
  // When getrandom cannot fill all eight bytes without blocking, the value is built from the
  // monotonic nanoseconds XORed with the process id shifted into the high half.
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    random = static_cast<std::uint64_t>(ts.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  // Sixteen hex digits, lowest nibble first, so all 64 bits appear in the suffix.
  for (int i = 0; i < 16; ++i) suffix += kHex[(random >> (i * 4)) & 0xF];
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  // Example: "/d/profile.json" becomes "/d/.profile.json.tmp-" followed by the 16 digits. The name
  // is in the same directory, so the later rename stays on one file system.
  return path.substr(0, base) + "." + path.substr(base) + ".tmp-" + suffix;
}

}  // namespace

Status replace_file(const std::string& path, std::string_view text) {
  std::string temporary;
  Fd fd;
  // O_EXCL makes a name clash fail with EEXIST, which leads to a fresh name. Up to 16 names are
  // tried, and any other open error ends the call at once.
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temporary = temporary_name(path);
    // O_NOFOLLOW keeps open from following a symbolic link found at the temporary name.
    fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd && errno != EEXIST) return os_failure(errno);
  }
  if (!fd) return os_failure(EEXIST);
  // The first error wins: each later step runs only while error is still 0. close always runs, so
  // the descriptor is released in every case.
  int error = write_all(fd.get(), text);
  if (error == 0) error = sync_fd(fd.get());
  if (const int closed = close_fd(fd); error == 0) error = closed;
  // Until this rename the target file is untouched, and rename swaps in the new file in one step.
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return os_failure(error);
  }
  // The rename itself becomes durable with the directory.
  if (Fd dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) (void)sync_fd(dir.get());
  return {};
}

Status create_file_synced(const std::string& path, std::string_view text) {
  // Here O_EXCL applies to the target itself, so an existing file fails with the system's
  // file-exists text and nothing is written.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return os_failure(errno);
  int error = write_all(fd.get(), text);
  if (error == 0) error = sync_fd(fd.get());
  if (const int closed = close_fd(fd); error == 0) error = closed;
  if (error != 0) return os_failure(error);
  return {};
}

Status write_file(const std::string& path, std::string_view text) {
  // There is no temporary file and no sync, so a failed write can leave the file truncated or only
  // partly written.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return os_failure(errno);
  int error = write_all(fd.get(), text);
  if (const int closed = close_fd(fd); error == 0) error = closed;
  if (error != 0) return os_failure(error);
  return {};
}

Result<std::string> read_file_limited(const std::string& path, std::size_t limit, std::string_view too_large) {
  // O_NONBLOCK lets the open of a FIFO return at once, and O_NOCTTY keeps a terminal from becoming
  // the controlling terminal.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return os_failure(errno);
  // One byte past the limit is reserved, and filling it proves the file is too large without
  // reading further. Example: limit 16384 allocates 16385 bytes, and got reaching 16385 answers
  // too_large.
  std::string bytes(limit + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return Error{std::string(too_large)};
  bytes.resize(got);
  return bytes;
}

Result<std::string> wall_clock_stamp() {
  timespec ts{};
  // A negative tv_sec means the clock reads a time before the epoch.
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return Error{"Export clock unavailable"};
  // 128-bit arithmetic keeps seconds times 10^9 from overflowing for any seconds value a 64-bit
  // time_t can hold.
  const unsigned __int128 ns =
      static_cast<unsigned __int128>(ts.tv_sec) * 1'000'000'000u + static_cast<unsigned __int128>(ts.tv_nsec);
  std::string digits;
  unsigned __int128 rest = ns;
  // Digits come out least significant first and are inserted at the front. The do/while form
  // yields "0" for a zero value.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
    rest /= 10;
  } while (rest != 0);
  return digits;
}

Result<std::string> write_stamped_json(const std::string& dir, std::string_view prefix, std::string_view text) {
  auto stamp = wall_clock_stamp();
  if (!stamp) return stamp;
  // The stamp changes every nanosecond. write_file truncates any existing file that happens to
  // have the same name.
  const std::string path = data_file_path(dir, std::string(prefix) + *stamp + ".json");
  if (Status written = write_file(path, text); !written) return Error{written.error()};
  return path;
}

}  // namespace tonvik::shell
