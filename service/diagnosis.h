// The diagnosis dialog: what the hotline needs to know about an installation.
//
// TOT_DiagnoseDlg is the caller's side: the caller fills its fields (the
// settings files, the registry store to list, the support address) and calls
// Execute, which shows TfrmDiagnose modally. The form shows the local
// settings file, the shared SET file with the expanded path variables, the
// program's registry values and the shell folders, the language and regional
// settings and optional file information, and mails all of it as a
// "Diagnose Report" through the desktop's mail program (mail.h).
//
// Nothing secret leaves the machine: a value whose key names a password
// (any key holding "password", "passwort", "passwd" or "pwd"), the update
// server's user name, the download folder word (UpdateFtpUser,
// UpdateFtpPassword, UpdateDownloadFolder) or one of the caller's SecretKeys
// is shown and mailed as "********", in the INI file, the SET file, the
// registry rows and the file information alike; so is every occurrence of
// one of the caller's SecretValues (the update login as the program holds
// it), wherever it stands.
//
// Nothing is written anywhere. GUI thread only.
#pragma once

#include "platform/core/registry_store.h"
#include "service/mail.h"

#include <QDialog>
#include <QLocale>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStandardItemModel;
class QTabWidget;
class QTreeView;
class QWidget;

namespace varnis::service {

// The registry store of the current user as the dialog reads it. Key paths
// are written with "\" ("Software\Ortelan"). The program hands in its
// registry store behind this interface.
class DiagnoseRegistry {
 public:
  virtual ~DiagnoseRegistry() = default;
  // The names of the subkeys of a key, in the store's order.
  virtual std::vector<std::string> SubKeys(std::string_view key) const = 0;
  // The values of a key as "name=value" lines; nullopt when the key cannot
  // be read.
  virtual std::optional<std::vector<std::string>> ValueLines(std::string_view key) const = 0;
};

// The program's registry store as the dialog reads it: the subkeys and the
// values of a key in the store's spelling. The store is borrowed.
class StoreDiagnoseRegistry final : public DiagnoseRegistry {
 public:
  explicit StoreDiagnoseRegistry(const platform::RegistryStore& store) : store_(store) {}
  std::vector<std::string> SubKeys(std::string_view key) const override;
  std::optional<std::vector<std::string>> ValueLines(std::string_view key) const override;

 private:
  const platform::RegistryStore& store_;
};

// The text that stands for a secret value.
inline constexpr const char* kMaskedValue = "********";

// Finds secrets in settings lines and hides them.
class SecretMask {
 public:
  // extraKeys: further key names (without regard to case) that hold
  // secrets; values: secret texts to hide wherever they occur (texts shorter
  // than four characters are ignored, they would hide ordinary text).
  explicit SecretMask(std::vector<std::string> extraKeys = {},
                      std::vector<std::string> values = {});

  bool IsSecretKey(std::string_view name) const;
  // A "name=value" line or a SET file line "name #@# value" whose name is
  // secret keeps its name part and gets kMaskedValue as its value; then every
  // secret value in the line is replaced by kMaskedValue.
  std::string MaskLine(std::string_view line) const;

 private:
  std::vector<std::string> keys_;    // lower case
  std::vector<std::string> values_;
};

// One row of the registry tree: a subkey (ParentIndex -1, its position i
// among the subkeys of its key) or one of its values (Index (j + 1) * 1000
// for the value at position j, ParentIndex the subkey's i). Indexes repeat
// between the two keys listed, so the tree is built from the order of the
// rows: every value row belongs to the subkey row before it.
struct RegistryRow {
  int Index = 0;
  int ParentIndex = -1;
  std::string Key;
  std::string Value;
  bool operator==(const RegistryRow&) const = default;
};

// The caller's side of the dialog.
class TOT_DiagnoseDlg {
 public:
  QString Caption;
  std::string IniFile;   // full name of the local settings file
  std::string SetFile;   // full name of the shared SET file
  // Lines of the page "Datei-Informationen"; without them the page is hidden.
  std::optional<std::vector<std::string>> FileInfo;
  std::string Recipient;        // mail recipients, ";"-separated
  std::string SupportAddress;   // used when Recipient is empty
  const DiagnoseRegistry* Registry = nullptr;  // none: no program values listed
  Mailer* MailProgram = nullptr;               // none: the desktop's mail program
  std::vector<std::string> SecretKeys;
  std::vector<std::string> SecretValues;
  // The text put in front of the mail report; empty: the program's name with
  // ".ihs" in the program's folder (when present).
  std::string ReportHeaderFile;

  // Shows the dialog modally over the active window; true when it closed
  // with OK (it has no OK button: the caller may ignore the answer).
  bool Execute() const;
};

class TfrmDiagnose : public QDialog {
 public:
  explicit TfrmDiagnose(const TOT_DiagnoseDlg& settings, QWidget* parent = nullptr);
  ~TfrmDiagnose() override;

  // Everything FormShow does: the pages, the resources line, the file
  // information; the page "INI-Datei" becomes the active one.
  void FillAll();
  void FillPages();
  void FillRegistryTree();
  void ShowSystemResources();
  void FillFileInfo();
  // The language and regional settings of the thread and the user.
  static std::string LocaleReport(const QLocale& threadLocale, const QLocale& userLocale);
  std::string BuildReport() const;
  void SendDiagnosisMail();

  // For the program's tests.
  QStringList IniLines() const;
  QStringList SetLines() const;
  QStringList FileInfoLines() const;
  const std::vector<RegistryRow>& RegistryRows() const { return rows_; }
  const QStringList& ReportLines() const { return reportLines_; }
  QTabWidget* Pages() const { return pcDiagnose_; }
  QTreeView* RegistryTree() const { return tlRegistry_; }
  QLabel* ResourcesLabel() const { return lblSystemResourcen_; }
  QPushButton* MailButton() const { return btnEMail_; }

 private:
  void AddKey(std::string_view key, bool (*wanted)(const std::string& name),
              const DiagnoseRegistry& registry);
  void BuildTree();

  const TOT_DiagnoseDlg& settings_;
  SecretMask mask_;
  std::vector<RegistryRow> rows_;
  QStringList reportLines_;

  QTabWidget* pcDiagnose_ = nullptr;
  QWidget* tsFileInfo_ = nullptr;
  QPlainTextEdit* memIniFile_ = nullptr;
  QPlainTextEdit* memSetFile_ = nullptr;
  QPlainTextEdit* memFileInfo_ = nullptr;
  QTreeView* tlRegistry_ = nullptr;
  QStandardItemModel* registryModel_ = nullptr;
  QLabel* lblSystemResourcen_ = nullptr;
  QPushButton* btnEMail_ = nullptr;
};

}  // namespace varnis::service
