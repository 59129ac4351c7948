// The help database: one SQLite file ("varnis4.oth") that holds the help
// texts, their bindings to forms and controls, the help sequences and the
// attached files.
//
// Tables (every one with an integer primary key ID that the database assigns
// when a row is inserted without one):
//   Help    (ID, SeqID, HelpCaption, HelpText)   the texts; ID 1 is the
//           fallback text; SeqID > 0 marks the first step of that sequence
//   HelpIdx (ID, SearchText1, SearchText2, HelpID, HelpType)  form name,
//           control name (empty for the form itself) and the text shown
//   HelpObj (ID, Description, FileName, Object)  attached files, each a zip
//           archive of one file; the row "$$USED_IMAGES$$" holds the
//           pictures that the stored texts use (help_images.h)
//   HelpSeq (ID, SeqID, HelpID, Sequence)        the steps of the sequences
//
// The triggers of the schema keep the sequences consistent, so writers only
// insert, move and delete rows:
//   - a step inserted with SeqID NULL or 0 starts a new sequence (the next
//     free SeqID) as its step 1; a step inserted with a SeqID is appended;
//   - setting a step's Sequence to a neighbour's number swaps the two;
//   - deleting a step closes the gap: the steps behind it move up by one,
//     so the numbers stay 1..n;
//   - the Help row of step 1 carries the SeqID, no other Help row does; an
//     empty sequence marks none;
//   - deleting a Help row deletes its steps and its context entries.
// The triggers rely on SQLite's default that a trigger's own statements do
// not fire that same trigger again (recursive triggers off).
//
// Case: the connection registers its own upper() and LIKE, which follow
// Unicode (QString's case mapping), so "Größe" and "GRÖSSE" compare equal,
// as a German user expects. Every value from outside reaches SQL as a bound
// parameter, never quoted into the statement.
//
// Text: texts are written as UTF-8. Texts read are UTF-8 when they are valid
// UTF-8, else Windows-1252 (databases written by the old Windows program).
//
// Failures raise EHelpDatabaseError with SQLite's message. One connection
// belongs to one thread (the user-interface thread).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace varnis::help {

// The file name of the help database in the system-data folder.
inline constexpr char kHelpDatabaseName[] = "varnis4.oth";
// The HelpObj row that holds the pictures of the stored help texts.
inline constexpr char kUsedImagesFileName[] = "$$USED_IMAGES$$";
inline constexpr char kUsedImagesDescription[] = "vom System erstellt - NICHT LÖSCHEN";

class EHelpDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The statements that create the schema: four tables, eight triggers, seven
// indexes, each with "IF NOT EXISTS".
const std::vector<std::string_view>& HelpSchemaStatements();

// Makes sure the help file exists with the schema. False when the folder of
// fileName does not exist (nothing is created) or when the schema could not
// be created (the new file is removed again, so that a later start does not
// take an empty file for a help database). True when the file exists (its
// schema is not touched) or was created. The schema is created in one
// transaction: all of it or nothing.
bool CreateHelpDatabase(const std::string& fileName);

// The file that `path` names: `path` itself when it exists, else the one
// entry of its folder whose name equals the file name ignoring case, else
// `path` unchanged.
std::string FindFileIgnoringCase(const std::string& path);

// One row of the help text query: a Help row and, when it has any, one of
// its context entries (the Help row comes once per context entry).
struct THelpTextRow {
  std::int64_t ID = 0;
  std::int64_t SeqID = 0;  // NULL as 0
  QString HelpCaption;
  QString HelpText;
  QString SearchText1;  // empty without a context entry
  QString SearchText2;
};

// One hit of the search: a help text and one of its context entries (empty
// without one).
struct THelpSearchHit {
  std::int64_t ID = 0;
  std::int64_t SeqID = 0;  // NULL as 0
  QString HelpCaption;
  QString SearchText1;
  QString SearchText2;
};

// One step of a help sequence with the headline and text it shows.
struct THelpSeqStep {
  std::int64_t ID = 0;
  std::int64_t SeqID = 0;
  std::int64_t HelpID = 0;
  std::int64_t Sequence = 0;
  QString HelpCaption;
  QString HelpText;
};

// A context entry: form name, control name (empty for the form itself), the
// text shown, and how it was made (0 chosen in the editor's tree, 1 typed).
struct THelpIdxRow {
  std::int64_t ID = 0;
  QString SearchText1;
  QString SearchText2;
  std::int64_t HelpID = 0;
  std::int64_t HelpType = 0;
};

// An attached file: a zip archive of one file.
struct THelpObject {
  std::int64_t ID = 0;
  QString Description;
  QString FileName;
  QByteArray Object;
};

class THelpDatabase {
 public:
  THelpDatabase() = default;
  ~THelpDatabase();
  THelpDatabase(const THelpDatabase&) = delete;
  THelpDatabase& operator=(const THelpDatabase&) = delete;

  // Opens an existing help file for reading and writing (an open one is
  // closed first) and registers the Unicode upper() and LIKE.
  void Open(const std::string& fileName);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  sqlite3* Handle() const { return db_; }

  // A prepared statement with bound parameters (1-based, as in SQLite).
  class TStatement {
   public:
    TStatement(sqlite3* db, std::string_view sql);
    ~TStatement();
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    TStatement& Bind(int index, std::int64_t value);
    TStatement& Bind(int index, const QString& text);
    TStatement& BindBlob(int index, const QByteArray& bytes);
    TStatement& BindNull(int index);
    // True while a row is there; false when the statement is done.
    bool Step();
    bool IsNull(int column) const;
    std::int64_t Int(int column) const;  // NULL as 0
    QString Text(int column) const;      // NULL as empty
    QByteArray Blob(int column) const;

   private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
  };

  TStatement Prepare(std::string_view sql) const;
  // Runs statements without parameters.
  void Exec(std::string_view sql) const;
  std::int64_t LastInsertRowId() const;

  // --- The context lookup ------------------------------------------------

  // Whether a context entry binds form `form` and control `control` (empty:
  // the form itself; an entry whose SearchText2 is NULL counts as empty),
  // both compared ignoring case.
  bool HasContext(const QString& form, const QString& control) const;

  // The help text query. When form + control is not empty: the texts bound
  // to the form and that control, names ignoring case; with an empty control
  // the texts bound to the form itself, or, when the form has no entry of its
  // own, every text bound to it. Else, when helpId >= 0, the text with that
  // ID; else every text. Each Help row comes joined with its context
  // entries; no order.
  std::vector<THelpTextRow> QueryHelp(const QString& form, const QString& control,
                                      std::int64_t helpId) const;

  std::int64_t HelpCount() const;
  // Appends a Help row and answers its ID.
  std::int64_t AppendHelp(const QString& caption, const QString& text);

  // --- Search, sequences and attached files -------------------------------

  // The help texts whose headline, text or context names contain one of
  // `words` (letter case ignored the Unicode way; "%" and "_" are plain
  // characters), each text once, ordered by ID. An empty word matches every
  // non-NULL value.
  std::vector<THelpSearchHit> SearchHelp(const QStringList& words) const;
  // The steps of sequence seqId in their order.
  std::vector<THelpSeqStep> QuerySequence(std::int64_t seqId) const;
  // The help texts that start a sequence (SeqID > 0), ordered by headline.
  std::vector<THelpSearchHit> SequenceStarts() const;
  // Appends a step: with seqId 0 as step 1 of a new sequence, else at the
  // end of seqId. Answers the step's row (the triggers fill SeqID and
  // Sequence).
  THelpSeqStep AppendSequenceStep(std::int64_t seqId, std::int64_t helpId);
  // Moves step `stepId` to `sequence` (the triggers swap it with the step
  // standing there) and removes a step.
  void MoveSequenceStep(std::int64_t stepId, std::int64_t sequence);
  void DeleteSequenceStep(std::int64_t stepId);
  // The HelpObj row with that ID.
  std::optional<THelpObject> FindHelpObject(std::int64_t id) const;

  // --- Editing (the help editor) ------------------------------------------

  // Every Help row (no context entries), ordered by ID.
  std::vector<THelpTextRow> HelpTexts() const;
  void UpdateHelp(std::int64_t id, const QString& caption, const QString& text);
  void DeleteHelp(std::int64_t id);
  // Every context entry, ordered by SearchText1, SearchText2.
  std::vector<THelpIdxRow> Contexts() const;
  // Inserts the row (ID 0) or updates it; answers its ID.
  std::int64_t SaveContext(const THelpIdxRow& row);
  void DeleteContext(std::int64_t id);
  // Every HelpObj row without its Object, ordered by ID.
  std::vector<THelpObject> HelpObjects() const;
  // Inserts the row (ID 0) or updates it; answers its ID. `withObject`
  // false keeps the stored Object.
  std::int64_t SaveHelpObject(const THelpObject& row, bool withObject);
  void DeleteHelpObject(std::int64_t id);

  // The Object of the "$$USED_IMAGES$$" row (found by FileName ignoring
  // case); nothing when there is no such row.
  std::optional<QByteArray> ReadUsedImages() const;
  // Writes it into that row, appending the row when there is none.
  void WriteUsedImages(const QByteArray& object);

 private:
  // Runs a statement whose one parameter ?1 is a row ID.
  void RunForId(std::string_view sql, std::int64_t id);
  std::vector<THelpTextRow> RunHelpQuery(const QString& form, const QString& control,
                                         std::int64_t helpId, bool formOnly) const;

  sqlite3* db_ = nullptr;
};

}  // namespace varnis::help
