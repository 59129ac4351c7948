// The database component: names and paths, opening and closing through the
// session, transactions.

#include "engine/components/database_component.h"

#include <algorithm>

#include "engine/components/table_component.h"

#include "engine/components/engine_component.h"
#include "engine/components/engine_text.h"
#include "engine/components/session_component.h"
#include "engine/components/src/component_names.h"
#include "engine/components/src/engine_boundary.h"
#include "engine/support/text_helpers.h"
#include "platform/core/database_error.h"
#include "platform/core/exception_hook.h"

#include <algorithm>

namespace korvex {

namespace {

using varnis::platform::EDatabaseError;

// Takes the message in three pieces: "Database name '", "Sales" and "' already exists" give
// "Database name 'Sales' already exists". It never returns, so the checks that call it need no
// else branch.
[[noreturn]] void RaiseWithName(std::string_view before, std::string_view name,
                                std::string_view after) {
  throw EDatabaseError(std::string(before) + std::string(name) + std::string(after));
}

}  // namespace

// Without a session the database joins the default one, and GetDefaultSession throws when no
// engine component exists. The name is copied because ResolveSession later looks the session up by
// name, not by pointer.
TKORVEXDatabase::TKORVEXDatabase(TKORVEXSession* session)
    : session_(session != nullptr ? session : &GetDefaultSession()) {
  sessionName_ = session_->SessionName();
  session_->AddDatabase(*this);
}

// The flag is set after the delegated constructor has already added the database to the session. A
// temporary database may have an empty or qualified name, and gives way in CheckDuplicateName when
// unused.
TKORVEXDatabase::TKORVEXDatabase(TKORVEXSession& session, bool temporary)
    : TKORVEXDatabase(&session) {
  temporary_ = temporary;
}

TKORVEXDatabase::~TKORVEXDatabase() {
  try {
    Close();
  } catch (...) {
    // An exception must not leave a destructor, so a failed close is handed to the platform's
    // handler and the database still leaves its session below.
    varnis::platform::HandleException(std::current_exception());
  }
  if (session_ != nullptr) session_->RemoveDatabase(*this);
}

std::string TKORVEXDatabase::EngineVersion() const { return std::string(kEngineVersionText); }

// Leaves the old session's list before joining the new one. sessionName_ stays as it is, so a
// caller that moves the database for another reason than its name must update it too.
void TKORVEXDatabase::MoveToSession(TKORVEXSession& session) {
  if (session_ == &session) return;
  if (session_ != nullptr) session_->RemoveDatabase(*this);
  session_ = &session;
  session_->AddDatabase(*this);
}

void TKORVEXDatabase::SessionDestroyed() {
  // The session closed its databases before it went.
  engineDatabase_ = nullptr;
  attached_ = false;
  useCount_ = 0;
  // Kept in a local because session_ is cleared before the comparison with the default session
  // further down.
  TKORVEXSession* destroyed = session_;
  destroyed->RemoveDatabase(*this);
  session_ = nullptr;
  sessionName_.clear();
  TKORVEXEngine* engine = FindEngineComponent();
  if (engine != nullptr && &engine->DefaultSession() != destroyed) {
    MoveToSession(engine->DefaultSession());
    sessionName_ = session_->SessionName();
  }
}

// ---- Open and close -----------------------------------------------------------

void TKORVEXDatabase::CheckOpen() const {
  if (!Connected()) throw EDatabaseError("Cannot perform this operation on a closed database");
}

void TKORVEXDatabase::CheckClosed() const {
  if (Connected()) throw EDatabaseError("Cannot perform this operation on an open database");
}

void TKORVEXDatabase::CheckDatabaseName() const {
  if (databaseName_.empty() && !temporary_) throw EDatabaseError("Database name is missing");
}

void TKORVEXDatabase::SetConnected(bool connected) {
  if (connected)
    Open();
  else
    Close();
}

void TKORVEXDatabase::Open() {
  if (Connected()) return;
  // Runs while the database is still closed and before the name is checked, so the handler can
  // still set the name, directory or session.
  if (beforeConnect_) beforeConnect_(*this);
  CheckDatabaseName();
  ResolveSession(true);
  // Read only after ResolveSession, which may have put another session in session_ and has
  // activated it.
  TDataSession& session = *session_->EngineSession();
  const bool remote = session_->SessionType() == TSessionType::stRemote;
  const std::string name =
      ToEngineText(TrimPathDelimiters(remote ? remoteDatabase_ : databaseName_), "DatabaseName");
  // "Memory" opens the in-memory database; an empty directory is the
  // current folder of the process.
  const std::string directory = remote || IsMemoryDatabaseName(databaseName_)
                                    ? std::string()
                                    : ToEngineText(directory_, "Directory");
  // A remote database is opened on the server (the attach-only form is the
  // SQL result's, which gets its handle from the reply).
  engineDatabase_ = &CallEngine([&]() -> TDataDirectory& {
    return session.OpenDirectory(name, directory, false, /*nameOnly=*/false, keepTablesOpen_);
  });
  attached_ = false;
  if (afterConnect_) afterConnect_(*this);
}

void TKORVEXDatabase::Close() {
  if (!Connected() || closing_) return;
  if (beforeDisconnect_) beforeDisconnect_(*this);
  // Data sets may call back into the database while they disconnect; a nested Close then returns
  // at once instead of walking the same list.
  closing_ = true;
  while (!clients_.empty()) {
    TKORVEXDBDataSet* client = clients_.back();
    // Disconnect may unregister the client itself. If the client is still last afterwards it is
    // popped below, so the loop does not meet it again.
    client->Disconnect();
    // A data set that kept the database lets go of it here.
    if (!clients_.empty() && clients_.back() == client) clients_.pop_back();
  }
  closing_ = false;
  // The handle is cleared before the engine is called, so an error from CloseDirectory leaves no
  // stale pointer here. In that case afterDisconnect_ does not run.
  TDataDirectory* database = engineDatabase_;
  engineDatabase_ = nullptr;
  useCount_ = 0;
  // An attached directory was not opened by this object, so it is only forgotten. One from Open is
  // closed through the engine session, if there still is one.
  if (attached_) {
    attached_ = false;
  } else if (TDataSession* session = session_->EngineSession()) {
    CallEngine([&] { session->CloseDirectory(database); });
  }
  if (afterDisconnect_) afterDisconnect_(*this);
}

// Takes over a directory that is already open, and replaces the name and directory with those of
// the engine object, converted to UTF-8. Close will not close it.
void TKORVEXDatabase::AttachDirectory(TDataDirectory& directory) {
  CheckClosed();
  engineDatabase_ = &directory;
  attached_ = true;
  databaseName_ = FromEngineText(directory.Name());
  directory_ = FromEngineText(ExcludeTrailingDelimiter(directory.Directory()));
}

// Registering twice has no effect, so one UnregisterClient is enough. Close works from the back of
// this list, which means the latest client disconnects first.
void TKORVEXDatabase::RegisterClient(TKORVEXDBDataSet& dataSet) {
  if (std::find(clients_.begin(), clients_.end(), &dataSet) == clients_.end()) clients_.push_back(&dataSet);
}

void TKORVEXDatabase::UnregisterClient(TKORVEXDBDataSet& dataSet) {
  std::erase(clients_, &dataSet);
}

// ---- Session ------------------------------------------------------------------

void TKORVEXDatabase::ResolveSession(bool activate) {
  // With activate, an unknown session name throws. Without it, FindSession may return null and the
  // database stays where it is, so a name can be set before its session exists. An empty name
  // means the default session.
  TKORVEXEngine& engine = GetEngineComponent();
  TKORVEXSession* found =
      activate ? &engine.GetSession(sessionName_) : engine.FindSession(sessionName_);
  if (found != nullptr) MoveToSession(*found);
  try {
    CheckDuplicateName(databaseName_);
  } catch (...) {
    // The name was accepted in the previous session but clashes in this one. It is cleared so that
    // the database does not stay in the new session under a duplicate name.
    databaseName_.clear();
    throw;
  }
  if (activate) session_->SetActive(true);
}

// An empty name clashes with nothing. The list is searched afresh on each pass because
// FreeTemporary changes it; with two unused temporary namesakes, two passes free them and a third
// finds none and returns.
void TKORVEXDatabase::CheckDuplicateName(std::string_view name) {
  if (name.empty() || session_ == nullptr) return;
  for (;;) {
    const auto& databases = session_->Databases();
    const auto other = std::find_if(databases.begin(), databases.end(), [&](const auto* d) {
      return d != this && SameDatabaseName(d->DatabaseName(), name);
    });
    if (other == databases.end()) return;
    if (!(*other)->Temporary() || (*other)->UseCount() > 0)
      RaiseWithName("Database name '", name, "' already exists");
    // A temporary database nobody uses gives way to the permanent name.
    session_->FreeTemporary(**other);
  }
}

// ---- Properties -------------------------------------------------------------------

void TKORVEXDatabase::SetDatabaseName(std::string_view name) {
  std::string value = NormalizePathDelimiters(name);
  // Compared after normalizing, so setting the same name again is accepted even on an open
  // database.
  if (value == databaseName_) return;
  CheckClosed();
  if (!value.empty() && IsQualifiedName(value) && !temporary_)
    RaiseWithName("Database name '", value, "' is not valid");
  // The converted text is dropped; the call is made for its error, so that unusable text is
  // refused here rather than in Open. The old name is kept until the checks have passed.
  ToEngineText(value, "DatabaseName");
  CheckDuplicateName(value);
  databaseName_ = std::move(value);
}

void TKORVEXDatabase::SetDirectory(std::string_view directory) {
  std::string value = NormalizePathDelimiters(directory);
  // Without trailing delimiters; the root keeps its one.
  while (value.size() > 1 && value.back() == kPathDelimiter) value.pop_back();
  if (value == directory_) return;
  CheckClosed();
  ToEngineText(value, "Directory");
  directory_ = std::move(value);
}

void TKORVEXDatabase::SetRemoteDatabase(std::string_view name) {
  std::string value = TrimPathDelimiters(NormalizePathDelimiters(name));
  if (value == remoteDatabase_) return;
  CheckClosed();
  ToEngineText(value, "RemoteDatabase");
  remoteDatabase_ = std::move(value);
}

void TKORVEXDatabase::SetKeepConnection(bool keep) {
  keepConnection_ = keep;
  // Closes an idle database at once. While useCount_ is above zero the connection stays open here.
  if (!keep && Connected() && useCount_ == 0) Close();
}

void TKORVEXDatabase::SetKeepTablesOpen(bool keep) {
  if (keep == keepTablesOpen_) return;
  CheckClosed();
  keepTablesOpen_ = keep;
}

void TKORVEXDatabase::SetSessionName(std::string_view name) {
  if (name == sessionName_) return;
  // The session can change only while closed, because the engine handle belongs to the old
  // session. ResolveSession(false) then moves the database without activating anything.
  CheckClosed();
  sessionName_.assign(name);
  ResolveSession(false);
}

// ---- Transactions ------------------------------------------------------------------

bool TKORVEXDatabase::InTransaction() const {
  return Connected() && engineDatabase_->InTransaction();
}

void TKORVEXDatabase::StartTransaction(const std::vector<std::string>* tables) {
  CheckOpen();
  if (engineDatabase_->InTransaction())
    RaiseWithName("Database '", databaseName_, "' already has an active transaction");
  std::vector<std::string> engineTables;
  // Names are converted before the engine is called, so an unusable one starts no transaction. A
  // null list reaches the engine as null, while an empty list reaches it as an empty list.
  if (tables != nullptr)
    for (const std::string& table : *tables) engineTables.push_back(ToEngineText(table, "table"));
  CallEngine([&] {
    engineDatabase_->StartTransaction(false, tables != nullptr ? &engineTables : nullptr);
  });
}

void TKORVEXDatabase::Commit(bool forceFlush) {
  CheckOpen();
  if (!engineDatabase_->InTransaction())
    RaiseWithName("Database '", databaseName_, "' has no active transaction");
  CallEngine([&] { engineDatabase_->Commit(forceFlush, true); });
}

void TKORVEXDatabase::Rollback() {
  CheckOpen();
  if (!engineDatabase_->InTransaction())
    RaiseWithName("Database '", databaseName_, "' has no active transaction");
  CallEngine([&] { engineDatabase_->Rollback(); });
}

}  // namespace korvex
