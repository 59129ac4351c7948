// The settings object of the catalogue application and its two files.
//
// TOT_Einstellungen holds every setting of the program. Its folders live in
// an owned path table (base::TOTDirs) whose persistent variables are stored
// in the shared SET file ("Varnis4.set"); every other option is stored per
// user in the local settings file "Varnis4.INI" (sections SYSTEM and
// OPTIONEN) in the folder of the path variable "LocalSetting". LoadSettings
// and SaveSettings move the values between the object and the files; the
// options dialog, the main window and the version check change the fields
// directly and call SaveSettings.
//
// The program's one settings object is Einstellungen(): created on first use
// and alive until the process ends. Code that needs a settings object of its
// own (the tests) creates a TOT_Einstellungen and uses the overloads that
// take it.
//
// Files: both are replaced atomically (temporary file, flush, rename), so a
// failed write leaves the old file whole; the values then stay in memory and
// the user is warned ("Die globale SET-Datei: ... konnte nicht geschrieben
// werden!", "Die lokale INI-Datei: ..."). Ini keys are found without regard
// to case. The file names follow the program's fixed identity ("Varnis4"),
// whatever argv[0] says.
//
// User-interface thread only.
#pragma once

#include "base/folder_templates.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace varnis::app {

class TOT_Einstellungen {
 public:
  TOT_Einstellungen();  // creates the owned path table
  ~TOT_Einstellungen();
  TOT_Einstellungen(const TOT_Einstellungen&) = delete;
  TOT_Einstellungen& operator=(const TOT_Einstellungen&) = delete;

  // The expanded path-table variables "DBDataPath" and "SysDataPath", each
  // with a trailing "/" (empty when the folder names nothing here).
  std::string GetDBDataPath() const;
  std::string GetSysDataPath() const;

  const std::string& GetHBGInfoPath() const { return HBGInfoPath; }
  void SetHBGInfoPath(std::string path) { HBGInfoPath = std::move(path); }

  // The fields, in their established order. Before the INI file is read the
  // option fields hold the defaults a missing INI file gives; SkinName starts
  // empty (the start-up sets "Blue", which the INI file may replace).
  std::string WinDir;    // expanded "%WIN%" plus "/" (set by the start-up)
  std::string ApplPath;  // "%APPL%/", not expanded (set by the start-up)
  std::string SetFile;   // full name of the SET file that LoadSettings found
  std::unique_ptr<base::TOTDirs> Dirs;  // owned path table of folder variables
  std::string HBGInfo = "2007";  // SYSTEM/HBGINFO, carried through unchanged
  std::string HBGInfoPath;       // OPTIONEN/HBGINFOPATH: the insurers' CD folder
  std::string TempDir;           // expanded "%TEMP%" plus "/" (set by the start-up)
  int Top = 0;                   // SYSTEM/TOP
  int Left = 0;                  // SYSTEM/LEFT
  int Width = 920;               // SYSTEM/WIDTH
  int Height = 710;              // SYSTEM/HEIGHT
  int SplitterPos = 300;         // SYSTEM/SPLITTERPOS: width of the tree panel
  std::string ComputerName;      // this computer's name (set by the main window)
  int DBRefRate = 60;            // SYSTEM/DBREFRATE: change-stamp check, seconds
  bool BestCheck = true;         // SYSTEM/BESTCHECK: select all provisions
  bool RegelwCheck = true;       // SYSTEM/REGELWCHECK: select all rules
  int UpdateCheck = 0;           // OPTIONEN/UPDATECHECK: version-check interval state
  bool TransferBeep = true;      // OPTIONEN/TRANSFERBEEP
  int SymbolHeight = 50;         // OPTIONEN/SYMBOLHEIGHT, mm
  int SymbolWidth = 0;           // OPTIONEN/SYMBOLWIDTH, mm; 0 automatic
  int SendToKDX = 42;            // OPTIONEN/SENDTOKDX: 42 with trade, 43 without
  std::string SkinName;          // SYSTEM/SkinName
};

// The program's settings object.
TOT_Einstellungen& Einstellungen();

// Where LoadSettings and SaveSettings look and how they tell the user about
// a file that cannot be written. The defaults are the program's own.
struct SettingsFileAccess {
  // Folder searched first for the SET file; empty: the program's folder
  // ("%APPL%").
  std::string programFolder;
  // Shows a warning; empty: a warning box with an OK button (ShowNotice,
  // notices.h).
  std::function<void(const std::string& message)> warn;
};

// What is "SET", "INI" or "ALL" (both, the SET part first), ignoring case.
// SetFileName receives the SET file found (also stored in SetFile); it is
// left alone when only the INI part runs.
//
// SET part: sets "GlobalData" (persistent), "GlobalSetting" and
// "LocalSetting"; takes the SET file next to the program, else in the
// "GlobalSetting" folder, else in the "LocalSetting" folder; loads its
// variables; then sets "DBDataPath", "SYSDataPath" and "GraphicPath" (so a
// SET file cannot change them) and creates the "LocalSetting" folder. A SET
// file that does not exist yet is written, also when a step failed (the
// failure is then raised after it). INI part: reads every option; a missing
// key takes its default, a missing or unreadable file is read as empty.
void LoadSettings(std::string_view What, std::string& SetFileName);
void LoadSettings(TOT_Einstellungen& settings, std::string_view What, std::string& SetFileName,
                  const SettingsFileAccess& access = {});

// What is "SET", "INI" or "ALL". The SET part writes the persistent
// variables to SetFile while SaveSETAllowed; the INI part writes the options
// to Varnis4.INI while SaveINIAllowed (UPDATECHECK only when above 0, so a
// stored interval survives a 0). A file that cannot be written gives the
// warning; nothing is raised.
void SaveSettings(std::string_view What);
void SaveSettings(TOT_Einstellungen& settings, std::string_view What,
                  const SettingsFileAccess& access = {});

// The full name of the local settings file of these settings: the
// "LocalSetting" folder and "Varnis4.INI"; empty when that folder names
// nothing here.
std::string LocalIniFileName(const TOT_Einstellungen& settings);

}  // namespace varnis::app
