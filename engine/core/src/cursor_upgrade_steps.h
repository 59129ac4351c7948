// The steps of the upgrade of an old table (cursor_upgrade.cpp) at which
// the tests of this folder make it fail, to prove that a failure at any
// step leaves a table that opens or can be upgraded again. Not part of the
// engine's interface.
#pragma once

namespace korvex {

enum class UpgradeStep {
  kNone,
  kDataWritten,   // the new data file is complete
  kIndexWritten,  // the new index file is complete
  kBlobWritten,   // the new BLOB file is complete
  kSwapped,       // the new files stand under the table's names, before the repair
};

// The next upgrade run raises an engine error when it reaches `step`
// (once; kNone switches it off).
void FailUpgradeAtStepForTests(UpgradeStep step);

}  // namespace korvex
