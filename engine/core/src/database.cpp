#include "engine/core/database.h"

#include "engine/core/engine.h"
#include "engine/core/file_registry.h"
#include "engine/core/list_orders.h"
#include "engine/core/lock_file.h"
#include "engine/core/query_statement.h"
#include "engine/core/session.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"

#include <algorithm>

namespace korvex {

std::string TableKey(std::string_view name, std::string_view dataExtension) {
  const size_t delimiter = name.find_last_of("/\\");
  if (delimiter != std::string_view::npos) name.remove_prefix(delimiter + 1);
  const size_t extensionLength = dataExtension.size();
  if (extensionLength > 0 && name.size() >= extensionLength &&
      SameTextIgnoringCase(name.substr(name.size() - extensionLength), dataExtension))
    name.remove_suffix(extensionLength);
  return std::string(name.substr(0, kMaxTableKeyLength));
}

bool SameTableKey(std::string_view a, std::string_view b) {
  return CompareSharedTableName(a, b) == 0;
}

TDataDirectory::TDataDirectory(TDataSession& session, std::string directory, std::string_view name)
    : session_(&session),
      name_(name.substr(0, kMaxTableKeyLength)),
      directory_(std::move(directory)) {
  locks_ = std::make_unique<TDataDirectoryLocks>(*this);
  locks_->Open();
  // A lock file this process can only read leaves the database read-only
  // here, while other processes may write it.
  readOnly_ = locks_->ReadOnly() || locks_->CanOnlyRead();
}

TDataDirectory::~TDataDirectory() {
  // Each statement and cursor removes itself from its list when freed.
  while (!statements_.empty()) delete statements_.back();
  while (!cursors_.empty()) {
    TSafeObject* cursor = cursors_.back();
    delete cursor;
    RemoveCursor(cursor);  // in case it did not
  }
  locks_.reset();
}

TDataEngine& TDataDirectory::Engine() const { return session_->Engine(); }

bool TDataDirectory::IsMemory() const { return IsMemoryDatabaseName(name_); }

void TDataDirectory::Release() {
  if (refCount_ > 0) --refCount_;
}

std::string TDataDirectory::GetDisplayName() const {
  if (session_->IsServerSession()) return name_;
  return ExcludeTrailingDelimiter(directory_);
}

void TDataDirectory::CheckWritable(std::string_view tableName) const {
  if (!readOnly_) return;
  const std::string database = GetDisplayName();
  RaiseError(KORVEX_OSEACCES, {.database = database, .table = tableName});
}

void TDataDirectory::AddCursor(TSafeObject* cursor) { cursors_.push_back(cursor); }

void TDataDirectory::RemoveCursor(TSafeObject* cursor) { std::erase(cursors_, cursor); }

void TDataDirectory::AddStatement(TQueryStatement* statement) { statements_.push_back(statement); }

void TDataDirectory::RemoveStatement(TQueryStatement* statement) {
  std::erase(statements_, statement);
}

void TDataDirectory::GetTableNames(std::vector<std::string>& list) const {
  FileRegistryOf(Engine()).GetFileNames(IsMemory(), directory_ + "*" + Engine().TableDataExtension,
                                        list, /*withExtension=*/false);
}

}  // namespace korvex
