/*
 * Keeps the current wording of editor, grid, filter and toolbar texts by id, starting in English
 * and switchable to German as a whole or id by id. One process-wide store, built from the constant
 * table on first use, holds the texts and the listeners behind a single mutex. Readers get copies
 * taken under that mutex. Writers change the texts under the lock, release it, and then notify the
 * listeners, who fetch the new wording themselves. That order matters: a notification sent with
 * the lock held would deadlock as soon as a listener read a text.
 */
#include "base/platform_texts.h"

#include <array>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace varnis::base {

namespace {

// The order is the order of installation; the tests hold the count and the
// group boundaries.
constexpr std::array<PlatformTextEntry, 152> kGermanEditorTexts{{
    // Date editors and date words.
    {"dxSBAR_DATETODAY", "Today", "heute"},
    {"dxSBAR_DATECLEAR", "Clear", "löschen"},
    {"cxSDatePopupToday", "Today", "heute"},
    {"cxSDatePopupClear", "Clear", "löschen"},
    {"cxSDatePopupNow", "Now", "jetzt"},
    {"cxSDateError", "Invalid Date", "ungültiges Datum"},
    {"cxSDateToday", "today", "heute"},
    {"cxSDateYesterday", "yesterday", "gestern"},
    {"cxSDateTomorrow", "tomorrow", "morgen"},
    {"cxSDateSunday", "Sunday", "Sonntag"},
    {"cxSDateMonday", "Monday", "Montag"},
    {"cxSDateTuesday", "Tuesday", "Dienstag"},
    {"cxSDateWednesday", "Wednesday", "Mittwoch"},
    {"cxSDateThursday", "Thursday", "Donnerstag"},
    {"cxSDateFriday", "Friday", "Freitag"},
    {"cxSDateSaturday", "Saturday", "Samstag"},
    {"cxSDateFirst", "first", "erster"},
    {"cxSDateSecond", "second", "zweiter"},
    {"cxSDateThird", "third", "dritter"},
    {"cxSDateFourth", "fourth", "vierter"},
    {"cxSDateFifth", "fifth", "fünfter"},
    {"cxSDateSixth", "sixth", "sechster"},
    {"cxSDateSeventh", "seventh", "siebter"},
    {"cxSDateBOM", "bom", "eTM"},
    {"cxSDateEOM", "eom", "lTM"},
    {"cxSDateNow", "now", "jetzt"},
    // Grids and tree lists.
    {"scxGridNoDataInfoText", "<No data to display>", "<Keine Daten vorhanden>"},
    {"cxSGridNone", "None", "Keine"},
    {"scxGridColumnsQuickCustomizationHint", "Click here to show/hide/move columns",
     "Hier klicken, um Spalten ein- und auszublenden oder zu verschieben"},
    {"cxSGridSortColumnAsc", "Sort Ascending", "Aufsteigend sortieren"},
    {"cxSGridSortColumnDesc", "Sort Descending", "Absteigend sortieren"},
    {"cxSGridGroupByThisField", "Group By This Field", "Nach diesem Feld gruppieren"},
    {"cxSGridGroupByBox", "Group By Box", "Gruppieren durch Auswahl"},
    {"cxSGridAlignmentSubMenu", "Alignment", "Formatierung"},
    {"cxSGridAlignLeft", "Align Left", "Linksbündig"},
    {"cxSGridAlignRight", "Align Right", "Rechtsbündig"},
    {"cxSGridAlignCenter", "Align Center", "Zentriert"},
    {"cxSGridRemoveColumn", "Remove This Column", "Diese Spalte entfernen"},
    {"cxSGridFieldChooser", "Field Chooser", "Feldauswahl"},
    {"cxSGridBestFit", "Best Fit", "Optimale Breite"},
    {"cxSGridBestFitAllColumns", "Best Fit (all columns)", "Optimale Breite (alle Spalten)"},
    {"cxSGridShowFooter", "Footer", "Fußzeile"},
    {"cxSGridShowGroupFooter", "Group Footers", "Gruppenfußzeilen"},
    {"cxSGridSumMenuItem", "Sum", "Summe"},
    {"cxSGridMinMenuItem", "Min", "Minimum"},
    {"cxSGridMaxMenuItem", "Max", "Maximum"},
    {"cxSGridCountMenuItem", "Count", "Anzahl"},
    {"cxSGridAvgMenuItem", "Average", "Mittelwert"},
    {"cxSGridNoneMenuItem", "None", "Keine"},
    {"scxGridDeletingConfirmationCaption", "Confirm", "Bestätigung"},
    {"scxGridDeletingFocusedConfirmationText", "Delete record?", "Datensatz löschen?"},
    {"scxGridDeletingSelectedConfirmationText", "Delete all selected records?",
     "Alle markierten Datensätze löschen?"},
    {"scxGridFilterIsEmpty", "<Filter is Empty>", "<Filter ist leer>"},
    {"scxGridCustomizationFormCaption", "Customization", "Anpassen"},
    {"scxGridCustomizationFormColumnsPageCaption", "Columns", "Spalten"},
    {"scxGridGroupByBoxCaption", "Drag a column header here to group by that column",
     "Ziehen Sie eine Spaltenüberschrift hierher, um nach dieser Spalte zu gruppieren"},
    {"scxGridFilterCustomizeButtonCaption", "Customize...", "Anpassen..."},
    {"scxGridCustomizationFormBandsPageCaption", "Bands", "Bänder"},
    // Filter control and filter dialogs.
    {"cxSFilterBoolOperatorAnd", "AND", "UND"},
    {"cxSFilterBoolOperatorOr", "OR", "ODER"},
    {"cxSFilterBoolOperatorNotAnd", "NOT AND", "NICHT UND"},
    {"cxSFilterBoolOperatorNotOr", "NOT OR", "NICHT ODER"},
    {"cxSFilterRootButtonCaption", "Filter", "Filter"},
    {"cxSFilterAddCondition", "Add &Condition", "&Bedingung hinzufügen"},
    {"cxSFilterAddGroup", "Add &Group", "&Gruppe hinzufügen"},
    {"cxSFilterRemoveRow", "&Remove Row", "Zeile &entfernen"},
    {"cxSFilterClearAll", "Clear &All", "&Alles löschen"},
    {"cxSFilterFooterAddCondition", "press the button to add a new condition",
     "Schaltfläche drücken, um eine neue Bedingung hinzuzufügen"},
    {"scxGridFilterRowInfoText", "Click here to define a filter",
     "Hier klicken, um einen Filter festzulegen"},
    {"cxSFilterGroupCaption", "applies to the following conditions",
     "gilt für die folgenden Bedingungen"},
    {"cxSFilterRootGroupCaption", "<root>", "<Stamm>"},
    {"cxSFilterControlNullString", "<empty>", "<leer>"},
    {"cxSFilterErrorBuilding", "Can't build filter from source",
     "Der Filter kann nicht erstellt werden"},
    {"cxSFilterDialogCaption", "Custom Filter", "Benutzerdefinierter Filter"},
    {"cxSFilterDialogInvalidValue", "Invalid value", "Ungültiger Wert"},
    {"cxSFilterDialogUse", "Use", "Verwenden Sie"},
    {"cxSFilterDialogSingleCharacter", "to represent any single character",
     "für ein beliebiges einzelnes Zeichen"},
    {"cxSFilterDialogCharactersSeries", "to represent any series of characters",
     "für eine beliebige Zeichenfolge"},
    {"cxSFilterDialogOperationAnd", "AND", "UND"},
    {"cxSFilterDialogOperationOr", "OR", "ODER"},
    {"cxSFilterDialogRows", "Show rows where:", "Zeilen anzeigen, für die gilt:"},
    {"cxSFilterControlDialogCaption", "Filter builder", "Filter erstellen"},
    {"cxSFilterControlDialogNewFile", "untitled.flt", "unbenannt.flt"},
    {"cxSFilterControlDialogOpenDialogCaption", "Open an existing filter",
     "Vorhandenen Filter öffnen"},
    {"cxSFilterControlDialogSaveDialogCaption", "Save the active filter to file",
     "Aktiven Filter in Datei speichern"},
    {"cxSFilterControlDialogActionSaveCaption", "&Save As...", "S&peichern"},
    {"cxSFilterControlDialogActionOpenCaption", "&Open...", "Ö&ffnen..."},
    {"cxSFilterControlDialogActionApplyCaption", "&Apply", "&Anwenden"},
    {"cxSFilterControlDialogActionOkCaption", "OK", "Ok"},
    {"cxSFilterControlDialogActionCancelCaption", "Cancel", "Löschen"},
    {"cxSFilterControlDialogFileExt", "flt", "flt"},
    {"cxSFilterControlDialogFileFilter", "Filters (*.flt)|*.flt", "Filter (*.flt)|*.flt"},
    // Filter operators.
    {"cxSFilterOperatorEqual", "equals", "gleich"},
    {"cxSFilterOperatorNotEqual", "does not equal", "ungleich"},
    {"cxSFilterOperatorLess", "is less than", "kleiner als"},
    {"cxSFilterOperatorLessEqual", "is less than or equal to", "kleiner oder gleich"},
    {"cxSFilterOperatorGreater", "is greater than", "größer als"},
    {"cxSFilterOperatorGreaterEqual", "is greater than or equal to", "größer oder gleich"},
    {"cxSFilterOperatorLike", "like", "enthält"},
    {"cxSFilterOperatorNotLike", "not like", "enthält nicht"},
    {"cxSFilterOperatorBetween", "between", "zwischen"},
    {"cxSFilterOperatorNotBetween", "not between", "nicht zwischen"},
    {"cxSFilterOperatorInList", "in", "in"},
    {"cxSFilterOperatorNotInList", "not in", "nicht in"},
    {"cxSFilterOperatorYesterday", "is yesterday", "ist gestern"},
    {"cxSFilterOperatorToday", "is today", "ist heute"},
    {"cxSFilterOperatorTomorrow", "is tomorrow", "ist morgen"},
    {"cxSFilterOperatorLastWeek", "is last week", "ist letzte Woche"},
    {"cxSFilterOperatorLastMonth", "is last month", "ist letzter Monat"},
    {"cxSFilterOperatorLastYear", "is last year", "ist letztes Jahr"},
    {"cxSFilterOperatorThisWeek", "is this week", "ist diese Woche"},
    {"cxSFilterOperatorThisMonth", "is this month", "ist dieser Monat"},
    {"cxSFilterOperatorThisYear", "is this year", "ist dieses Jahr"},
    {"cxSFilterOperatorNextWeek", "is next week", "ist nächste Woche"},
    {"cxSFilterOperatorNextMonth", "is next month", "ist nächster Monat"},
    {"cxSFilterOperatorNextYear", "is next year", "ist nächstes Jahr"},
    {"cxSFilterAndCaption", "and", "und"},
    {"cxSFilterOrCaption", "or", "oder"},
    {"cxSFilterNotCaption", "not", "nicht"},
    {"cxSFilterBlankCaption", "blank", "leer"},
    {"cxSFilterOperatorIsNull", "is blank", "ist leer"},
    {"cxSFilterOperatorIsNotNull", "is not blank", "ist nicht leer"},
    {"cxSFilterOperatorBeginsWith", "begins with", "beginnt mit"},
    {"cxSFilterOperatorDoesNotBeginWith", "does not begin with", "beginnt nicht mit"},
    {"cxSFilterOperatorEndsWith", "ends with", "endet mit"},
    {"cxSFilterOperatorDoesNotEndWith", "does not end with", "endet nicht mit"},
    {"cxSFilterOperatorContains", "contains", "enthält"},
    {"cxSFilterOperatorDoesNotContain", "does not contain", "enthält nicht"},
    // Filter value lists.
    {"cxSFilterBoxAllCaption", "(All)", "(Alle)"},
    {"cxSFilterBoxCustomCaption", "(Custom...)", "(Benutzerdefiniert...)"},
    {"cxSFilterBoxBlanksCaption", "(Blanks)", "(Leerzeichen)"},
    {"cxSFilterBoxNonBlanksCaption", "(NonBlanks)", "(keine Leerzeichen)"},
    // Editor dialogs and the edit pop-up menu.
    {"cxSBlobButtonOK", "&OK", "&OK"},
    {"cxSBlobButtonCancel", "&Cancel", "&Abbrechen"},
    {"cxSBlobButtonClose", "&Close", "&Schließen"},
    {"cxSBlobMemo", "(MEMO)", "(MEMO)"},
    {"cxSBlobMemoEmpty", "(memo)", "(memo)"},
    {"cxSBlobPicture", "(PICTURE)", "(BILD)"},
    {"cxSBlobPictureEmpty", "(picture)", "(bild)"},
    {"cxSMenuItemCaptionCut", "Cu&t", "&Ausschneiden"},
    {"cxSMenuItemCaptionCopy", "&Copy", "&Kopieren"},
    {"cxSMenuItemCaptionPaste", "&Paste", "&Einfügen"},
    {"cxSMenuItemCaptionDelete", "&Delete", "&Löschen"},
    {"cxSMenuItemCaptionLoad", "&Load...", "&Laden..."},
    {"cxSMenuItemCaptionSave", "Save &As...", "&Speichern"},
    // Ribbon and quick-access toolbar.
    {"dxSBAR_ADDTOQAT", "&Add to Quick Access Toolbar",
     "Zur Symbolleiste für den Schnellzugriff &hinzufügen"},
    {"dxSBAR_REMOVEFROMQAT", "&Remove from Quick Access Toolbar",
     "Aus der Symbolleiste für den Schnellzugriff &entfernen"},
    {"dxSBAR_CUSTOMIZEQAT", "Customize Quick Access Toolbar",
     "Symbolleiste für den Schnellzugriff anpassen"},
    {"dxSBAR_MINIMIZERIBBON", "Mi&nimize the Ribbon", "Menüband mi&nimieren"},
    {"dxSBAR_MDIMINIMIZE", "Minimize Window", "Fenster minimieren"},
    {"dxSBAR_MDIRESTORE", "Restore Window", "Fenster wiederherstellen"},
    {"dxSBAR_MDICLOSE", "Close Window", "Fenster schließen"},
}};

// State shared by the functions below. The constructor enters each id of the table, and no later
// code erases a text or adds a new id, so the set of known ids stays fixed while the program runs.
struct Store {
  // Guards the texts, the listeners and the id counter alike. It is not recursive, so code that
  // holds it must not call the public functions or NotifyListeners.
  std::mutex mutex;
  // The transparent comparison std::less<> lets find() take a string_view directly, without
  // building a temporary string for each lookup. Ids are compared exactly, including upper and
  // lower case.
  std::map<std::string, std::string, std::less<>> texts;  // id -> current text
  // Sorted by id, and ids are handed out in rising order, so listeners are notified in the order
  // in which they were added.
  std::map<int, std::function<void()>> listeners;
  // Counts up and is not wound back on removal, so an old id does not come to mean a newer
  // listener. The first listener gets 1.
  int nextListener = 1;

  // Needs no lock: the static in TheStore is still being initialised, and other threads wait there
  // until the constructor has finished.
  Store() { LoadDefaults(); }
  // Takes no lock itself; once the store exists, the caller must hold the mutex, as
  // ResetPlatformTexts does. Locking here as well would hang that caller.
  void LoadDefaults() {
    // Assignment through operator[] serves both uses: it inserts the ids at construction and
    // overwrites the current wording on a reset. Should an id stand twice in the table, the later
    // entry would win.
    for (const PlatformTextEntry& e : kGermanEditorTexts) texts[std::string(e.id)] = std::string(e.english);
  }
};

// A function-local static is built on the first call, and the language makes that first call
// thread-safe. Code that runs during the static initialisation of other files can therefore use
// the texts already, since the table is a compile-time constant.
Store& TheStore() {
  static Store store;
  return store;
}

// Listeners run outside the lock, so a listener may read the texts and may
// add or remove listeners. Each one is looked up again right before it runs:
// one that an earlier listener removed is not called.
void NotifyListeners() {
  // Must be called without the mutex held, because it locks it several times. A listener that
  // changes a text starts a complete inner round before the outer one goes on, so a listener that
  // changes texts needs a condition that ends this.
  Store& store = TheStore();
  // A snapshot of ids instead of iterators, since listeners may change the map during the round. A
  // listener added meanwhile is not in the snapshot and first hears of the next change.
  std::vector<int> ids;
  {
    std::lock_guard lock(store.mutex);
    for (const auto& entry : store.listeners) ids.push_back(entry.first);
  }
  for (const int id : ids) {
    // Holds a copy, so a listener can remove itself while it runs: erasing the map entry then does
    // not destroy the function being executed.
    std::function<void()> listener;
    {
      // Held just for the lookup and the copy; the inner block ends before the call, which is what
      // lets the listener use the store.
      std::lock_guard lock(store.mutex);
      const auto it = store.listeners.find(id);
      // Leaving by continue also releases the lock, and the round goes on with the next id.
      if (it == store.listeners.end()) continue;
      listener = it->second;
    }
    // An exception from a listener passes through to whoever changed the text and ends the round.
    // The new texts are in place by then, but listeners with higher ids are not called.
    listener();
  }
}

}  // namespace

// A view of the constant table with both languages, not of the current texts. It needs no lock and
// stays valid for the whole run, as the table is static and does not change.
std::span<const PlatformTextEntry> GermanEditorTexts() { return kGermanEditorTexts; }

// Returns a copy made under the lock, so the result stays usable when another thread changes the
// text afterwards.
std::string PlatformText(std::string_view id) {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  const auto it = store.texts.find(id);
  // An unknown id gives an empty string, which looks the same as a known id whose text was set to
  // empty. SetPlatformText tells the two apart by its result.
  return it == store.texts.end() ? std::string() : it->second;
}

// Changes a text that already exists. For "cxSDateNow" it stores the new wording, notifies and
// answers true; for an id outside the table it answers false, stores nothing and calls no
// listener.
bool SetPlatformText(std::string_view id, std::string_view text) {
  {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    const auto it = store.texts.find(id);
    // Looking up with find() instead of operator[] is what keeps a mistyped id from becoming a new
    // entry.
    if (it == store.texts.end()) return false;
    it->second.assign(text);
  }
  // Runs after the block above has released the mutex. Listeners are called even when the new text
  // equals the old one, as the two are not compared.
  NotifyListeners();
  return true;
}

// Overwrites the wording of each table id, including texts set one by one before. Own wordings
// that should survive must be set after this call.
void InstallGermanEditorTexts() {
  {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    // One lock spans the whole loop, so a reader in another thread sees either the old set or the
    // German one, not a mixture within a single lookup sequence of the loop.
    for (const PlatformTextEntry& e : kGermanEditorTexts) store.texts[std::string(e.id)] = std::string(e.german);
  }
  // One round for the whole table instead of one per text; listeners learn that something changed,
  // not which ids.
  NotifyListeners();
}

// Returns to the English wording from the table and drops texts set one by one. Listeners stay
// registered and are notified, and their ids keep counting from where they were.
void ResetPlatformTexts() {
  {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    store.LoadDefaults();
  }
  NotifyListeners();
}

// Registers a function for later changes and returns the id needed to remove it. The listener is
// not called for the present state, so a caller that needs the current texts has to read them
// itself.
int AddPlatformTextsListener(std::function<void()> listener) {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  const int id = store.nextListener++;
  store.listeners.emplace(id, std::move(listener));
  return id;
}

// An id that is unknown or already removed does nothing. With listeners 1, 2 and 3, removing 2
// leaves 1 and 3, and the next one added gets 4. A call that another thread has already copied out
// for its round may still run after this returns.
void RemovePlatformTextsListener(int id) {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  store.listeners.erase(id);
}

}  // namespace varnis::base
