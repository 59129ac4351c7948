// The docking layout of the main window in the registry store.
//
// The layout (where the docked panels stand, their sizes, which are shown)
// is the window's own state blob (QMainWindow::saveState), kept as base64
// text under the key "Software\Ortelan\Varnis 4.0\Layout" of the current
// user. A blob that is missing, damaged or of another layout version leaves
// the window's designed layout as it is. GUI thread only.
#pragma once

class QMainWindow;

namespace varnis::platform {
class RegistryStore;
}

namespace varnis::app {

inline constexpr char kDockLayoutKey[] = "Software\\Ortelan\\Varnis 4.0\\Layout";
inline constexpr char kDockLayoutValue[] = "MainWindow";
// Raised when the window's panels change in a way an old blob must not
// be applied to.
inline constexpr int kDockLayoutVersion = 1;

// False when the store could not be written.
bool SaveDockLayout(const QMainWindow& window, platform::RegistryStore& store);
// False when no usable layout was stored (the window is unchanged then).
bool LoadDockLayout(QMainWindow& window, const platform::RegistryStore& store);

}  // namespace varnis::app
