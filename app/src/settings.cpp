/*
 * Loads and saves the program's settings in two parts: the SET file, which holds the path table's
 * variables, and the local INI file, which holds the remaining options. A word passed by the
 * caller chooses one part or both. The SET part has to be loaded first, because the INI file's
 * folder and one of its fallback values come from the path table. Loading also records the SET
 * file's name in the settings object, and a later save writes to that name. Write failures end in
 * the debug log and a warning.
 */
#include "app/settings.h"

#include "app/globals.h"
#include "app/notices.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "base/paths.h"
#include "platform/core/ini_file.h"
#include "platform/core/program.h"

#include <optional>
#include <stdexcept>

namespace varnis::app {

namespace {

constexpr std::string_view kSystem = "SYSTEM";
constexpr std::string_view kOptionen = "OPTIONEN";

constexpr std::string_view kSharedFolder = "%sys.common.documents%Ortelan\\Varnis4";
constexpr std::string_view kLocalFolder = "%sys.local.appdata%Ortelan\\Varnis4";

// Folds only the ASCII letters a to z, so the result does not depend on the locale: "set" equals
// "SET", while other characters must match exactly.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

struct Parts {
  bool set = false;
  bool ini = false;
};

// An unknown word selects neither part, so a load or save called with it does nothing and reports
// nothing.
Parts PartsOf(std::string_view what) {
  if (SameWord(what, "ALL")) return {true, true};
  if (SameWord(what, "SET")) return {true, false};
  if (SameWord(what, "INI")) return {false, true};
  return {};
}

void Warn(const SettingsFileAccess& access, const std::string& message) {
  if (access.warn) access.warn(message);
  else ShowNotice(NoticeKind::kWarning, message);
}

std::string NotWrittenText(std::string_view which, const std::string& fileName) {
  return std::string(which) + "\r\n\r\n" + fileName + "\r\n\r\nkonnte nicht geschrieben werden!";
}

// The SET file: the path table's persistent variables, or the warning.
void WriteSetFile(const TOT_Einstellungen& settings, const std::string& fileName,
                  const SettingsFileAccess& access) {
  try {
    // An empty name is thrown into the handler below, so it gives the same log entry and warning
    // as a failed write.
    if (fileName.empty()) throw base::EFileError("no SET file name");
    settings.Dirs->SaveToFile(fileName);
  } catch (const std::exception& e) {
    base::DebugLog(std::string("SET file not written: ") + e.what());
    Warn(access, NotWrittenText("Die globale SET-Datei:", fileName));
  }
}

// The SET file's name in a folder template of the path table, or nothing when
// the folder names nothing here.
std::optional<std::string> SetFileIn(const TOT_Einstellungen& settings, std::string_view folderVar) {
  const std::string folder = settings.Dirs->ExpandPath(folderVar);
  if (folder.empty()) return std::nullopt;
  return base::ExpandPathVariables(folder, "%APPLSET%");
}

// Searches beside the program, then in the shared folder, then in the local one. The first two
// count only if the file exists. The local name is returned unchecked, so a first run gets a name
// to create; the result is empty when there is no local folder.
std::string FindSetFile(const TOT_Einstellungen& settings, const SettingsFileAccess& access) {
  const std::string programFolder = access.programFolder.empty() ? "%APPL%" : access.programFolder;
  const std::string beside = base::ExpandPathVariables(programFolder, "%APPLSET%");
  if (!beside.empty() && base::FileExistsChecked(beside)) return beside;
  const auto shared = SetFileIn(settings, "%GlobalSetting%");
  if (shared && base::FileExistsChecked(*shared)) return *shared;
  return SetFileIn(settings, "%LocalSetting%").value_or(std::string());
}

void LoadSetPart(TOT_Einstellungen& settings, std::string& setFileName,
                 const SettingsFileAccess& access) {
  base::TOTDirs& dirs = *settings.Dirs;
  std::string fileName;
  std::exception_ptr failure;
  try {
    // These defaults must be set before FindSetFile, which expands GlobalSetting and LocalSetting.
    // The file is loaded after them, so its values can replace them.
    dirs.SetVar("GlobalData", kSharedFolder, true);
    dirs.SetVar("GlobalSetting", kSharedFolder, false);
    dirs.SetVar("LocalSetting", kLocalFolder, false);
    fileName = FindSetFile(settings, access);
    if (!fileName.empty()) dirs.LoadFromFile(fileName);
  } catch (...) {
    // The error is held back so that the derived folders and the file name are still set; it is
    // rethrown at the end.
    failure = std::current_exception();
  }
  // The derived folders always follow "GlobalData", whatever the file held.
  dirs.SetVar("DBDataPath", "%GlobalData%\\Data", false);
  dirs.SetVar("SYSDataPath", "%GlobalData%\\SysData", false);
  dirs.SetVar("GraphicPath", "Grafiken", false);
  try {
    // Must precede the first-run write below, whose file may lie in this folder.
    dirs.ForceDir("%LocalSetting%");
  } catch (...) {
    // The earlier error wins, since it is the likelier cause of this one.
    if (!failure) failure = std::current_exception();
  }
  settings.SetFile = fileName;
  setFileName = fileName;
  // A first run creates the SET file.
  if (fileName.empty() || !base::FileExistsChecked(fileName)) WriteSetFile(settings, fileName, access);
  // When both parts were asked for, an error thrown here leaves LoadSettings before the INI part
  // is read.
  if (failure) std::rethrow_exception(failure);
}

void LoadIniPart(TOT_Einstellungen& s) {
  const std::string fileName = LocalIniFileName(s);
  std::optional<platform::IniFile> file;
  try {
    if (!fileName.empty()) file.emplace(fileName);
  } catch (const platform::IniFileError& e) {
    base::DebugLog(std::string("Local settings file read as empty: ") + e.what());
  }
  // A missing or unreadable file is read as an empty one.
  if (!file) file.emplace(std::string());
  const platform::IniFile& ini = *file;

  s.HBGInfo = ini.ReadString(kSystem, "HBGINFO", "2007");
  // In seconds: the main window multiplies it by 1000 for its timer, so the default 60 gives 60000
  // ms.
  s.DBRefRate = ini.ReadInteger(kSystem, "DBREFRATE", 60);
  s.BestCheck = ini.ReadBool(kSystem, "BESTCHECK", true);
  s.RegelwCheck = ini.ReadBool(kSystem, "REGELWCHECK", true);
  s.Top = ini.ReadInteger(kSystem, "TOP", 0);
  s.Left = ini.ReadInteger(kSystem, "LEFT", 0);
  s.Width = ini.ReadInteger(kSystem, "WIDTH", 920);
  s.Height = ini.ReadInteger(kSystem, "HEIGHT", 710);
  s.SplitterPos = ini.ReadInteger(kSystem, "SPLITTERPOS", 300);
  // The default 0 is the one value SaveIniPart does not write, so an absent key stays absent until
  // an interval is chosen.
  s.UpdateCheck = ini.ReadInteger(kOptionen, "UPDATECHECK", 0);
  s.TransferBeep = ini.ReadBool(kOptionen, "TRANSFERBEEP", true);
  s.SymbolHeight = ini.ReadInteger(kOptionen, "SYMBOLHEIGHT", 50);
  s.SymbolWidth = ini.ReadInteger(kOptionen, "SYMBOLWIDTH", 0);
  s.HBGInfoPath = ini.ReadString(kOptionen, "HBGINFOPATH", "");
  // An empty path falls back to the path table. The next INI save stores the expanded result,
  // which from then on takes precedence over the variable.
  if (s.HBGInfoPath.empty() && !s.Dirs->GetVar("BGInfoPath").empty())
    s.HBGInfoPath = s.Dirs->ExpandPath("%BGInfoPath%");
  s.SendToKDX = ini.ReadInteger(kOptionen, "SENDTOKDX", 42);
  // The current value is the default, so the skin RunVarnis sets before loading survives a missing
  // key.
  s.SkinName = ini.ReadString(kSystem, "SkinName", s.SkinName);
}

void SaveIniPart(const TOT_Einstellungen& s, const SettingsFileAccess& access) {
  const std::string fileName = LocalIniFileName(s);
  try {
    if (fileName.empty()) throw platform::IniFileError("no local settings folder");
    platform::IniFile ini(fileName);
    ini.WriteString(kSystem, "HBGINFO", s.HBGInfo);
    ini.WriteInteger(kSystem, "DBREFRATE", s.DBRefRate);
    ini.WriteBool(kSystem, "BESTCHECK", s.BestCheck);
    ini.WriteBool(kSystem, "REGELWCHECK", s.RegelwCheck);
    ini.WriteInteger(kSystem, "TOP", s.Top);
    ini.WriteInteger(kSystem, "LEFT", s.Left);
    ini.WriteInteger(kSystem, "WIDTH", s.Width);
    ini.WriteInteger(kSystem, "HEIGHT", s.Height);
    ini.WriteInteger(kSystem, "SPLITTERPOS", s.SplitterPos);
    // 0 means "not decided yet"; a stored interval must survive it.
    if (s.UpdateCheck > 0) ini.WriteInteger(kOptionen, "UPDATECHECK", s.UpdateCheck);
    ini.WriteBool(kOptionen, "TRANSFERBEEP", s.TransferBeep);
    ini.WriteInteger(kOptionen, "SYMBOLHEIGHT", s.SymbolHeight);
    ini.WriteInteger(kOptionen, "SYMBOLWIDTH", s.SymbolWidth);
    ini.WriteInteger(kOptionen, "SENDTOKDX", s.SendToKDX);
    ini.WriteString(kOptionen, "HBGINFOPATH", s.HBGInfoPath);
    ini.WriteString(kSystem, "SkinName", s.SkinName);
    ini.UpdateFile();
  } catch (const std::exception& e) {
    base::DebugLog(std::string("Local settings file not written: ") + e.what());
    Warn(access, NotWrittenText("Die lokale INI-Datei:", fileName));
  }
}

}  // namespace

// The path table is created with the object, which is why the functions here use Dirs without a
// null check.
TOT_Einstellungen::TOT_Einstellungen() : Dirs(std::make_unique<base::TOTDirs>()) {}

TOT_Einstellungen::~TOT_Einstellungen() = default;

std::string TOT_Einstellungen::GetDBDataPath() const { return Dirs->ExpandPath("%DBDataPath%"); }

std::string TOT_Einstellungen::GetSysDataPath() const { return Dirs->ExpandPath("%SysDataPath%"); }

// Built on the first call and shared by the LoadSettings and SaveSettings overloads that take no
// settings object.
TOT_Einstellungen& Einstellungen() {
  static TOT_Einstellungen settings;
  return settings;
}

// The name is appended without a separator, so the expanded folder must end in one. Without a
// folder the result is empty: loading then uses the defaults, and saving ends in the warning.
std::string LocalIniFileName(const TOT_Einstellungen& settings) {
  const std::string folder = settings.Dirs->ExpandPath("%LocalSetting%");
  if (folder.empty()) return {};
  return folder + platform::ProgramBaseName() + ".INI";
}

void LoadSettings(std::string_view What, std::string& SetFileName) {
  LoadSettings(Einstellungen(), What, SetFileName);
}

// SetFileName is assigned only when the SET part is selected; otherwise the caller's value stays
// as it was.
void LoadSettings(TOT_Einstellungen& settings, std::string_view What, std::string& SetFileName,
                  const SettingsFileAccess& access) {
  const Parts parts = PartsOf(What);
  if (parts.set) LoadSetPart(settings, SetFileName, access);
  if (parts.ini) LoadIniPart(settings);
}

void SaveSettings(std::string_view What) { SaveSettings(Einstellungen(), What); }

// Each part is also gated by its own global flag; a part that is switched off is skipped without a
// warning.
void SaveSettings(TOT_Einstellungen& settings, std::string_view What,
                  const SettingsFileAccess& access) {
  const Parts parts = PartsOf(What);
  if (parts.set && SaveSETAllowed) WriteSetFile(settings, settings.SetFile, access);
  if (parts.ini && SaveINIAllowed) SaveIniPart(settings, access);
}

}  // namespace varnis::app
