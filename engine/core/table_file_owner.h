// What the data and BLOB files of a table need from the shared open table
// beyond the cache's needs: the table password (its check and its cipher),
// the table's changed flag, and the table's encryption flag for the files
// whose header does not carry it.
//
// Table encryption is as weak as the file format makes it, and the format is
// kept for the data pools already delivered: one Blowfish key (the MD5
// digest of the password), a zero initial vector, CBC restarted for every
// unit, so equal records encrypt equally, and a trailing part of a unit
// shorter than 8 bytes stays plain. The data header stays plain (the
// description, counts and structure are readable). The password check value
// in the header is the password's digest enciphered with the same key, which
// lets anyone who has the file test guessed passwords offline. It protects
// against casual reading only.
//
// A table password is a secret: no code here or in the table files puts it
// into a message, an error context or a log line, and TTablePassword keeps
// the text only for the session's password list.
//
// Threads: the owner serialises the use of its cipher (one thread at a time
// per table, as for the cache).
#pragma once

#include "engine/core/buffered_file.h"
#include "engine/core/engine_hooks.h"
#include "engine/support/md5.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace korvex {

class TDataEngine;

class TableFileOwner : public BufferedFileOwner {
 public:
  // Makes the table's password the first password known to the session
  // whose check value equals `checkValue` (asking the session's password
  // event while it offers more); raises 10498 naming the table when none
  // fits.
  virtual void CheckPassword(const TMD5Digest& checkValue) = 0;
  // In place with the cipher of the table's password: the whole 8-byte
  // blocks, chain restarted for every buffer.
  virtual void EncryptBuffer(void* buffer, size_t length) = 0;
  virtual void DecryptBuffer(void* buffer, size_t length) = 0;
  // The data file header's encrypted flag.
  virtual bool IsEncrypted() const = 0;
  // Set by every header write and header mark; read by the table's flush.
  virtual void MarkChanged() = 0;
};

// A table password: its digest and the cipher keyed with it. Not copyable;
// the text never leaves the object except through Text() for the session's
// own password list.
class TTablePassword {
 public:
  TTablePassword(TDataEngine& engine, std::string_view text);
  TTablePassword(const TTablePassword&) = delete;
  TTablePassword& operator=(const TTablePassword&) = delete;

  const std::string& Text() const { return text_; }
  const TMD5Digest& Digest() const { return digest_; }
  // The header's check value: the digest enciphered with this cipher.
  TMD5Digest CheckValue();
  void Encrypt(void* buffer, size_t length);
  void Decrypt(void* buffer, size_t length);

 private:
  TDataEngine& engine_;
  std::string text_;
  TMD5Digest digest_;
  TCipherContext cipher_;
};

}  // namespace korvex
