// The user-interface texts of the editors, grids, filter dialogs and ribbon,
// and the German captions and button texts of the standard dialogs: the one
// place where these German texts stand.
//
// The editor platform keeps a store of named texts ("resource strings"),
// each starting with its English default. InstallGermanEditorTexts writes the
// 152 German texts of GermanEditorTexts() into the store, in the table's
// order, and then tells the store's listeners (open editors) so they can
// re-read their texts and formats. Code that shows one of these elements asks
// PlatformText(id) at the moment it needs the text.
//
// The date words that the date editors recognise are the texts of
// "cxSDateToday" to "cxSDateNow" (see date_entry.h for their meaning).
//
// Threads: the store is guarded by a lock, so PlatformText may be called from
// any thread. Listeners run on the thread that changed the texts, outside the
// lock; the program changes texts only on the user-interface thread.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace varnis::base {

// One named text of the editor platform. All views point at static storage.
struct PlatformTextEntry {
  std::string_view id;       // the platform's resource string name
  std::string_view english;  // the platform's default
  std::string_view german;   // the program's German text
};

// The 152 texts that InstallGermanEditorTexts writes, in their order: date
// editors and date words (26), grids and tree lists (32), filter control and
// filter dialogs (34), filter operators (36), filter value lists (4), editor
// dialogs and the edit pop-up menu (13), ribbon and quick-access toolbar (7).
std::span<const PlatformTextEntry> GermanEditorTexts();

// The current text of a resource string; empty for an unknown name.
std::string PlatformText(std::string_view id);

// Replaces the text of a known resource string and tells the listeners.
// Answers false (nothing changed) for an unknown name.
bool SetPlatformText(std::string_view id, std::string_view text);

// Writes all German texts, then tells the listeners once.
void InstallGermanEditorTexts();

// Puts every English default back and tells the listeners (for tests and for
// a program that switches its language off again).
void ResetPlatformTexts();

// Listeners are told after the texts changed. The returned number removes the
// listener again; a listener must be removed before what it refers to dies.
int AddPlatformTextsListener(std::function<void()> listener);
void RemovePlatformTextsListener(int id);

// German captions and button texts of the message boxes, message dialogs and
// input queries (message_boxes.h). "&" marks the accelerator key.
namespace dialog_texts {
inline constexpr char kWarning[] = "Warnung";
inline constexpr char kError[] = "Fehler";
inline constexpr char kInformation[] = "Information";
inline constexpr char kConfirmation[] = "Bestätigung";
inline constexpr char kYes[] = "&Ja";
inline constexpr char kNo[] = "&Nein";
inline constexpr char kOK[] = "OK";
inline constexpr char kCancel[] = "Abbrechen";
inline constexpr char kAbort[] = "&Abbrechen";
inline constexpr char kRetry[] = "&Wiederholen";
inline constexpr char kIgnore[] = "&Ignorieren";
inline constexpr char kAll[] = "&Alle";
inline constexpr char kNoToAll[] = "N&ein für alle";
inline constexpr char kYesToAll[] = "Ja für &alle";
inline constexpr char kHelp[] = "&Hilfe";
inline constexpr char kClose[] = "&Schließen";
}  // namespace dialog_texts

}  // namespace varnis::base
