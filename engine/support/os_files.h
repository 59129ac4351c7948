// Files, byte-range locks and folders of the engine's operating-system layer.
//
// The engine reaches the file system only through these functions. Each one
// does one small thing, returns a plain failure value (false, -1 or the
// invalid handle) and never throws; the reason stays as the calling thread's
// last error (os_errors.h), set right after the call that failed.
//
// Names. File names are engine texts in Windows-1252 and are handed to the
// file system as UTF-8. "\" is accepted as a separator beside "/". A name
// that starts with a drive letter ("C:") or a "\\server\share" prefix names
// nothing here and fails (kInvalidDrive / kPathNotFound). When a file that
// is looked up (opened, probed, deleted, renamed, re-created) does not exist
// under its exact name, a file in the same folder whose name differs only in
// ASCII letter case is used instead; new files get the name as given.
//
// Handles. A file handle is the file descriptor (never 0..2), opened with
// O_CLOEXEC; kInvalidFileHandle (-1) stands for none. The layer keeps a small
// table of its open handles; close them only with CloseFileHandle. A handle
// asked for read-only refuses writes even where the descriptor could write
// (it is opened read-write when the file allows it, so that it can carry
// exclusive locks, which Linux grants only on writable descriptors).
//
// Files this process may only read. Their handles (read-only ones; a
// read-write open of such a file fails with kAccessDenied) have a descriptor
// open for reading only, which the kernel lets carry shared locks only. An
// exclusive open of such a file is therefore refused with kSharingViolation
// and an exclusive lock through such a handle with kLockViolation, whether or
// not anyone else has the file open: neither is ever taken as a shared one.
// FileHandleCanOnlyRead tells such a handle apart, so that the engine takes
// its read-only path for the file (as for a read-only lock file or medium:
// nothing is written, and the locks that only protect writes are not taken).
//
// Share modes. Linux has none; they are emulated with the reserved share byte
// (platform/core/file_share.h). A shared open holds it for reading; an
// exclusive open, a create, a delete and a rename hold it for writing, so each
// of these fails with kSharingViolation while the file is open elsewhere (in
// this or another process) and then leaves the file as it was. A create opens
// without truncating, takes the byte, and only then truncates.
// Deleting a file that carries the read-only state (no write permission bit
// at all) is refused with kAccessDenied, as the read-only attribute does.
//
// Byte-range locks are open-file-description locks (F_OFD_SETLK) and never
// wait. A process-wide table of held ranges stands in front of them, so a
// range that overlaps one already held fails through the same handle, through
// another handle of this process and, by the kernel, from another process.
// Unlocking needs exactly a range this handle holds. Locks end with their
// handle, and with the process. A range must lie in 0 .. 2^63-2 and be at
// least one byte long (the share byte at 2^63-1 is never part of one).
//
// Attributes. The temporary and hidden flags of opens and creates have no
// counterpart on Linux and change nothing, except that a temporary file is
// created only as a new file (O_EXCL | O_NOFOLLOW): an existing name or a
// planted link fails with kAlreadyExists.
//
// Every function may be called from any thread. Positions belong to the
// descriptor: callers that seek and then transfer serialise themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

using OSFileHandle = int;
inline constexpr OSFileHandle kInvalidFileHandle = -1;

// Opens an existing ordinary file (folders and devices are refused with
// kAccessDenied). Read-write unless readOnly; shared unless exclusive.
OSFileHandle OpenFileHandle(std::string_view fileName, bool readOnly, bool exclusive,
                            bool temporary, bool hidden);
// Creates the file, or empties an existing one, for exclusive read-write use.
OSFileHandle CreateFileHandle(std::string_view fileName, bool temporary, bool hidden);
// Creates a file only when no file of the name exists (O_CREAT | O_EXCL |
// O_NOFOLLOW), for shared read-write use. It fails with kAlreadyExists when
// the name exists, also in another letter case. Of several processes that
// race to create one name, exactly one succeeds; the others find the file.
OSFileHandle CreateNewFileHandle(std::string_view fileName, bool hidden);
// Releases the handle's locks and closes it.
bool CloseFileHandle(OSFileHandle handle);
bool DeleteDiskFile(std::string_view fileName);
// Fails with kAlreadyExists when the new name exists (a change of letter case
// only is allowed). Across file systems the file is copied to the new name,
// flushed to disk (with the new folder) and then unlinked under the old one;
// a failure on the way removes the copy and leaves the old file in place.
bool RenameDiskFile(std::string_view oldName, std::string_view newName);

// A byte range of a lock: its first byte and its length. Every lock call of
// the engine takes one, written with the names ({.Offset = o, .Length = n}),
// so that no caller can swap the two 64-bit numbers.
struct TByteRange {
  int64_t Offset = 0;
  int64_t Length = 0;
  friend bool operator==(const TByteRange&, const TByteRange&) = default;
};

// A lock byte that readers share (LockKind::kShared) is compatible with other
// processes' shared locks on it; every other lock excludes all others.
enum class LockKind { kExclusive, kShared };
bool LockFileRegion(OSFileHandle handle, TByteRange range, LockKind kind = LockKind::kExclusive);
bool UnlockFileRegion(OSFileHandle handle, TByteRange range);
// Many one-byte locks in one call. LockFileBytes locks every byte of the
// range exclusively as a lock of its own (all or none), so that each byte is
// later given back alone by UnlockFileRegion or together with neighbours.
// UnlockFileBytes gives back the handle's locks that tile the range exactly:
// every byte of it held by the handle, no lock of the handle reaching out of
// it; else it fails with kNotLocked and nothing changes.
bool LockFileBytes(OSFileHandle handle, TByteRange range);
bool UnlockFileBytes(OSFileHandle handle, TByteRange range);

// True when this process may only read the handle's file, so that its
// descriptor is open for reading only: such a handle carries shared locks
// only and is never open exclusively. False for any other handle; false with
// kInvalidHandle as the last error for a handle this layer does not know.
bool FileHandleCanOnlyRead(OSFileHandle handle);

// Origin 0 begin, 1 current, 2 end. Returns the new position, -1 on failure.
int64_t SeekFileHandle(OSFileHandle handle, int origin, int64_t distance);
// Bytes transferred (fewer than asked only at the end of the file), or -1.
int32_t ReadFileHandle(OSFileHandle handle, void* buffer, int32_t count);
int32_t WriteFileHandle(OSFileHandle handle, const void* buffer, int32_t count);
// The same at a given offset from the start (not negative), in one call
// instead of a seek and a transfer; the handle's position stays where it was.
int32_t ReadFileHandleAt(OSFileHandle handle, int64_t offset, void* buffer, int32_t count);
int32_t WriteFileHandleAt(OSFileHandle handle, int64_t offset, const void* buffer, int32_t count);
// Ends the file at the current position.
bool TruncateFileHandle(OSFileHandle handle);
bool FlushFileHandle(OSFileHandle handle);

// 1 read-only (no write permission bit at all, or on a file system mounted
// read-only: nobody can write it), 0 writable, -1 no such file (the last
// error is then kFileNotFound). A file that only this user may not write is
// writable here; its handles can only read (see OpenFileHandle).
int8_t FileReadOnlyState(std::string_view fileName);
// Last change of an ordinary file as a DOS date (high 16 bits) and time (low
// 16 bits) in local time; -1 for a missing file, a folder, or a time outside
// the DOS range 1980..2107.
int32_t GetFileDosDateTime(std::string_view fileName);
// True for an existing ordinary file (not a folder), whatever its time.
bool FileExistsOnDisk(std::string_view fileName);
// Replaces the list with the names (without folder) of the ordinary files
// that match the mask ("folder/*.dat"; "*" and "?" match case-insensitively;
// "*.*" matches every name). Hidden files (names that start with ".") and
// names the engine's code page cannot hold are left out. Sorted by name.
// Without withExtension each name loses its extension.
void ListDiskFiles(std::vector<std::string>& list, std::string_view mask, bool withExtension);

// True for an existing folder.
bool DirectoryExistsOnDisk(std::string_view folderName);
// Creates the folder and every missing folder above it, each new one with
// `mode` (less the umask). True when the folder exists afterwards.
bool ForceDirectoriesOnDisk(std::string_view folderName, uint32_t mode);

// Reads a whole ordinary file into `bytes`. A file larger than `maxSize`
// bytes is refused (kAccessDenied) before anything is allocated for it.
bool ReadWholeDiskFile(std::string_view fileName, size_t maxSize, std::vector<uint8_t>& bytes);
// Replaces the file's contents atomically (platform/core/atomic_file.h): a
// reader sees the old or the new file, never a torn one. A new file gets
// `newFileMode` less the umask; an existing one keeps its mode.
bool ReplaceDiskFileAtomically(std::string_view fileName, const void* data, size_t size,
                               uint32_t newFileMode);

// Makes the file empty with the permission bits `mode` exactly (the umask
// plays no part), creating it when missing; a link under the name is
// refused. In one step: a death half-way leaves no file of another name.
bool CreateEmptyDiskFile(std::string_view fileName, uint32_t mode);

// Gives the second file the permission bits of the first (a file that
// replaces another keeps who may use it).
bool CopyDiskFileMode(std::string_view fromFile, std::string_view toFile);

// The current folder, and the private temporary folder with a trailing "/".
// Texts longer than 255 characters are cut to 255; a folder whose name the
// engine's code page cannot hold gives the empty text.
std::string GetCurrentDirText();
std::string GetTempDirText();

// The path separator that is written ("/"), the one also accepted ("\"), the
// drive separator and the extension separator.
std::string PathDelimiterText();
std::string AltPathDelimiterText();
std::string DriveDelimiterText();
std::string ExtensionDelimiterText();

}  // namespace korvex
