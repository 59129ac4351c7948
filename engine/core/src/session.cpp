#include "engine/core/session.h"

#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "engine/support/os_files.h"
#include "engine/support/text_helpers.h"

#include <algorithm>

namespace korvex {

// ---- TDataPassword --------------------------------------------------------------

TDataPassword::TDataPassword(TDataSession& session) : session_(&session) {}

void TDataPassword::SetPassword(std::string_view text) {
  owned_ = std::make_unique<TTablePassword>(session_->Engine(), text);
  password_ = owned_.get();
}

void TDataPassword::Assign(const TDataPassword& other) {
  owned_.reset();
  password_ = other.password_;
}

void TDataPassword::Clear() {
  owned_.reset();
  password_ = nullptr;
}

bool TDataPassword::MatchesText(std::string_view text) const {
  return password_ != nullptr && password_->Text() == text;
}

bool TDataPassword::MatchesCheck(const TMD5Digest& checkValue) const {
  // Enciphering is one-to-one: the digest enciphers to the check value
  // exactly when the check value deciphers to the digest.
  return password_ != nullptr && password_->CheckValue() == checkValue;
}

TMD5Digest TDataPassword::CheckValue() const {
  return password_ != nullptr ? password_->CheckValue() : TMD5Digest{};
}

void TDataPassword::Encrypt(void* buffer, size_t length) const {
  if (password_ != nullptr) password_->Encrypt(buffer, length);
}

void TDataPassword::Decrypt(void* buffer, size_t length) const {
  if (password_ != nullptr) password_->Decrypt(buffer, length);
}

const std::string& TDataPassword::Password() const {
  static const std::string kNone;
  return password_ != nullptr ? password_->Text() : kNone;
}

const TMD5Digest& TDataPassword::Digest() const {
  static const TMD5Digest kNone{};
  return password_ != nullptr ? password_->Digest() : kNone;
}

// ---- TDataSession ----------------------------------------------------------------

TDataSession::TDataSession(TDataEngine& engine) : engine_(&engine), privateDir_(GetTempDirText()) {}

TDataSession::~TDataSession() {
  RemoveAllPasswords();
  // The databases go before the passwords: their tables borrow the ciphers.
  CloseAllDirectories();
}

std::string TDataSession::GetPrivateDir() const {
  if (!privateDir_.empty()) return privateDir_;
  return IncludeTrailingDelimiter(GetCurrentDirText());
}

void TDataSession::SetPrivateDir(std::string_view folder) {
  if (folder.empty()) {
    privateDir_.clear();
    return;
  }
  std::string stored = IncludeTrailingDelimiter(folder);
  if (stored != privateDir_) privateDir_ = std::move(stored);
}

uint16_t TDataSession::GetProgressStep() const {
  return progressSteps_ == 0 ? 100 : static_cast<uint16_t>(100 / progressSteps_);
}

void TDataSession::SetRemote(bool remote) {
  if (remote)
    RaiseError(KORVEX_REMOTEUNKNOWN,
               {.message = "Remote sessions are not available in this engine"});
}

bool TDataSession::IsServerSession() const { return engine_->ServerMode() && !clientMode_; }

void TDataSession::SetClientMode(bool on) {
  if (on == clientMode_) return;
  clientMode_ = on;
  if (on) {
    savedOnPassword_ = onPassword_;
  } else {
    onPassword_ = std::move(savedOnPassword_);
    savedOnPassword_ = nullptr;
  }
}

void TDataSession::AddPassword(std::string_view text) {
  if (text.empty() || PasswordExists(text)) return;
  auto removed = std::find_if(removedPasswords_.begin(), removedPasswords_.end(),
                              [text](const auto& p) { return p->MatchesText(text); });
  if (removed != removedPasswords_.end()) {
    passwords_.push_back(std::move(*removed));
    removedPasswords_.erase(removed);
    return;
  }
  auto password = std::make_unique<TDataPassword>(*this);
  password->SetPassword(text);  // a failure drops the new object
  passwords_.push_back(std::move(password));
}

void TDataSession::RemovePassword(std::string_view text) {
  auto found = std::find_if(passwords_.begin(), passwords_.end(),
                            [text](const auto& p) { return p->MatchesText(text); });
  if (found == passwords_.end()) return;
  removedPasswords_.push_back(std::move(*found));
  passwords_.erase(found);
}

void TDataSession::RemoveAllPasswords() {
  while (!passwords_.empty()) {
    removedPasswords_.push_back(std::move(passwords_.back()));
    passwords_.pop_back();
  }
}

bool TDataSession::PasswordExists(std::string_view text) const {
  return FindPasswordByText(text) != nullptr;
}

TDataPassword* TDataSession::FindPasswordByText(std::string_view text) const {
  for (const auto& password : passwords_)
    if (password->MatchesText(text)) return password.get();
  return nullptr;
}

TDataPassword* TDataSession::FindPasswordByCheck(const TMD5Digest& checkValue) const {
  for (const auto& password : passwords_)
    if (password->MatchesCheck(checkValue)) return password.get();
  return nullptr;
}

void TDataSession::SetOnPassword(TPasswordHook hook) { onPassword_ = std::move(hook); }

bool TDataSession::DoPassword() { return onPassword_ ? onPassword_(*this) : false; }

TDataDirectory& TDataSession::OpenDirectory(std::string_view databaseName,
                                            std::string_view directory, bool matchName,
                                            bool /*nameOnly*/, bool keepTablesOpen) {
  std::string folder = NormalizePathDelimiters(IncludeTrailingDelimiter(directory));
  if (folder.empty() && !IsMemoryDatabaseName(databaseName))
    folder = IncludeTrailingDelimiter(GetCurrentDirText());
  // A folder that does not exist is no database. Opened anyway, its lock
  // file could not be made and it would pass for a read-only database that
  // holds nothing.
  if (!IsMemoryDatabaseName(databaseName) && !DirectoryExistsOnDisk(folder))
    RaiseError(KORVEX_REMOTEINVDB, {.database = databaseName});
  for (const auto& database : directories_) {
    if (database->Directory() != folder) continue;
    if (matchName && !SameTextIgnoringCase(TrimmedText(database->Name()), TrimmedText(databaseName)))
      continue;
    database->AddRef();
    return *database;
  }
  auto database = std::make_unique<TDataDirectory>(*this, folder, databaseName);
  database->AddRef();
  database->KeepTablesOpen = keepTablesOpen;
  directories_.push_back(std::move(database));
  return *directories_.back();
}

void TDataSession::CloseDirectory(TDataDirectory* database, bool /*noRequest*/) {
  auto found = std::find_if(directories_.begin(), directories_.end(),
                            [database](const auto& d) { return d.get() == database; });
  if (found == directories_.end() || database->RefCount() <= 0) return;
  database->Release();
  if (database->RefCount() > 0) return;
  std::unique_ptr<TDataDirectory> closing = std::move(*found);
  directories_.erase(found);
  closing.reset();
}

void TDataSession::CloseAllDirectories() {
  while (!directories_.empty()) {
    std::unique_ptr<TDataDirectory> closing = std::move(directories_.front());
    directories_.erase(directories_.begin());
    closing.reset();
  }
}

}  // namespace korvex
