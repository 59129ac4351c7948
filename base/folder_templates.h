// Folder templates: folders written with variables, and the variables.
//
// A template is a text with variables in percent signs:
//   "%sys.temp%"            a system folder or value (table in the .cpp)
//   "%app.version%"         a value of the running program ("app.name" too)
//   "%callback.<name>%"     answered by the OnCallBack handler for <name>
//   "%datapath%"            a user variable the program set
// User variables may refer to other variables; expansion repeats until no
// percent sign is left, so "%sys.local.appdata%Ortelan/Varnis4" and
// "%sys.temp%\Ortelan\ELF" both give a folder with a trailing "/" and no
// doubled separator. System folders map to the XDG folders of the platform
// layer; a Windows folder that has no counterpart here has the empty value.
//
// Rules that must stay true:
// - A variable whose value is empty (a system folder that does not exist
//   here, a callback without a handler or whose handler raised or gave
//   nothing, an unknown user variable) makes the whole expansion the empty
//   text. Its place must never become "/" and turn the rest of the template
//   into a folder below the root; every probe answers the empty text as
//   unavailable.
// - Expansion ends: more than 1000 passes, a text longer than
//   kMaxExpandedLength or a "%" without its partner raise EConversionError
//   "Dyna-Stack Error!". A variable that refers to itself, directly or through
//   others, or a chain that doubles its length each pass, gives that error
//   quickly.
// - Names are stored in lower case (ASCII) and compared without regard to
//   ASCII case; a name holding "%" is refused by TOTDirs::SetVar with
//   EConversionError "Error: Invalid variable name!".
//
// The persistent-variable file holds one line per persistent variable, in the
// order the variables were first set: the name, " #@# " and the raw value,
// each line ended by CR LF. It is written in Windows-1252 (a variable the
// code page cannot hold, or one holding a line break, is refused with
// EConversionError before the file is touched) and replaced atomically. It is
// read as UTF-8 when it is valid UTF-8, else as Windows-1252; a line without
// " #@# " is skipped.
//
// Ownership: TOTDirs owns its TOTDynaStack, which owns the user variables and
// the directory objects made by NewDirectory. No locking: one TOTDirs is used
// by one thread (the user-interface thread in the program).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnis::base {

class TOTDirs;
class TOTDynaStack;

// Upper bound for the length of a text during expansion.
inline constexpr size_t kMaxExpandedLength = 32768;

// One user variable.
struct TVarStack_Item {
  bool Persistent = false;
  std::string Name;   // lower case
  std::string Value;  // raw value as set, not expanded
};

// The user variables in the order they were first set. Linear search.
class TVarStack {
 public:
  // An existing name (any case) gets the new value and flag; a new name is
  // appended in lower case. No check of the name here.
  void SetVar(std::string_view name, std::string_view value, bool persistent);
  // The raw value; empty when there is no such variable.
  std::string GetVar(std::string_view name) const;
  bool VarExists(std::string_view name) const;

  const std::vector<TVarStack_Item>& Items() const { return items_; }

 private:
  std::optional<size_t> IndexOf(std::string_view name) const;

  std::vector<TVarStack_Item> items_;
};

// One folder template and the expander that resolves it.
class TOTDirectory {
 public:
  TOTDirectory(std::string templateText, TOTDynaStack* dynaStack)
      : template_(std::move(templateText)), dynaStack_(dynaStack) {}
  TOTDirectory(const TOTDirectory&) = delete;
  TOTDirectory& operator=(const TOTDirectory&) = delete;

  const std::string& Template() const { return template_; }
  TOTDynaStack* DynaStack() const { return dynaStack_; }

  // The expanded template (see TOTDynaStack::Expand).
  std::string GetPath() const;
  // ot_PathAvailable of GetPath().
  bool Available() const;
  // Creates the expanded folder level by level; false at the first level that
  // is neither a folder nor can be made, and for a folder that names nothing
  // here (empty, relative, drive letter, network share).
  bool ForceDirectory() const;

 private:
  std::string template_;
  TOTDynaStack* dynaStack_;  // not owned
};

// The expander: user variables plus the rules of the system variables.
class TOTDynaStack {
 public:
  explicit TOTDynaStack(TOTDirs* dirs) : dirs_(dirs) {}
  TOTDynaStack(const TOTDynaStack&) = delete;
  TOTDynaStack& operator=(const TOTDynaStack&) = delete;

  // The expanded folder with a trailing "/", or the empty text.
  // Throws EConversionError "Dyna-Stack Error!" (see the rules above).
  std::string Expand(std::string_view templateText) const;

  void SetVar(std::string_view name, std::string_view value, bool persistent) {
    vars_.SetVar(name, value, persistent);
  }
  std::string GetVar(std::string_view name) const { return vars_.GetVar(name); }
  bool VarExists(std::string_view name) const { return vars_.VarExists(name); }

  const TVarStack& Vars() const { return vars_; }

  // Directory objects: owned here, valid until FreeDirectory or until the
  // expander dies.
  TOTDirectory* NewDirectory(std::string_view templateText);
  void FreeDirectory(TOTDirectory* directory);
  size_t DirectoryCount() const { return directories_.size(); }

  // When not empty, the value of "sys.exepath".
  std::string PatchSysEXEPath;

 private:
  std::string VariableValue(const std::string& token) const;

  TVarStack vars_;
  std::vector<std::unique_ptr<TOTDirectory>> directories_;
  TOTDirs* dirs_;  // the owning component; gives the callback handler
};

// The folder-template component.
class TOTDirs {
 public:
  // Answers "%callback.<name>%" with the value for <name>.
  using TOTDirsCallBackEvent = std::function<std::string(const std::string& aVarName)>;

  TOTDirs();
  ~TOTDirs();
  TOTDirs(const TOTDirs&) = delete;
  TOTDirs& operator=(const TOTDirs&) = delete;

  TOTDirsCallBackEvent OnCallBack;

  const std::string& PatchSysEXEPath() const { return dynaStack_->PatchSysEXEPath; }
  void SetPatchSysEXEPath(std::string path) { dynaStack_->PatchSysEXEPath = std::move(path); }

  TOTDynaStack& DynaStack() { return *dynaStack_; }

  // A directory object for the template, owned by this component; give it
  // back with FreeDirectory (or leave it to the component's destructor).
  TOTDirectory* NewDirectory(std::string_view templateText) { return dynaStack_->NewDirectory(templateText); }
  void FreeDirectory(TOTDirectory* directory) { dynaStack_->FreeDirectory(directory); }

  // The expanded folder with a trailing "/", or the empty text.
  std::string ExpandPath(std::string_view templateText) const { return dynaStack_->Expand(templateText); }

  // Sets a user variable; a name holding "%" raises EConversionError
  // "Error: Invalid variable name!".
  void SetVar(std::string_view name, std::string_view value, bool persistent);
  std::string GetVar(std::string_view name) const { return dynaStack_->GetVar(name); }

  // The persistent variables as the text of the variable file (UTF-8).
  std::string GetPersistentVars() const;
  // Sets the variables of such a text as persistent. Text after the last
  // CR LF is ignored; a line without " #@# " is skipped.
  void SetPersistentVars(std::string_view text);

  // Replaces the file with the persistent variables. Throws EConversionError
  // for a variable the file cannot hold, EFileError when the file cannot be
  // written; the old file is then unchanged.
  void SaveToFile(const std::string& fileName) const;
  // Reads the file (its last line also without CR LF) and sets its variables
  // as persistent. False when FileExistsChecked does not find the file;
  // EFileError when it exists but cannot be read.
  bool LoadFromFile(const std::string& fileName);

  // Creates the expanded folder when it is not available; whether it is
  // available afterwards.
  bool ForceDir(std::string_view templateText);

  // For every user variable whose raw value holds "%" varName "%" (with case)
  // and whose folder is not available: its expanded folder and CR LF; its
  // raw value (the folder's template) when it expands to nothing.
  std::string GetUnavailableFolders(std::string_view varName) const;

 private:
  std::unique_ptr<TOTDynaStack> dynaStack_;
};

}  // namespace varnis::base
