/*
 * Saves the main window's toolbar and dock state as Base64 text in the registry store and restores
 * it from there.
 */
#include "app/dock_layout.h"

#include "platform/core/registry_store.h"

#include <QByteArray>
#include <QMainWindow>

namespace varnis::app {

bool SaveDockLayout(const QMainWindow& window, platform::RegistryStore& store) {
  const QByteArray state = window.saveState(kDockLayoutVersion).toBase64();
  return store.WriteString(kDockLayoutKey, kDockLayoutValue, state.toStdString());
}

bool LoadDockLayout(QMainWindow& window, const platform::RegistryStore& store) {
  const std::optional<std::string> text = store.ReadString(kDockLayoutKey, kDockLayoutValue);
  // False leaves the window as it is.
  if (!text || text->empty()) return false;
  // The strict option refuses damaged text as a whole instead of decoding what is left of it.
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*text),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return false;
  // restoreState also returns false when the stored version differs from kDockLayoutVersion.
  return window.restoreState(*decoded, kDockLayoutVersion);
}

}  // namespace varnis::app
