// The grammars of the statements that define and maintain tables: CREATE
// TABLE, ALTER TABLE, CREATE INDEX, and the table statements EMPTY,
// OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, DROP, RENAME and DROP
// INDEX.

#include <cstring>
#include <limits>
#include <memory>

#include "engine/expr/exp_typing.h"
#include "engine/sql/src/query_parser.h"
#include "engine/support/field_types.h"
#include "engine/support/text_helpers.h"

namespace korvex {

namespace {

// The words after which a column list of CREATE TABLE gives way to the
// primary key and the table options.
const std::initializer_list<std::string_view> kColumnListEndWords = {
    "CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", "TEXT", "DESCRIPTION", "BLOB", "LOCALE", "ENCRYPTED", "USER"};
// The words that can open a primary key definition. ParseCreateTable tests them once its column
// list has ended, and ParseAlterTable tests them after ADD or REDEFINE to tell a key from a
// column. They also belong to kColumnListEndWords; without that, the CREATE TABLE loop would read
// PRIMARY as a column name.
const std::initializer_list<std::string_view> kPrimaryKeyWords = {"CONSTRAINT", "PRIMARY", "UNIQUE",
                                                                      "NOCASE"};
// Words after a REDEFINE's column that are no new name.
const std::initializer_list<std::string_view> kRedefineAttributeWords = {
    "AT",      "DESCRIPTION", "NOT",  "NULLABLE", "DEFAULT", "MIN",  "MINIMUM", "MAX",    "MAXIMUM",
    "CHARCASE", "COMPRESS",   "TEXT", "STOP",     "SPACE",   "INCLUDE", "INDEX", "BLOB",  "LOCALE",
    "ENCRYPTED", "USER",      "LAST", "NOBACKUP"};

// A string of subtype 0: what DELIMITER and DECIMAL take.
constexpr TExpTypeRule kPlainString{{kFieldString}, {kSubtypeNone}};

}  // namespace

// Appends an empty index definition stamped with the given position. The list owns it through a
// pointer, so the returned reference stays valid when later clauses append more indexes.
TCreateIndex& TQueryParser::NewIndex(int32_t line, int32_t column) {
  auto index = std::make_unique<TCreateIndex>(query_);
  index->Line = line;
  index->Column = column;
  query_.CreateIndexes.push_back(std::move(index));
  return *query_.CreateIndexes.back();
}

// Returns false without moving the scanner when IF is not there. Once IF is read, EXISTS must
// follow, so a table or column called IF has to be written as [IF].
bool TQueryParser::ParseIfExists() {
  if (!SkipWord("IF")) return false;
  ExpectWord("EXISTS");
  return true;
}

bool TQueryParser::ParseIfNotExists() {
  if (!SkipWord("IF")) return false;
  ExpectWord("NOT");
  ExpectWord("EXISTS");
  return true;
}

// ---- CREATE TABLE -------------------------------------------------------------------

void TQueryParser::ParseCreateTable() {
  if (ParseIfNotExists()) query_.IfNotExists = 1;
  query_.TableName = ParseTableName();
  parser_.ExpectTokenKind('(');
  // The test runs again after each comma, so in (a INTEGER, PRIMARY KEY (a)) the second turn sees
  // PRIMARY and leaves the list. In (a INTEGER PRIMARY KEY) no comma comes first, and
  // ParseColumnAttributes takes the key as an attribute of the column instead.
  while (!parser_.IsTokenKind(')') && !AnyWord(kColumnListEndWords)) {
    query_.CreateFields.push_back(std::make_unique<TCreateField>(query_));
    TCreateField& field = *query_.CreateFields.back();
    ParseColumnDefinition(field, TTypeWord::kRequired);
    if (!parser_.IsTokenKind(',')) ParseColumnAttributes(field);
    if (!parser_.SkipTokenKind(',')) break;
  }
  if (AnyWord(kPrimaryKeyWords)) {
    ParsePrimaryKeyDefinition(NewIndex(parser_.GetLine(), parser_.GetColumn()));
  }
  // The options of CREATE TABLE stand inside the column parentheses, so they are read before the
  // closing one; ALTER TABLE reads the same options after its last clause.
  ParseCreateTableOptions();
  parser_.ExpectTokenKind(')');
  ParseEndOfStatement();
}

// [CONSTRAINT name] [UNIQUE] [NOCASE] PRIMARY KEY (columns) [COMPRESS ...]
// [NOKEYSTATS]; the constraint name is neither kept nor checked.
void TQueryParser::ParsePrimaryKeyDefinition(TCreateIndex& index) {
  if (SkipWord("CONSTRAINT")) parser_.NextToken();
  // UNIQUE and NOCASE are accepted only before PRIMARY KEY, in that order.
  ParseIndexFlags(index);
  ExpectWord("PRIMARY");
  ExpectWord("KEY");
  index.PrimaryKey = 1;
  ParseIndexColumns(index, false);
  ParseIndexCompression(index);
  ParseNoKeyStats(index);
}

// Reads one column name and the data type after it, if any. REDEFINE may call it twice for one
// field: the first call fills NameToken, the second finds it taken and fills NewNameToken. For
// REDEFINE a b INTEGER the first call reads a without a type, the second reads b with INTEGER.
// Name stays "a", NewName becomes "b", and the type and DefinitionText come from the second call.
void TQueryParser::ParseColumnDefinition(TCreateField& field, TTypeWord typeWord) {
  parser_.MarkStart2();
  TExpTree token = parser_.ParsePrimary(0);
  // Taken before the data type is read, so the text covers the name alone.
  field.DefinitionText = MarkedItemText();
  // The reference is to the token itself, not to its owner, so it stays usable after the ownership
  // moves into the field below.
  TExpToken& read = *token;
  if (field.NameToken == nullptr) {
    field.NameToken = std::move(token);
  } else {
    field.NewNameToken = std::move(token);
  }
  verifier_.CheckColumnToken(*field.NameToken);
  if (field.NewNameToken != nullptr) verifier_.CheckColumnToken(*field.NewNameToken);
  field.Name = Short(field.NameToken->Name);

  // The type is parsed into the name's own token and copied to the field from there. With an
  // optional type that is not written the field's type members are left alone, so a REDEFINE that
  // only renames brings no type.
  if (parser_.ParseDataType(read, 0, typeWord)) {
    verifier_.SetCastSize(read);
    field.DataType = read.DataType;
    field.SubType = read.SubType;
    switch (read.DataType) {
      case kFieldString:
        // The declared length: the size counts the terminating zero.
        field.Size = static_cast<int16_t>(read.Size - 1);
        break;
      // Byte types take the size as it is, without the subtraction made for strings: a size of 21
      // gives 21 here but 20 for a string.
      case kFieldBytes:
      case kFieldVarBytes:
        field.Size = static_cast<int16_t>(read.Size);
        break;
      case kFieldBcd:
        field.Scale = read.Scale;
        break;
      default:
        break;
    }
  }
  // Only the second call for a REDEFINE gets here with a new name; the first leaves NewName
  // untouched.
  if (field.Redefine && field.NewNameToken != nullptr) field.NewName = Short(field.NewNameToken->Name);
}

// Tries each attribute once, in a fixed order, and skips those not written. An attribute out of
// order stays unread: after MAX 9 MIN 1 the scanner still stands on MIN, and the caller raises the
// syntax error when it expects the end of the list or statement. The Given flags record what was
// written, so an explicit NULLABLE can be told from no word at all.
void TQueryParser::ParseColumnAttributes(TCreateField& field) {
  if (SkipWord("DESCRIPTION")) {
    field.Description = Short(parser_.TokenString());
    field.DescriptionGiven = 1;
    parser_.NextToken();
  }
  if (SkipWord("NOT")) {
    ExpectWord("NULL");
    field.Required = 1;
    field.RequiredGiven = 1;
  } else if (SkipWord("NULLABLE")) {
    field.Required = 0;
    field.RequiredGiven = 1;
  }
  // A key or unique attribute becomes an index of its own with this single column, in the same
  // list as the indexes defined by separate clauses. A unique index takes the column's name.
  if (Word("PRIMARY") || Word("UNIQUE")) {
    TCreateIndex& index = NewIndex(parser_.GetLine(), parser_.GetColumn());
    if (SkipWord("UNIQUE")) {
      index.Unique = 1;
      index.Name = field.Name;
    } else {
      parser_.NextToken();
      ExpectWord("KEY");
      index.PrimaryKey = 1;
    }
    auto column = std::make_unique<TCreateIndexField>(query_);
    // The index column owns a copy, because the field keeps its own name token.
    column->ColumnToken.reset(CopyExpression(field.NameToken.get()));
    column->ColumnName = field.Name;
    column->ItemText = field.DefinitionText;
    index.Fields.push_back(std::move(column));
  }
  if (SkipWord("DEFAULT")) {
    field.DefaultValue = ParseColumnConstant(0);
    field.DefaultGiven = 1;
  }
  if (SkipWord("MIN") || SkipWord("MINIMUM")) {
    field.MinValue = ParseColumnConstant(1);
    field.MinGiven = 1;
  }
  if (SkipWord("MAX") || SkipWord("MAXIMUM")) {
    field.MaxValue = ParseColumnConstant(2);
    field.MaxGiven = 1;
  }
  if (SkipWord("CHARCASE")) {
    if (Word("UPPER")) {
      field.CharCase = kCharCaseUpper;
    } else if (Word("LOWER")) {
      field.CharCase = kCharCaseLower;
    } else if (Word("NOCHANGE")) {
      field.CharCase = kCharCaseNoChange;
    } else {
      parser_.RaiseExpected("UPPER, LOWER, or NOCHANGE");
    }
    field.CharCaseGiven = 1;
    // The tests above only look at the word, so this one step consumes whichever of the three
    // matched.
    parser_.NextToken();
  }
  if (SkipWord("COMPRESS")) {
    // ParseInteger refuses anything above 255, so the cast cannot cut the value.
    field.Compression = static_cast<uint8_t>(ParseInteger(std::numeric_limits<uint8_t>::max()));
    field.CompressionGiven = 1;
  }
}

// Reads a constant as text without evaluating it: -5 becomes "-5", 'abc' becomes abc without
// quotes, and CURRENT_DATE stays that word. The kind (0 default, 1 minimum, 2 maximum) only
// selects the wording of the error.
std::string TQueryParser::ParseColumnConstant(int kind) {
  static constexpr std::string_view kWhat[] = {"default expression", "minimum expression",
                                               "maximum expression"};
  const bool accepted = AnyWord({"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID", "TRUE",
                                 "FALSE"}) ||
                        parser_.IsStringToken() || parser_.IsTokenKind(kScanInteger) ||
                        parser_.IsTokenKind(kScanNumber) || parser_.IsTokenKind('-') || parser_.IsTokenKind('+');
  if (!accepted) parser_.RaiseExpected(kWhat[kind]);
  // The value of a token: a string without its quotes, anything else as
  // written.
  auto value = [&] {
    return parser_.IsStringToken() ? parser_.TokenString() : std::string(parser_.TokenText());
  };
  std::string text;
  if (parser_.IsTokenKind('-') || parser_.IsTokenKind('+')) {
    // A sign is a token of its own, so it is copied before the scanner moves on and the next token
    // is appended to it.
    text = std::string(parser_.TokenText());
    parser_.NextToken();
  }
  text += value();
  parser_.NextToken();
  return Short(text);
}

// ---- Index definitions --------------------------------------------------------------

void TQueryParser::ParseIndexFlags(TCreateIndex& index) {
  // The flags are only set here, never cleared, so values that ParseCreateIndex put in beforehand
  // survive.
  if (SkipWord("UNIQUE")) index.Unique = 1;
  if (SkipWord("NOCASE")) index.NoCase = 1;
}

// Reads a parenthesised list of index columns. Only the text index passes allowEmpty, which
// permits "()"; otherwise at least one column is due, and another after every comma.
void TQueryParser::ParseIndexColumns(TCreateIndex& index, bool allowEmpty) {
  parser_.ExpectTokenKind('(');
  if (!(allowEmpty && parser_.IsTokenKind(')'))) {
    do {
      index.Fields.push_back(std::make_unique<TCreateIndexField>(query_));
      ParseIndexColumn(*index.Fields.back());
    } while (parser_.SkipTokenKind(','));
  }
  parser_.ExpectTokenKind(')');
}

void TQueryParser::ParseIndexColumn(TCreateIndexField& field) {
  parser_.MarkStart2();
  field.ColumnToken = parser_.ParsePrimary(0);
  if (SkipWord("ASC") || SkipWord("ASCENDING")) {
    field.Descending = 0;
  } else if (SkipWord("DESC") || SkipWord("DESCENDING")) {
    field.Descending = 1;
  }
  // Taken after the direction word, so the item text includes ASC or DESC, while ColumnName holds
  // the name alone.
  field.ItemText = MarkedItemText();
  verifier_.CheckColumnToken(*field.ColumnToken);
  field.ColumnName = Short(field.ColumnToken->Name);
}

// Without COMPRESS the index keeps the compression it was created with. After COMPRESS one of the
// four words is required.
void TQueryParser::ParseIndexCompression(TCreateIndex& index) {
  if (!SkipWord("COMPRESS")) return;
  if (Word("FULL")) {
    index.Compression = kIndexCompressFull;
  } else if (Word("DUPBYTE")) {
    index.Compression = kIndexCompressDupByte;
  } else if (Word("TRAILBYTE")) {
    index.Compression = kIndexCompressTrailByte;
  } else if (Word("NONE")) {
    index.Compression = kIndexCompressNone;
  } else {
    parser_.RaiseExpected("FULL, DUPBYTE, TRAILBYTE, or NONE");
  }
  parser_.NextToken();
}

void TQueryParser::ParseNoKeyStats(TCreateIndex& index) {
  if (SkipWord("NOKEYSTATS")) index.NoKeyStats = 1;
}

// ---- Table options ------------------------------------------------------------------

void TQueryParser::ParseCreateTableOptions() {
  // Each call returns at once when its first word is not there, so any option may be left out, but
  // those written must follow this order. One out of place is left for the caller, which then
  // fails on its closing token.
  ParseTextIndex();
  ParseTableDescription();
  ParseIndexPageSize();
  ParseBlobBlockSize();
  ParseLocale();
  ParseEncryption();
  ParseUserVersion();
  // Called twice so that MAJOR and MINOR can both be given, in either order; if the same one is
  // written twice, the later value stays.
  ParseUserVersion();
  ParseLastAutoInc();
}

void TQueryParser::ParseAlterTableOptions() {
  ParseCreateTableOptions();
  ParseNoBackup();
}

void TQueryParser::ParseTextIndex() {
  if (!Word("TEXT")) return;
  // The position is noted before TEXT is consumed, so the index points at its first word.
  const int32_t line = parser_.GetLine();
  const int32_t column = parser_.GetColumn();
  parser_.NextToken();
  ExpectWord("INDEX");
  query_.TextIndex = std::make_unique<TCreateIndex>(query_);
  query_.TextIndex->Line = line;
  query_.TextIndex->Column = column;
  ParseIndexColumns(*query_.TextIndex, true);
  if (SkipWord("STOP")) {
    ExpectWord("WORDS");
    // The constant is one text with the words separated by blanks: 'and or' gives the two words
    // "and" and "or".
    SplitStringToList(ParseConstantText(), " ", query_.StopWords);
    query_.StopWordsGiven = 1;
  }
  if (SkipWord("SPACE")) {
    ExpectWord("CHARS");
    query_.SpaceChars = StringToCharSet(ParseConstantText());
    query_.SpaceCharsGiven = 1;
  }
  if (SkipWord("INCLUDE")) {
    ExpectWord("CHARS");
    query_.IncludeChars = StringToCharSet(ParseConstantText());
    query_.IncludeCharsGiven = 1;
  }
}

void TQueryParser::ParseTableDescription() {
  if (!SkipWord("DESCRIPTION")) return;
  query_.Description = Short(parser_.TokenString());
  query_.DescriptionGiven = 1;
  parser_.NextToken();
}

void TQueryParser::ParseIndexPageSize() {
  if (!SkipWord("INDEX")) return;
  ExpectWord("PAGE");
  ExpectWord("SIZE");
  query_.IndexPageSize = static_cast<uint32_t>(ParseInteger(std::numeric_limits<uint32_t>::max()));
  query_.IndexPageSizeGiven = 1;
}

void TQueryParser::ParseBlobBlockSize() {
  if (!SkipWord("BLOB")) return;
  ExpectWord("BLOCK");
  ExpectWord("SIZE");
  query_.BlobBlockSize = static_cast<uint32_t>(ParseInteger(std::numeric_limits<uint32_t>::max()));
  query_.BlobBlockSizeGiven = 1;
}

void TQueryParser::ParseUserVersion() {
  if (!SkipWord("USER")) return;
  if (SkipWord("MAJOR")) {
    ExpectWord("VERSION");
    // The major version is a signed field and ends at 32767, whereas the minor one is unsigned and
    // goes up to 65535. Neither can be negative, since ParseInteger starts at 0.
    query_.UserMajorVersion = static_cast<int16_t>(ParseInteger(std::numeric_limits<int16_t>::max()));
    query_.UserMajorVersionGiven = 1;
  } else if (SkipWord("MINOR")) {
    ExpectWord("VERSION");
    query_.UserMinorVersion = static_cast<uint16_t>(ParseInteger(std::numeric_limits<uint16_t>::max()));
    query_.UserMinorVersionGiven = 1;
  } else {
    parser_.RaiseExpected("MAJOR or MINOR");
  }
}

void TQueryParser::ParseLastAutoInc() {
  if (!SkipWord("LAST")) return;
  ExpectWord("AUTOINC");
  query_.LastAutoInc = static_cast<int32_t>(ParseInteger(std::numeric_limits<int32_t>::max()));
  // This option marks the structure as changed instead of setting a Given flag as its neighbours
  // do.
  query_.StructureChanged = 1;
}

void TQueryParser::ParseNoBackup() {
  if (SkipWord("NOBACKUP")) query_.NoBackup = 1;
}

// ---- Constants of options -----------------------------------------------------------

std::string TQueryParser::ParseConstantText() {
  // Reads at the sum level rather than a single primary, so constants joined by operators are
  // accepted as one text.
  TExpTree value = parser_.ParseSum(0);
  return EvaluateConstantText(*value);
}

// Gives the first character of a constant string, so ';|' yields ';', and '\0' for a null. The
// type check has to come before the value is read, because only a string's value holds characters.
char TQueryParser::ParseConstantChar() {
  TExpTree value = parser_.ParsePrimary(0);
  verifier_.CheckType(*value, kPlainString, AllowNull::kNo);
  verifier_.CheckConstantToken(*value);
  return value->IsNull ? '\0' : static_cast<char>(value->Value[0]);
}

// ---- CREATE INDEX -------------------------------------------------------------------

void TQueryParser::ParseCreateIndex() {
  TCreateIndex& index = NewIndex(startLine_, startColumn_);
  // Flags already recorded on the query are carried over first, then ParseIndexFlags adds any that
  // still follow.
  index.Unique = query_.IndexUnique;
  index.NoCase = query_.IndexNoCase;
  ParseIndexFlags(index);
  // With no flag set the grammar goes straight on to IF NOT EXISTS or the name, so INDEX must have
  // been read before the call. After a flag word it is still due here.
  if (index.Unique || index.NoCase) ExpectWord("INDEX");
  if (ParseIfNotExists()) query_.IfNotExists = 1;
  if (!AtName()) parser_.RaiseExpected("index name");
  index.Name = Short(parser_.TokenString());
  parser_.NextToken();
  ExpectWord("ON");
  query_.TableName = ParseTableName();
  ParseIndexColumns(index, false);
  ParseIndexCompression(index);
  ParseNoKeyStats(index);
  ParseEndOfStatement();
}

// ---- ALTER TABLE --------------------------------------------------------------------

void TQueryParser::ParseAlterTable() {
  if (ParseIfExists()) query_.IfExists = 1;
  query_.TableName = ParseTableName();
  // Each turn reads one clause, and a comma leads to the next. A comma may also stand before the
  // first table option, because the loop then ends on a word that starts no clause.
  while (AnyWord({"ADD", "REDEFINE", "DROP"})) {
    // Both answers are taken before the verb is consumed; when neither holds, the clause is a
    // DROP.
    const bool add = Word("ADD");
    const bool redefine = Word("REDEFINE");
    parser_.NextToken();
    if (add || redefine) {
      if (AnyWord(kPrimaryKeyWords)) {
        TCreateIndex& index = NewIndex(parser_.GetLine(), parser_.GetColumn());
        index.Add = add ? 1 : 0;
        index.Redefine = redefine ? 1 : 0;
        ParsePrimaryKeyDefinition(index);
      } else {
        SkipWord("COLUMN");
        query_.CreateFields.push_back(std::make_unique<TCreateField>(query_));
        TCreateField& field = *query_.CreateFields.back();
        if (add) {
          field.Add = 1;
          if (ParseIfNotExists()) field.IfNotExists = 1;
          // A new column must have a type. A redefined or dropped one may leave it out.
          ParseColumnDefinition(field, TTypeWord::kRequired);
        } else {
          field.Redefine = 1;
          if (ParseIfExists()) field.IfExists = 1;
          ParseColumnDefinition(field, TTypeWord::kOptional);
          // Decides whether a second name follows the first. In REDEFINE a VARCHAR(20) AT 2 the
          // type is already read and AT is an attribute word, so there is none; in REDEFINE a b
          // the token b is none of the listed ends and is read as the new name. A new name spelled
          // like one of the attribute words must be written in brackets.
          const bool newName = !parser_.IsTokenKind(kScanEndOfText) && !parser_.IsTokenKind(';') &&
                               !parser_.IsTokenKind(',') && !AnyWord(kRedefineAttributeWords);
          if (newName) ParseColumnDefinition(field, TTypeWord::kOptional);
        }
        if (!parser_.IsTokenKind(',')) {
          // AT comes before every other attribute; after DESCRIPTION or NOT NULL it would no
          // longer be recognised.
          if (SkipWord("AT")) field.Position = static_cast<uint16_t>(ParseInteger(std::numeric_limits<uint16_t>::max()));
          ParseColumnAttributes(field);
        }
      }
    } else if (Word("CONSTRAINT") || Word("PRIMARY")) {
      // Dropping the key needs no columns: the entry carries just the Drop flag and its position,
      // and a constraint name is passed over unread.
      TCreateIndex& index = NewIndex(parser_.GetLine(), parser_.GetColumn());
      index.Drop = 1;
      if (SkipWord("CONSTRAINT")) parser_.NextToken();
      ExpectWord("PRIMARY");
      ExpectWord("KEY");
    } else {
      SkipWord("COLUMN");
      query_.CreateFields.push_back(std::make_unique<TCreateField>(query_));
      TCreateField& field = *query_.CreateFields.back();
      field.Drop = 1;
      if (ParseIfExists()) field.IfExists = 1;
      // Shares the reader of ADD and REDEFINE, so the dropped name gets the same column check; no
      // attributes are read after it.
      ParseColumnDefinition(field, TTypeWord::kOptional);
    }
    if (!parser_.SkipTokenKind(',')) break;
  }
  ParseAlterTableOptions();
  ParseEndOfStatement();
}

// ---- Table statements ---------------------------------------------------------------

void TQueryParser::ParseTableStatement() {
  // The table statements share this start, an optional IF EXISTS and a table name, and then differ
  // by the kind, which must be set before the call.
  if (ParseIfExists()) query_.IfExists = 1;
  query_.TableName = ParseTableName();
  switch (query_.Kind) {
    case kQueryOptimizeTable:
      // Without ON, IndexName is left as it was.
      if (SkipWord("ON")) {
        if (!AtName()) parser_.RaiseExpected("index name");
        query_.IndexName = Short(parser_.TokenString());
        parser_.NextToken();
      }
      ParseNoBackup();
      break;
    case kQueryExportTable:
    case kQueryImportTable:
      if (SkipWord("EXCLUSIVE")) query_.Exclusive = 1;
      // Export and import differ only in this word; the file name and the options after it are
      // read alike.
      ExpectWord(query_.Kind == kQueryExportTable ? "TO" : "FROM");
      if (!AtName()) parser_.RaiseExpected("file name");
      // Kept whole, as written: cutting it would name another file.
      query_.FileName = parser_.TokenString();
      parser_.NextToken();
      ParseExportOptions();
      break;
    case kQueryRepairTable:
      if (SkipWord("FORCEINDEXREBUILD")) query_.ForceIndexRebuild = 1;
      break;
    case kQueryRenameTable:
      ExpectWord("TO");
      query_.NewTableName = ParseTableName();
      break;
    case kQueryDropIndex:
      // The index is written as table.index. Without the dot only the table is named and IndexName
      // is not set.
      if (parser_.SkipTokenKind('.')) {
        if (!AtName()) parser_.RaiseExpected("index name");
        query_.IndexName = Short(parser_.TokenString());
        parser_.NextToken();
      }
      break;
    default:  // EMPTY, VERIFY, UPGRADE, DROP TABLE
      break;
  }
  ParseEndOfStatement();
}

void TQueryParser::ParseExportOptions() {
  // The delimiter is set on every call, to a comma when none is written, so an earlier value does
  // not survive. DECIMAL at the end is different: without it the separator is left alone.
  query_.Delimiter = SkipWord("DELIMITER") ? ParseConstantChar() : ',';
  if (SkipWord("WITH")) {
    ExpectWord("HEADERS");
    query_.WithHeaders = 1;
  }
  if (SkipWord("COLUMNS")) {
    parser_.ExpectTokenKind('(');
    // The list is created only when COLUMNS is written, so this method leaves the pointer
    // unchanged for a statement without the clause.
    if (query_.Columns == nullptr) query_.Columns = std::make_unique<std::vector<std::string>>();
    do {
      if (!AtName()) parser_.RaiseExpected("column name");
      query_.Columns->push_back(Short(parser_.TokenString()));
      parser_.NextToken();
    } while (parser_.SkipTokenKind(','));
    parser_.ExpectTokenKind(')');
  }
  if (SkipWord("DATE")) {
    // The formats must be plain string tokens, unlike DELIMITER and DECIMAL, which go through the
    // expression parser.
    if (!parser_.IsStringToken()) parser_.RaiseExpected("date format string");
    query_.DateFormat = Short(parser_.TokenString());
    parser_.NextToken();
  }
  if (SkipWord("TIME")) {
    if (!parser_.IsStringToken()) parser_.RaiseExpected("time format string");
    query_.TimeFormat = Short(parser_.TokenString());
    parser_.NextToken();
  }
  if (SkipWord("DECIMAL")) query_.DecimalSeparator = ParseConstantChar();
}

}  // namespace korvex
