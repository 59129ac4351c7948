/*
 * Defines the program-wide state variables and derives the build flags from the program's own
 * version.
 */
#include "app/globals.h"

#include "base/paths.h"

namespace varnis::app {

namespace {
// Version field selector of the pre-release flag.
constexpr int kPreReleaseField = 7;
}  // namespace

bool PreReleaseFromVersionField(int field7) { return field7 == 1; }

bool PreRelease = PreReleaseFromVersionField(base::GetOwnVersionField(kPreReleaseField));
// Must stay below PreRelease, since initialisation follows definition order; later changes to
// PreRelease don't reach it.
bool ReleaseBuild = !PreRelease;
bool AskForPosition = true;
bool SaveSETAllowed = true;
bool SaveINIAllowed = true;
std::string CurrentDBName;
std::string CurrentDBSuffix;
bool LocalChange = false;
int DBState = 0;
bool DataLoading = false;

}  // namespace varnis::app
