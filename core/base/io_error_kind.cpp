/*
 * Translates operating-system error numbers into IoErrorKind values and gives each listed kind a
 * fixed name spelled exactly like its enumerator. io_error_kind_of folds errno values into kinds,
 * some several to one, and io_error_kind_name turns a kind into text, so chaining the two gives a
 * system-independent label for an error number.
 */
#include "core/base/io_error_kind.h"

#include <cerrno>

namespace tonvik {

// Each returned view refers to a string literal, so it stays valid for the whole program and may
// be stored; AddrInUse, for example, gives "AddrInUse".
std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::ConnectionRefused: return "ConnectionRefused";
    case IoErrorKind::ConnectionReset: return "ConnectionReset";
    case IoErrorKind::HostUnreachable: return "HostUnreachable";
    case IoErrorKind::NetworkUnreachable: return "NetworkUnreachable";
    case IoErrorKind::ConnectionAborted: return "ConnectionAborted";
    case IoErrorKind::NotConnected: return "NotConnected";
    case IoErrorKind::AddrInUse: return "AddrInUse";
    case IoErrorKind::AddrNotAvailable: return "AddrNotAvailable";
    case IoErrorKind::NetworkDown: return "NetworkDown";
    case IoErrorKind::BrokenPipe: return "BrokenPipe";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::NotADirectory: return "NotADirectory";
    case IoErrorKind::IsADirectory: return "IsADirectory";
    case IoErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoErrorKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case IoErrorKind::FilesystemLoop: return "FilesystemLoop";
    case IoErrorKind::StaleNetworkFileHandle: return "StaleNetworkFileHandle";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::StorageFull: return "StorageFull";
    case IoErrorKind::NotSeekable: return "NotSeekable";
    case IoErrorKind::QuotaExceeded: return "QuotaExceeded";
    case IoErrorKind::FileTooLarge: return "FileTooLarge";
    case IoErrorKind::ResourceBusy: return "ResourceBusy";
    case IoErrorKind::ExecutableFileBusy: return "ExecutableFileBusy";
    case IoErrorKind::Deadlock: return "Deadlock";
    case IoErrorKind::CrossesDevices: return "CrossesDevices";
    case IoErrorKind::TooManyLinks: return "TooManyLinks";
    case IoErrorKind::InvalidFilename: return "InvalidFilename";
    case IoErrorKind::ArgumentListTooLong: return "ArgumentListTooLong";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::InProgress: return "InProgress";
    case IoErrorKind::TooManyOpenFiles: return "TooManyOpenFiles";
    case IoErrorKind::InputOutputError: return "InputOutputError";
    case IoErrorKind::Other: return "Other";
    case IoErrorKind::Uncategorized: return "Uncategorized";
  }
  // Reached only when kind equals none of the cases above, such as an integer cast to IoErrorKind,
  // so an unknown value still prints as a known name.
  return "Uncategorized";
}

// Several numbers land on one kind, so the mapping cannot be inverted: PermissionDenied alone does
// not tell whether the call failed with EPERM or EACCES.
IoErrorKind io_error_kind_of(int os_error) {
  // Symbolic names only: the numbers differ between systems. Aliases that
  // share a number here (EWOULDBLOCK, ENOTSUP, EDEADLOCK) need no case.
  switch (os_error) {
    // Case labels must be distinct constants, so adding an alias that equals a listed name on some
    // system, such as EWOULDBLOCK beside EAGAIN, would stop this file compiling there.
    case EPERM: return IoErrorKind::PermissionDenied;
    case ENOENT: return IoErrorKind::NotFound;
    case EINTR: return IoErrorKind::Interrupted;
    case EIO: return IoErrorKind::InputOutputError;
    case E2BIG: return IoErrorKind::ArgumentListTooLong;
    case EDEADLK: return IoErrorKind::Deadlock;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case EACCES: return IoErrorKind::PermissionDenied;
    case EBUSY: return IoErrorKind::ResourceBusy;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EXDEV: return IoErrorKind::CrossesDevices;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case EISDIR: return IoErrorKind::IsADirectory;
    case EINVAL: return IoErrorKind::InvalidInput;
    // The system-wide limit (ENFILE) and the per-process limit (EMFILE) share one kind; a caller
    // that must tell them apart has to keep the raw number.
    case ENFILE: return IoErrorKind::TooManyOpenFiles;
    case EMFILE: return IoErrorKind::TooManyOpenFiles;
    case ETXTBSY: return IoErrorKind::ExecutableFileBusy;
    case EFBIG: return IoErrorKind::FileTooLarge;
    case ENOSPC: return IoErrorKind::StorageFull;
    case ESPIPE: return IoErrorKind::NotSeekable;
    case EROFS: return IoErrorKind::ReadOnlyFilesystem;
    case EMLINK: return IoErrorKind::TooManyLinks;
    case EPIPE: return IoErrorKind::BrokenPipe;
    // A non-blocking socket with no data ready or no send room reports this, so the kind separates
    // a state worth retrying from a real failure.
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINPROGRESS: return IoErrorKind::InProgress;
    case EADDRINUSE: return IoErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return IoErrorKind::AddrNotAvailable;
    case ENETDOWN: return IoErrorKind::NetworkDown;
    case ENETUNREACH: return IoErrorKind::NetworkUnreachable;
    case ECONNABORTED: return IoErrorKind::ConnectionAborted;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case ENOTCONN: return IoErrorKind::NotConnected;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ELOOP: return IoErrorKind::FilesystemLoop;
    case ENAMETOOLONG: return IoErrorKind::InvalidFilename;
    case EHOSTUNREACH: return IoErrorKind::HostUnreachable;
    case ENOTEMPTY: return IoErrorKind::DirectoryNotEmpty;
    case EDQUOT: return IoErrorKind::QuotaExceeded;
    case ESTALE: return IoErrorKind::StaleNetworkFileHandle;
    // Both a missing system call and an unsupported operation become Unsupported.
    case ENOSYS: return IoErrorKind::Unsupported;
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    // Any number not listed, zero included, becomes Uncategorized; this mapping never yields
    // Other, InvalidData, WriteZero or UnexpectedEof.
    default: return IoErrorKind::Uncategorized;
  }
}

}  // namespace tonvik
