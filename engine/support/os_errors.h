// Operating-system error codes of the engine and the calling thread's last error.
//
// The engine speaks of operating-system failures in the Windows error numbers
// it was built around (file not found, sharing violation, lock violation, ...).
// On Linux every failed system call is translated from errno into one of these
// numbers by a single table (OSErrorFromErrno), and kept as the calling
// thread's last error, exactly where the call failed. The wrappers of the
// operating-system layer never throw: they return a failure value and leave
// the last error for the caller, who turns it into an engine code with
// OSErrorToEngineError right after the failure.
//
// The engine codes of operating-system failures (11010 .. 11047) are defined
// here, in the lowest layer that produces them; the engine's error table uses
// these constants rather than numbers of its own.
//
// The last error is per thread; every function is safe from any thread.
#pragma once

#include <cstdint>

namespace korvex {

// Windows error numbers as the engine knows them.
namespace oserr {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kTooManyOpenFiles = 4;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kOutOfMemory = 14;
inline constexpr uint32_t kInvalidDrive = 15;
inline constexpr uint32_t kNotSameDevice = 17;
inline constexpr uint32_t kWriteProtect = 19;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kLockViolation = 33;
inline constexpr uint32_t kSharingBufferExceeded = 36;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kUnexpectedNetError = 59;
inline constexpr uint32_t kNetworkAccessDenied = 65;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kNotLocked = 158;
inline constexpr uint32_t kBusy = 170;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kFilenameTooLong = 206;
inline constexpr uint32_t kFileTooLarge = 223;
inline constexpr uint32_t kIoDevice = 1117;
inline constexpr uint32_t kCantResolveFilename = 1921;
}  // namespace oserr

// Engine error codes of operating-system failures.
inline constexpr uint16_t KORVEX_OSENOENT = 11010;
inline constexpr uint16_t KORVEX_OSEMFILE = 11012;
inline constexpr uint16_t KORVEX_OSEACCES = 11013;
inline constexpr uint16_t KORVEX_OSEBADF = 11014;
inline constexpr uint16_t KORVEX_OSENOMEM = 11016;
inline constexpr uint16_t KORVEX_OSENODEV = 11023;
inline constexpr uint16_t KORVEX_OSENOTSAM = 11025;
inline constexpr uint16_t KORVEX_OSUNKNOWN = 11047;

// The Windows error number that stands for an errno value (0 for 0). Every
// errno the layer can meet has a row in one table; the rest become kGenFailure.
uint32_t OSErrorFromErrno(int err);

// The calling thread's last operating-system error (a Windows error number).
uint32_t GetLastOSError();
void SetLastOSError(uint32_t code);
// Stores the translation of errno; call it right after the failing call.
void SetLastOSErrorFromErrno(int err);

// The engine code of a Windows error number, and of the thread's last error.
uint16_t OSErrorToEngineCode(uint32_t osError);
uint16_t OSErrorToEngineError();

}  // namespace korvex
