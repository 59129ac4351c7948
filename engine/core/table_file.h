// TTableFile: what the buffered files of a table (data and BLOB file, and
// any other file that opens with the common 512-byte header) share: the
// header image and its in-memory changed flag, the owning table and the
// engine, errors that name the table, the unit count and the free chain of
// the common header, the header's reads and writes (deciphered and
// enciphered when asked), the open checks, taking a unit from the free
// chain and cutting an incomplete last unit off the file.
//
// Unit numbers read from the file are checked before use: a free head or
// link that names no unit of the file raises the file's corruption error.
//
// Ownership and threads: as for the cache (buffered_file.h).
#pragma once

#include "engine/core/buffered_file.h"
#include "engine/core/table_file_header.h"
#include "engine/core/table_file_owner.h"

#include <cstdint>
#include <functional>
#include <string>

namespace korvex {

class TDataEngine;

class TTableFile : public TBufferedFile {
 public:
  // `changedFlagOffset`: the header byte that holds the header-changed flag.
  TTableFile(TFileRegistry& files, TableFileOwner& table, TDataEngine& engine,
             size_t changedFlagOffset);

  // The table name (named in error contexts).
  std::string GetFileName() const override;
  // Next unit number - 1 (0 for a number below 1).
  uint32_t UnitCount() override;
  uint32_t ChangeCount() override { return header_.ChangeCounter(); }
  // Change counter + 1, header changed, table changed.
  void MarkHeaderChanged() override;
  // Re-reads the header; true when the change counter moved.
  bool HeaderChanged() override;
  // Repair without a log (the findings are discarded).
  void Repair() override { Repair(TRepairLog{}, false); }
  // Walks every check of the file's header and definitions and reports each
  // defect through `log`; unless verifyOnly, corrects what it can in memory
  // (the next header write stores it). True when nothing was found.
  virtual bool Repair(const TRepairLog& log, bool verifyOnly) = 0;

  // The free chain's head when not 0, else the next unit number.
  int32_t NextFreeUnit() const;
  void SetFirstFreeUnit(int32_t unit);
  int32_t NextUnitNumber() const { return header_.NextUnit(); }
  TTableFileHeader::Image CopyHeader() const { return header_.Bytes(); }
  // A remote table's header as the server described it (no file is open).
  void LoadRemoteHeader(const TTableFileHeader::Image& image) { header_.Bytes() = image; }
  bool HeaderDirty() const { return header_.GetU8(changedFlagOffset_) != 0; }

  TableFileOwner& Owner() const { return owner_; }
  TDataEngine& EngineRef() const { return engine_; }

  // Raises `code` naming the table and the database.
  [[noreturn]] void RaiseTableError(uint16_t code) const;

  // When the file ends in an incomplete unit: calls reportDefect and, when
  // that asks for the correction, cuts the incomplete unit off (flushing
  // when the session forces it). Returns the number of whole units in the
  // file as it is afterwards (0 while the unit size is 0).
  int64_t CheckUnitAlignment(const std::function<bool()>& reportDefect);

 protected:
  void SetHeaderDirty() { header_.SetU8(changedFlagOffset_, 1); }
  // Reads the 512 bytes at 0, deciphered when `encrypted`; clears the flag.
  void ReadHeaderImage(bool encrypted);
  // Change counter + 1; writes the 512 bytes (an enciphered copy when
  // `encrypted`); marks the table changed; clears the flag.
  void WriteHeaderImage(bool encrypted);
  // Version and signature (CheckTableFileHeader).
  void CheckHeaderOnOpen() const;
  // 9479 when one more unit would make more than maxCount units or a file
  // above the engine's maximum size.
  void CheckAppendLimit(int64_t maxCount);
  // The unit for new content: the free chain's head (the chain moves on to
  // the link that linkOf reads from it) or a new unit at the end. Comes back
  // cleared, dirty and pinned. False when the cache found the table changed.
  bool TakeFreeUnit(BufferRequester* cursor, int32_t& number, TBuffer*& unit,
                    const std::function<int32_t(const TBuffer&)>& linkOf);
  TTableFileHeader header_;

 private:
  TableFileOwner& owner_;
  TDataEngine& engine_;
  size_t changedFlagOffset_;
};

}  // namespace korvex
