/*
 * Tests two views of an errno value. format_os_error renders the system's description followed by
 * the number. io_error_kind_of maps codes to named kinds through a table; several codes can share
 * one kind. Any code the table lacks, including 0 and negative values, maps to Uncategorized, and
 * that includes errors a socket send can return.
 */
#include "core/base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/base/io_error_kind.h"

namespace tonvik {
namespace {

TEST(OsError, DescriptionThenNumber) {
  EXPECT_EQ(format_os_error(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(format_os_error(EAGAIN), "Resource temporarily unavailable (os error 11)");
  // A code the system does not know still gets a description, and the number appears in both parts
  // of the text.
  EXPECT_EQ(format_os_error(99999), "Unknown error 99999 (os error 99999)");
}

TEST(IoErrorKind, MapsBySymbolicName) {
  struct Case {
    int code;
    const char* kind;
  };
  // EAGAIN with EWOULDBLOCK, and EOPNOTSUPP with ENOTSUP, may share a value on a platform, so each
  // pair must map to the same kind or the repeated rows would contradict each other.
  const Case table[] = {
      {EPERM, "PermissionDenied"},        {ENOENT, "NotFound"},
      {EINTR, "Interrupted"},             {EIO, "InputOutputError"},
      {E2BIG, "ArgumentListTooLong"},     {EDEADLK, "Deadlock"},
      {ENOMEM, "OutOfMemory"},            {EACCES, "PermissionDenied"},
      {EBUSY, "ResourceBusy"},            {EEXIST, "AlreadyExists"},
      {EXDEV, "CrossesDevices"},          {ENOTDIR, "NotADirectory"},
      {EISDIR, "IsADirectory"},           {EINVAL, "InvalidInput"},
      {ENFILE, "TooManyOpenFiles"},       {EMFILE, "TooManyOpenFiles"},
      {ETXTBSY, "ExecutableFileBusy"},    {EFBIG, "FileTooLarge"},
      {ENOSPC, "StorageFull"},            {ESPIPE, "NotSeekable"},
      {EROFS, "ReadOnlyFilesystem"},      {EMLINK, "TooManyLinks"},
      {EPIPE, "BrokenPipe"},              {EAGAIN, "WouldBlock"},
      {EWOULDBLOCK, "WouldBlock"},        {EINPROGRESS, "InProgress"},
      {EADDRINUSE, "AddrInUse"},          {EADDRNOTAVAIL, "AddrNotAvailable"},
      {ENETDOWN, "NetworkDown"},          {ENETUNREACH, "NetworkUnreachable"},
      {ECONNABORTED, "ConnectionAborted"}, {ECONNRESET, "ConnectionReset"},
      {ENOTCONN, "NotConnected"},         {ETIMEDOUT, "TimedOut"},
      {ECONNREFUSED, "ConnectionRefused"}, {ELOOP, "FilesystemLoop"},
      {ENAMETOOLONG, "InvalidFilename"},  {EHOSTUNREACH, "HostUnreachable"},
      {ENOTEMPTY, "DirectoryNotEmpty"},   {EDQUOT, "QuotaExceeded"},
      {ESTALE, "StaleNetworkFileHandle"}, {ENOSYS, "Unsupported"},
      {EOPNOTSUPP, "Unsupported"},        {ENOTSUP, "Unsupported"},
      // Not in the table: a send can fail with these, and they stay uncategorized.
      {ENOBUFS, "Uncategorized"},         {EMSGSIZE, "Uncategorized"},
      {ENOTSOCK, "Uncategorized"},        {EDESTADDRREQ, "Uncategorized"},
      {0, "Uncategorized"},               {-1, "Uncategorized"},
  };
  // Kinds are compared through io_error_kind_name, so renaming a kind also fails this test.
  for (const auto& c : table) EXPECT_EQ(io_error_kind_name(io_error_kind_of(c.code)), c.kind) << c.code;
}

}  // namespace
}  // namespace tonvik
