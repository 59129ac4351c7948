// Program-wide values of the catalogue application.
//
// The few values that the start-up sets and that many parts of the program
// read: the database number of the user's own tables, the build kind, the
// gates of SaveSettings (settings.h), the database of the focused record,
// the change-stamp state and the load state of the data module. The
// settings object itself is reached through Einstellungen() (settings.h).
//
// Initial values are set before main() runs (PreRelease is read from the
// program's compiled-in version block then). The clipboard format ids of the
// exchange with the planning program are not here: they belong to the
// exchange's own header.
//
// Plain variables without locking: the user-interface thread reads and
// writes them; no other thread may touch them.
#pragma once

#include <string>

namespace varnis::app {

// The application title: window captions, the single-instance key, the
// registry key of the program ("Software\Ortelan\Varnis 4.0").
inline constexpr char kApplicationTitle[] = "Varnis 4.0";

// Database number of the user's own ("CUSTOM") tables.
inline const std::string OwnDBNumber = "111111";

// True when the program's version block carries the pre-release flag
// (version field 7 is 1): developer mode, maker records may be edited and
// deleted.
extern bool PreRelease;
// !PreRelease: tables are restructured encrypted.
extern bool ReleaseBuild;

// Ask where a text that the planning program sends back goes (initially true).
extern bool AskForPosition;

// Gates of SaveSettings: the SET part runs only while SaveSETAllowed, the
// INI part only while SaveINIAllowed (both initially true).
extern bool SaveSETAllowed;
extern bool SaveINIAllowed;

// Display name of the focused node's database (at most 30 characters are
// meant to be shown) and the table suffix of the focused record's database
// (at most 20 characters). Initially empty.
extern std::string CurrentDBName;
extern std::string CurrentDBSuffix;

// Change-stamp state: this program changed data since the last stamp check
// (initially false).
extern bool LocalChange;

// Result of the data module's start: 0 fine; 3 no delivered database of a
// group was found (the start-up then opens the options dialog); 1, 2, 4, 5
// other database failures. Initially 0.
extern int DBState;

// True while catalogue data is being loaded; data-change handlers do nothing
// while it is set. Initially false.
extern bool DataLoading;

// The pre-release state a version field 7 answer gives (1 means set; 0 and
// -1, no block, mean a release build).
bool PreReleaseFromVersionField(int field7);

}  // namespace varnis::app
