// TQueryStatement: an SQL statement of a database, as far as the database
// needs to know it.
//
// A statement registers itself with its database when it is made and leaves
// it when it is freed. The SQL engine builds its statements on this class.
// A statement is made with new and freed by whoever made it, unless its
// database ends first: the database then frees every statement still
// registered, and the maker's pointer goes stale (test it with
// TSafeObject::IsValid before freeing).
//
// Threads: used by the thread of the database's session.
#pragma once

#include "engine/support/safe_object.h"

namespace korvex {

class TDataDirectory;

class TQueryStatement : public TSafeObject {
 public:
  explicit TQueryStatement(TDataDirectory& database);
  ~TQueryStatement() override;

  TDataDirectory& Database() const { return *database_; }

 private:
  TDataDirectory* database_;
};

}  // namespace korvex
