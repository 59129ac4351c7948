// The one table from errno to the engine's operating-system codes.
#include "engine/support/os_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace korvex {
namespace {

// Several errno values share one system error, and several system errors share one engine code, so
// neither step can be reversed. Zero also maps to KORVEX_OSUNKNOWN, so the engine code alone does
// not tell success from an unlisted failure.
TEST(OSErrors, ErrnoMapsToWindowsErrorAndEngineCode) {
  const struct {
    int err;
    uint32_t osError;
    uint16_t engineCode;
  } table[] = {
      {0, oserr::kSuccess, KORVEX_OSUNKNOWN},
      {ENOENT, oserr::kFileNotFound, KORVEX_OSENOENT},
      {ENOTDIR, oserr::kPathNotFound, KORVEX_OSENOENT},
      {EMFILE, oserr::kTooManyOpenFiles, KORVEX_OSEMFILE},
      {ENFILE, oserr::kTooManyOpenFiles, KORVEX_OSEMFILE},
      {EACCES, oserr::kAccessDenied, KORVEX_OSEACCES},
      {EPERM, oserr::kAccessDenied, KORVEX_OSEACCES},
      {EISDIR, oserr::kAccessDenied, KORVEX_OSEACCES},
      {ETXTBSY, oserr::kSharingViolation, KORVEX_OSEACCES},
      {EEXIST, oserr::kAlreadyExists, KORVEX_OSEACCES},
      {EBADF, oserr::kInvalidHandle, KORVEX_OSEBADF},
      {ENOMEM, oserr::kNotEnoughMemory, KORVEX_OSENOMEM},
      {ENODEV, oserr::kInvalidDrive, KORVEX_OSENODEV},
      {EXDEV, oserr::kNotSameDevice, KORVEX_OSENOTSAM},
      {EAGAIN, oserr::kLockViolation, KORVEX_OSUNKNOWN},
      {ENOSPC, oserr::kDiskFull, KORVEX_OSUNKNOWN},
      {EDQUOT, oserr::kDiskFull, KORVEX_OSUNKNOWN},
      {EROFS, oserr::kWriteProtect, KORVEX_OSUNKNOWN},
      {EINVAL, oserr::kInvalidParameter, KORVEX_OSUNKNOWN},
      {ENAMETOOLONG, oserr::kFilenameTooLong, KORVEX_OSUNKNOWN},
      {EIO, oserr::kIoDevice, KORVEX_OSUNKNOWN},
      {ECHILD, oserr::kGenFailure, KORVEX_OSUNKNOWN},  // no row: a general failure
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.err);
    EXPECT_EQ(OSErrorFromErrno(row.err), row.osError);
    // Must come before the two checks below: both read the stored last error, and
    // OSErrorToEngineError takes no argument.
    SetLastOSErrorFromErrno(row.err);
    EXPECT_EQ(GetLastOSError(), row.osError);
    EXPECT_EQ(OSErrorToEngineError(), row.engineCode);
  }
}

// These codes go straight into OSErrorToEngineCode, without passing through errno or the stored
// last error. A value outside the table, such as 0xFFFFFFFF, falls back to KORVEX_OSUNKNOWN.
TEST(OSErrors, WindowsErrorsWithoutErrnoMapToTheirEngineCodes) {
  const struct {
    uint32_t osError;
    uint16_t engineCode;
  } table[] = {{oserr::kOutOfMemory, KORVEX_OSENOMEM},
               {oserr::kNetworkAccessDenied, KORVEX_OSEACCES},
               {oserr::kNotLocked, KORVEX_OSUNKNOWN},
               {0xFFFFFFFF, KORVEX_OSUNKNOWN}};
  for (const auto& row : table) EXPECT_EQ(OSErrorToEngineCode(row.osError), row.engineCode);
}

TEST(OSErrors, LastErrorBelongsToTheThread) {
  // Set before the thread starts, so a value shared between threads would show up in seenByOther.
  SetLastOSError(oserr::kSharingViolation);
  uint32_t seenByOther = 1;
  std::thread other([&] {
    seenByOther = GetLastOSError();
    SetLastOSError(oserr::kDiskFull);
  });
  // The join orders the other thread's write to the plain variable seenByOther before the read
  // below.
  other.join();
  EXPECT_EQ(seenByOther, oserr::kSuccess);
  // The disk-full error set by the other thread must not have replaced this one.
  EXPECT_EQ(GetLastOSError(), oserr::kSharingViolation);
}

}  // namespace
}  // namespace korvex
