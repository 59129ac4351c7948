// The help database of the demo data pool: context texts for the areas of
// the main window (frmHaupt), so that F1 shows something real on a machine
// set up from the demo pool.
//
// GUI thread (it writes through THelpDatabase).
#pragma once

#include <QString>

#include <string>

namespace varnis::help {

// Makes sure `fileName` is a help database (CreateHelpDatabase) and, when
// its Help table is empty, fills it: text 1 is the welcome text for
// `programTitle`, the others are bound to the main window and its areas.
// A database that already holds texts is left as it is. False when the
// file could not be created or written.
bool CreateDemoHelpDatabase(const std::string& fileName, const QString& programTitle);

}  // namespace varnis::help
