// The SQL statement object: prepares the text of one SQL statement on a
// database into a parsed query (query.h).
//
// TQueryStatement owns the statement's expression parser (through which the
// grammar reads the whole text), its expression verifier, its main query and
// the list of its "?" parameters. Prepare parses the text; the semantic
// preparation of the tables and expressions and the execution build on the
// parsed query.
//
// The statement reaches its database and that database's session only
// through TSqlDatabase, which the owner of the statement supplies.
//
// Passwords: the password of ENCRYPTED WITH is kept in the query for the
// table operations, but every text that echoes the statement (the statement
// texts of the queries, which plans show, and syntax errors at the password)
// shows it masked as kMaskedPassword.
//
// Ownership: the statement owns its parser, verifier, query and parameter
// list; the parameter list borrows the parameter nodes from the query's
// trees. The database is borrowed and must outlive the statement.
//
// Threads: a statement is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_sql_services.h"
#include "engine/expr/exp_verifier.h"
#include "engine/sql/query.h"
#include "engine/support/safe_object.h"

namespace korvex {

// What a statement needs of the database it works on and of its session.
class TSqlDatabase {
 public:
  virtual ~TSqlDatabase() = default;
  // The database's name in messages.
  virtual std::string GetDisplayName() const = 0;
  // The session is the server side of a remote connection: table names
  // then name server databases.
  virtual bool IsServerSession() const = 0;
  // The database is the in-memory database "Memory".
  virtual bool IsMemoryDatabase() const = 0;
  // On a server session the database's name, otherwise its directory path.
  virtual std::string GetDatabaseName() const = 0;
  // Raises the session's error when the current user does not hold the
  // right on the named database.
  virtual void CheckDatabaseRight(std::string_view databaseName, TDatabaseRight right) = 0;
};

// What stands for a password wherever a statement's text is echoed.
inline constexpr std::string_view kMaskedPassword = "'********'";

class TQueryStatement : public TSafeObject, public TSqlStatementService {
 public:
  explicit TQueryStatement(TSqlDatabase& database);
  ~TQueryStatement() override;

  TSqlDatabase& Database() const { return database_; }
  TExpressionParser& Parser() { return parser_; }
  TExpressionVerifier& Verifier() { return verifier_; }
  // The main query; a new one for every Prepare.
  TDataQuery& Query() const { return *query_; }

  // Set before Prepare: a SELECT should return a live result where
  // possible, and at most this many rows (-1: no limit).
  void SetRequestLive(bool value) { requestLive_ = value; }
  void SetMaxRowCount(int32_t value);

  // Parses one statement. line and column: where the text starts in the
  // script it comes from (1 and 1 for a lone statement), so that errors
  // name positions in the script. Raises the engine's error 11949 "SQL
  // parsing error - <message> at line <l>, column <c>" on a syntax error;
  // the statement can then be prepared again or freed. Preparing again
  // starts from a new query.
  void Prepare(std::string_view text, int32_t line, int32_t column);

  // After Prepare: the statement kind (kQuerySelect ...; 0 before) and the
  // parameters in the order of their markers.
  uint8_t Kind() const { return kind_; }
  int32_t ParamCount() const { return static_cast<int32_t>(params_.size()); }
  const std::vector<TExpToken*>& Params() const { return params_; }

  // The statement's text from offset begin to end with every password
  // literal inside masked.
  std::string EchoText(size_t begin, size_t end) const;
  // Records that the text from begin to end holds a password literal.
  void AddSecretSpan(size_t begin, size_t end) { secretSpans_.emplace_back(begin, end); }

  // ---- TSqlStatementService ----
  std::unique_ptr<TSqlQueryService> CreateQuery() override;
  void AddParameter(TExpToken& node) override;

 private:
  TSqlDatabase& database_;
  TExpressionParser parser_;
  TExpressionVerifier verifier_;
  std::unique_ptr<TDataQuery> query_;
  std::vector<TExpToken*> params_;
  std::vector<std::pair<size_t, size_t>> secretSpans_;
  bool requestLive_ = false;
  int32_t maxRowCount_ = -1;
  uint8_t kind_ = 0;
};

}  // namespace korvex
