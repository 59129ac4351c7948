/*
 * Registers a statement with its database on construction and removes it on destruction.
 */
#include "engine/core/query_statement.h"

#include "engine/core/database.h"

namespace korvex {

TQueryStatement::TQueryStatement(TDataDirectory& database) : database_(&database) {
  database_->AddStatement(this);
}

// The database must outlive the statement.
TQueryStatement::~TQueryStatement() { database_->RemoveStatement(this); }

}  // namespace korvex
