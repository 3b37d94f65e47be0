#pragma once
// The kinds of input/output error that send results name, and how an
// operating-system error number maps to one.

#include <cstdint>
#include <string_view>

namespace tonvik {

enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  QuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  InProgress,
  TooManyOpenFiles,
  InputOutputError,
  Other,
  Uncategorized,
};

/// The kind's name as records show it: "WouldBlock", "PermissionDenied", ...
[[nodiscard]] std::string_view io_error_kind_name(IoErrorKind kind);

/// The kind of an operating-system error number, decided by its symbolic
/// name (EAGAIN, EPERM, ...); every number without a kind is Uncategorized.
[[nodiscard]] IoErrorKind io_error_kind_of(int os_error);

}  // namespace tonvik
