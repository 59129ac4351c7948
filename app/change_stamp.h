// The multi-user change stamp: how workstations that share one data folder
// learn that another one changed catalogue data.
//
// Every workstation holds the catalogues in memory caches, so a change made
// elsewhere is not seen until a reload. After each change of catalogue data
// the program writes the stamp file "Varnis4.STS" into the shared
// system-data folder: one line, the writing computer's name, "|", the time
// of the change, CR LF. Each workstation checks the stamp every DBRefRate
// seconds; a stamp of another computer that is newer than the last load, or
// any foreign stamp after a change of its own, asks for a reload (the status
// bar blinks). The stamp is a hint only: it locks nothing, and the last
// writer wins.
//
// Time form: written as ISO 8601 in UTC with milliseconds
// ("2026-12-18T12:40:05.123Z"), so that workstations with other locales or
// time zones read each other's stamps. Read: ISO 8601 first (with "Z", an
// offset, or none for local time), then the German form "dd.mm.yyyy
// hh:nn:ss" in local time that older stamps carry. A stamp whose time
// cannot be read counts as a change: reloading once too often is harmless,
// a missed change is not.
//
// The stamp is replaced atomically (temporary file and rename), so a reader
// never sees half a line.
//
// TChangeStamp keeps the state of one workstation (last load time, own
// name) and sets the program-wide LocalChange (globals.h). It reads "now"
// from the injectable clock. User-interface thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace varnis::app {

using TStampTime = std::chrono::system_clock::time_point;

// The stamp file of a system-data folder (with or without a trailing "/").
std::string ChangeStampFileName(std::string_view sysDataPath);

// "yyyy-mm-ddThh:nn:ss.zzzZ" in UTC.
std::string FormatStampTime(TStampTime time);
// ISO 8601 first, then "dd.mm.yyyy hh:nn[:ss]" (local time); nullopt when
// the text is neither.
std::optional<TStampTime> ParseStampTime(std::string_view text);

// The stamp line: writer, "|", FormatStampTime, CR LF.
std::string ChangeStampLine(std::string_view computerName, TStampTime time);

class TChangeStamp {
 public:
  enum class TCheck {
    kNothing,    // no stamp, an own stamp, or an old foreign one
    kChanged,    // another workstation changed data: reload
    kReadError,  // the stamp exists but cannot be read
  };

  // fileName: ChangeStampFileName of the system-data folder; computerName:
  // this workstation's name. LastLoadTime starts at now.
  TChangeStamp(std::string fileName, std::string computerName);

  // LocalChange := true, LastLoadTime := now, and the stamp is written.
  // False when it could not be written (the caller tells the user; the
  // change itself is saved already).
  bool Write();
  // One check of the stamp; kChanged also sets LocalChange.
  TCheck Check();
  // After a reload: LastLoadTime := now, the kept name := computerName,
  // LocalChange := false.
  void Reloaded(std::string computerName);

  const std::string& FileName() const { return fileName_; }
  TStampTime LastLoadTime() const { return lastLoad_; }

 private:
  std::string fileName_;
  std::string computerName_;
  TStampTime lastLoad_;
};

}  // namespace varnis::app
