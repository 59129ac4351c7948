// Usage statistics: the program counts its own starts and regular ends.
//
// TotUIStats keeps a small XML file in the user's local application-data
// folder ("%sys.local.appdata%Ortelan/", that is $XDG_DATA_HOME/Ortelan/),
// named after the program with the extension ".xdt" ("Varnis4.xdt"):
//
//   <otUIStats>
//     <Stats Created="dd.mm.yyyy hh:nn:ss" RunCounter="n" Running="0|1"
//            CloseCounter="n" LastUpdate="dd.mm.yyyy hh:nn:ss"/>
//   </otUIStats>
//
// Construction records a start (RunCounter + 1, Running 1) and writes the
// file at once, so a run that never reaches its regular end leaves Running
// at 1; a start that finds Running 1 sets Crashed(). Destruction records the
// regular end (CloseCounter + 1, Running 0, LastUpdate). Nothing is ever
// sent anywhere.
//
// Every file error is swallowed: a missing or damaged file starts new
// counters (and is replaced by the next write), a file that cannot be
// written leaves the previous one. A root element of another name keeps its
// children and is renamed. The folder is not created here: when it does not
// exist, nothing is written. Writes replace the file atomically, so a crash
// while writing never leaves a torn file. Times come from the injectable
// clock in the short date and long time format of the format settings.
//
// One instance per run: the program creates it first thing in main() and
// destroys it last. Not copyable. Any one thread; it needs no QApplication.
#pragma once

#include <memory>
#include <string>

namespace varnis::service {

class TotUIStats {
 public:
  // Records a start in DefaultFilename().
  TotUIStats();
  // Records a start in the given file.
  explicit TotUIStats(std::string fileName);
  // Records the regular end.
  ~TotUIStats();
  TotUIStats(const TotUIStats&) = delete;
  TotUIStats& operator=(const TotUIStats&) = delete;

  // True when the file said at the start that the previous run was still
  // running.
  bool Crashed() const { return crashed_; }
  const std::string& Filename() const { return fileName_; }

  // The folder of the "stats" variable followed by the program's file name
  // and ".xdt".
  static std::string DefaultFilename();

 private:
  class Document;
  void RecordStart();
  void RecordEnd();
  void Write() const;

  std::string fileName_;
  bool crashed_ = false;
  std::unique_ptr<Document> doc_;
};

}  // namespace varnis::service
