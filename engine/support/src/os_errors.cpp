/*
 * Translates Linux errno values into Windows error numbers, remembers one such number per thread,
 * and narrows it to the smaller set of engine codes. A failing call stores its error through one
 * of the setters, and the same thread then reads it back raw or as an engine code. Reading does
 * not clear it, so the value is meaningful only right after a reported failure.
 */
#include "engine/support/os_errors.h"

#include <cerrno>
#include <utility>

namespace korvex {

namespace {

// errno -> Windows error number. The one place where Linux errors become the
// engine's; keep every errno the wrappers can meet here.
constexpr std::pair<int, uint32_t> kErrnoTable[] = {
    {ENOENT, oserr::kFileNotFound},
    {ENOTDIR, oserr::kPathNotFound},
    {ELOOP, oserr::kCantResolveFilename},
    {EMFILE, oserr::kTooManyOpenFiles},
    {ENFILE, oserr::kTooManyOpenFiles},
    {EACCES, oserr::kAccessDenied},
    {EPERM, oserr::kAccessDenied},
    {EISDIR, oserr::kAccessDenied},  // opening a folder as a file
    {EROFS, oserr::kWriteProtect},
    {EBADF, oserr::kInvalidHandle},
    {ENOMEM, oserr::kNotEnoughMemory},
    {ENODEV, oserr::kInvalidDrive},
    {EXDEV, oserr::kNotSameDevice},
    {ETXTBSY, oserr::kSharingViolation},
    {EAGAIN, oserr::kLockViolation},  // a refused non-waiting lock
    {ENOLCK, oserr::kSharingBufferExceeded},
    {ENOSPC, oserr::kDiskFull},
    {EDQUOT, oserr::kDiskFull},
    {EFBIG, oserr::kFileTooLarge},
    {EEXIST, oserr::kAlreadyExists},
    {ENOTEMPTY, oserr::kDirNotEmpty},
    {ENAMETOOLONG, oserr::kFilenameTooLong},
    {EINVAL, oserr::kInvalidParameter},
    {EOVERFLOW, oserr::kInvalidParameter},
    {EIO, oserr::kIoDevice},
    {EBUSY, oserr::kBusy},
    {ENOSYS, oserr::kNotSupported},
    {EOPNOTSUPP, oserr::kNotSupported},
    {ESTALE, oserr::kUnexpectedNetError},
    {ENETDOWN, oserr::kUnexpectedNetError},
    {ENETUNREACH, oserr::kUnexpectedNetError},
    {EHOSTUNREACH, oserr::kUnexpectedNetError},
    {ETIMEDOUT, oserr::kUnexpectedNetError},
    {ECONNRESET, oserr::kUnexpectedNetError},
};

thread_local uint32_t tLastOSError = oserr::kSuccess;

}  // namespace

// The first matching entry wins. An errno missing from the table becomes kGenFailure, which
// OSErrorToEngineCode then reports as KORVEX_OSUNKNOWN.
uint32_t OSErrorFromErrno(int err) {
  if (err == 0) return oserr::kSuccess;
  for (const auto& [e, code] : kErrnoTable)
    if (e == err) return code;
  return oserr::kGenFailure;
}

uint32_t GetLastOSError() { return tLastOSError; }

void SetLastOSError(uint32_t code) { tLastOSError = code; }

// Takes errno as an argument, so the caller must pick it up before another call can change it.
// Passing 0 resets the stored error to kSuccess.
void SetLastOSErrorFromErrno(int err) { tLastOSError = OSErrorFromErrno(err); }

// Several errors share one code, so the cause cannot be recovered from the result: EEXIST becomes
// kAlreadyExists and then KORVEX_OSEACCES, just as a refused permission does.
uint16_t OSErrorToEngineCode(uint32_t osError) {
  switch (osError) {
    case oserr::kFileNotFound:
    case oserr::kPathNotFound:
      return KORVEX_OSENOENT;
    case oserr::kTooManyOpenFiles:
      return KORVEX_OSEMFILE;
    case oserr::kAccessDenied:
    case oserr::kSharingViolation:
    case oserr::kNetworkAccessDenied:
    case oserr::kAlreadyExists:
      return KORVEX_OSEACCES;
    case oserr::kInvalidHandle:
      return KORVEX_OSEBADF;
    case oserr::kNotEnoughMemory:
    case oserr::kOutOfMemory:
      return KORVEX_OSENOMEM;
    case oserr::kInvalidDrive:
      return KORVEX_OSENODEV;
    case oserr::kNotSameDevice:
      return KORVEX_OSENOTSAM;
    default:
      // A full disk ends here, and so does kSuccess: the result never means that no error
      // occurred.
      return KORVEX_OSUNKNOWN;
  }
}

uint16_t OSErrorToEngineError() { return OSErrorToEngineCode(tLastOSError); }

}  // namespace korvex
