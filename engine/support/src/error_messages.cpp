// The message table of the engine codes and the formatting of a message from
// an error context.

#include "engine/support/error_messages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string>

namespace korvex {

namespace {

// A context item that a message template names.
enum class Item : uint8_t {
  // Must stay the first enumerator, with value 0. A row that lists fewer than four items leaves
  // the rest of its array zero-initialised, and those entries have to read as "no item".
  kNone,
  // The engine code that RaiseError took from the thread's pending OS error, not the raw number of
  // the operating system. Only the row of 11047 shows it.
  kOSError,
  kServer,
  // Also carries the names of database users and procedure users, as in 11297 and 11303.
  kUser,
  kDatabase,
  // Holds more than table names: the backup file messages use it too, and ConfinedFileName puts
  // the file name it refuses here when it raises KORVEX_OSEACCES.
  kTable,
  // Kept as text, since some messages show a field number and others a name.
  kField,
  kIndex,
  // Free text supplied by the raiser, usually the detail behind a general message such as "SQL
  // execution error - %s".
  kMessage,
  kProcedure,
  kEvent,
  // Line and column are the numeric items of the filter and SQL parsing messages, where they
  // follow the detail text.
  kLine,
  kColumn,
};

// One entry of kMessages. It holds only literals and small values, so the whole table is a
// compile-time constant that needs no setup or locking. GetErrorMessage uses the text and the
// items, GetErrorName the name.
struct MessageRow {
  uint16_t code;
  // Use an empty string and never a null pointer, because GetErrorName builds a std::string
  // straight from it.
  const char* name;  // empty: the code has no constant name
  // Looks like a printf format but is read only by FillTemplate, which knows %s, %u and %%. Both
  // item placeholders are treated alike, since ItemText has already turned numbers into text; the
  // letter just tells the reader what to expect.
  const char* text;  // template: %s takes a text item, %u a number item
  // Four is what the longest row needs: 10051 shows table, message, line and column. The order
  // must follow the placeholders in the text, and nothing checks it at compile time. For 9729 the
  // index comes first and the table second; swapping them would still build but give a misleading
  // message.
  std::array<Item, 4> items;  // the items of the placeholders, in order
};

// Sorted by code; a code has one row. 11284 (the server-callback marker of the
// remote protocol) has a name but no message and so no row.
constexpr MessageRow kMessages[] = {
    {8705, "KORVEX_BOF", "Beginning of table '%s' unexpectedly encountered", {Item::kTable}},
    {8706, "KORVEX_EOF", "End of table '%s' unexpectedly encountered", {Item::kTable}},
    {8708, "KORVEX_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {Item::kTable}},
    {8709, "KORVEX_NOCURRREC", "No current record in the table '%s'", {Item::kTable}},
    {8710, "KORVEX_RECNOTFOUND", "Record not found in the table '%s'", {Item::kTable}},
    {8711, "KORVEX_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", {Item::kTable}},
    {8961, "KORVEX_HEADERCORRUPT", "Header information corrupt in the table '%s'", {Item::kTable}},
    {8962, "KORVEX_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {Item::kTable}},
    {8963, "KORVEX_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {Item::kTable}},
    {8965, "KORVEX_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {Item::kTable}},
    {9217, "KORVEX_READERR", "Error reading from the table or backup file '%s'", {Item::kTable}},
    {9218, "KORVEX_WRITEERR", "Error writing to the table or backup file '%s'", {Item::kTable}},
    {9477, "KORVEX_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {Item::kTable}},
    {9479, "KORVEX_TABLEFULL", "The table '%s' is full and cannot contain any more data", {Item::kTable}},
    {9480, "KORVEX_DATABASEFULL", "The database '%s' is full and cannot contain any more tables", {Item::kDatabase}},
    {9482, "KORVEX_INTERNALLIMIT", "Too many filters defined for the table '%s'", {Item::kTable}},
    {9487, "KORVEX_INDEXLIMIT", "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'", {Item::kTable}},
    {9492, "KORVEX_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table '%s'", {Item::kTable}},
    {9494, "KORVEX_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", {Item::kTable}},
    {9498, "KORVEX_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", {Item::kTable}},
    {9729, "KORVEX_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {Item::kIndex, Item::kTable}},
    {9730, "KORVEX_MINVALERR", "The value for the field '%s' in the table '%s' is below the minimum allowable value", {Item::kField, Item::kTable}},
    {9731, "KORVEX_MAXVALERR", "The value for the field '%s' in the table '%s' is above the maximum allowable value", {Item::kField, Item::kTable}},
    {9732, "KORVEX_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {Item::kField, Item::kTable}},
    {9985, "KORVEX_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", {Item::kField, Item::kTable}},
    {9993, "KORVEX_PRIMARYKEYREDEFINE", "A primary index is already defined for the table '%s' and cannot be added again", {Item::kTable}},
    {9998, "KORVEX_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '%s' specified", {Item::kTable}},
    {10000, "KORVEX_INVALIDFLDTYPE", "Invalid field definition specified for the field '%s' in the table '%s'", {Item::kField, Item::kTable}},
    {10006, "KORVEX_INVALIDVCHKSTRUCT", "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", {Item::kField, Item::kTable}},
    {10010, "KORVEX_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table '%s'", {Item::kTable}},
    {10015, "KORVEX_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {Item::kTable}},
    {10022, "KORVEX_INVALIDINDEXNAME", "Invalid secondary index name '%s' specified for the table '%s'", {Item::kIndex, Item::kTable}},
    {10023, "KORVEX_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'", {Item::kField, Item::kIndex, Item::kTable}},
    {10026, "KORVEX_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", {Item::kIndex, Item::kTable}},
    {10027, "KORVEX_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", {Item::kIndex, Item::kTable}},
    {10029, "KORVEX_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", {Item::kTable}},
    {10030, "KORVEX_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '%s' specified", {Item::kTable}},
    {10031, "KORVEX_TABLEOPEN", "The table '%s' is already in use", {Item::kTable}},
    {10038, "KORVEX_INVALIDFIELDNAME", "Invalid or duplicate field name '%s' specified for the table '%s'", {Item::kField, Item::kTable}},
    {10050, "KORVEX_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {Item::kTable}},
    {10051, "KORVEX_INVALIDFILTER", "Filter error for the table '%s' - %s at line %u, column %u", {Item::kTable, Item::kMessage, Item::kLine, Item::kColumn}},
    {10221, "KORVEX_LOCKREADLOCK", "Cannot read lock the lock file for the database '%s'", {Item::kDatabase}},
    {10222, "KORVEX_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '%s'", {Item::kDatabase}},
    {10223, "KORVEX_LOCKWRITELOCK", "Cannot write lock the lock file for the database '%s'", {Item::kDatabase}},
    {10224, "KORVEX_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database '%s'", {Item::kDatabase}},
    {10225, "KORVEX_READLOCK", "Cannot read lock the table '%s'", {Item::kTable}},
    {10226, "KORVEX_READUNLOCK", "Cannot read unlock the table '%s'", {Item::kTable}},
    {10227, "KORVEX_WRITELOCK", "Cannot write lock the table '%s'", {Item::kTable}},
    {10228, "KORVEX_WRITEUNLOCK", "Cannot write unlock the table '%s'", {Item::kTable}},
    {10229, "KORVEX_TRANSLOCK", "Transaction cannot lock the database '%s'", {Item::kDatabase}},
    {10230, "KORVEX_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", {Item::kDatabase}},
    {10241, "KORVEX_LOCKED", "Cannot lock the table '%s'", {Item::kTable}},
    {10242, "KORVEX_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", {Item::kTable}},
    {10253, "KORVEX_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {Item::kTable}},
    {10258, "KORVEX_RECLOCKFAILED", "Cannot lock record in the table '%s'", {Item::kTable}},
    {10498, "KORVEX_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", {Item::kTable}},
    {10753, "KORVEX_NOTABLOB", "Invalid BLOB field '%s' specified for the table '%s'", {Item::kField, Item::kTable}},
    {11010, "KORVEX_OSENOENT", "Table or backup file '%s' does not exist", {Item::kTable}},
    {11012, "KORVEX_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'", {Item::kTable}},
    {11013, "KORVEX_OSEACCES", "Access denied to table or backup file '%s'", {Item::kTable}},
    {11014, "KORVEX_OSEBADF", "Invalid operating system file handle for the table '%s'", {Item::kTable}},
    {11016, "KORVEX_OSENOMEM", "There is insufficient operating system memory available for the current operation", {}},
    {11023, "KORVEX_OSENODEV", "Access denied to logical operating system device for the table '%s'", {Item::kTable}},
    {11025, "KORVEX_OSENOTSAM", "The table or backup file '%s' has been moved", {Item::kTable}},
    {11047, "KORVEX_OSUNKNOWN", "An unknown operating system error %u occurred with the table or backup file '%s'", {Item::kOSError, Item::kTable}},
    {11276, "KORVEX_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", {Item::kServer}},
    {11277, "KORVEX_REMOTEENCRYPTREQ", "The database server at '%s' requires an encrypted connection", {Item::kServer}},
    {11279, "KORVEX_REMOTEUNKNOWN", "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", {Item::kMessage, Item::kServer}},
    {11280, "KORVEX_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", {Item::kServer}},
    {11281, "KORVEX_REMOTENOLOGIN", "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", {Item::kServer}},
    {11282, "KORVEX_REMOTEMAXCONNECT", "A connection to the database server at '%s' cannot be established, the maximum number of server or user connections has been reached", {Item::kServer}},
    {11283, "KORVEX_REMOTEADDRESSBLOCK", "A connection to the database server at '%s' cannot be established, the client address is blocked", {Item::kServer}},
    {11285, "KORVEX_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'", {Item::kServer}},
    {11286, "KORVEX_REMOTEVERSION", "A call to the database server at '%s' failed, the client engine version does not match the server", {Item::kServer}},
    {11287, "KORVEX_REMOTEINVLOGIN", "A connection to the database server at '%s' cannot be established, the login information provided is invalid", {Item::kServer}},
    {11288, "KORVEX_REMOTENOTAUTH", "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", {Item::kUser, Item::kDatabase, Item::kServer}},
    {11289, "KORVEX_REMOTENOTADMIN", "The user '%s' is not authorized to perform administration functions on the database server at '%s'", {Item::kUser, Item::kServer}},
    {11290, "KORVEX_REMOTEINVUSER", "The user name is either invalid or blank", {}},
    {11291, "KORVEX_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", {Item::kUser, Item::kServer}},
    {11292, "KORVEX_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", {Item::kUser, Item::kServer}},
    {11293, "KORVEX_REMOTEINVDB", "The database name or directory is either invalid or blank", {}},
    {11294, "KORVEX_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", {Item::kDatabase, Item::kServer}},
    {11295, "KORVEX_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", {Item::kDatabase, Item::kServer}},
    {11296, "KORVEX_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}},
    {11297, "KORVEX_REMOTENODBUSER", "The database user '%s' does not exist for the database '%s' on the database server at '%s'", {Item::kUser, Item::kDatabase, Item::kServer}},
    {11298, "KORVEX_REMOTEDUPDBUSER", "The database user '%s' already exists for the database '%s' on the database server at '%s'", {Item::kUser, Item::kDatabase, Item::kServer}},
    {11299, "", "The procedure name is either invalid or blank", {}},
    {11300, "", "The procedure '%s' does not exist on the database server at '%s'", {Item::kProcedure, Item::kServer}},
    {11301, "", "The procedure '%s' already exists on the database server at '%s'", {Item::kProcedure, Item::kServer}},
    {11302, "", "The procedure user name is either invalid or blank", {}},
    {11303, "", "The procedure user '%s' does not exist for the procedure '%s' on the database server at '%s'", {Item::kUser, Item::kProcedure, Item::kServer}},
    {11304, "", "The procedure user '%s' already exists for the procedure '%s' on the database server at '%s'", {Item::kUser, Item::kProcedure, Item::kServer}},
    {11305, "", "The event name is either invalid or blank", {}},
    {11306, "", "The event '%s' does not exist on the database server at '%s'", {Item::kEvent, Item::kServer}},
    {11307, "", "The event '%s' already exists on the database server at '%s'", {Item::kEvent, Item::kServer}},
    {11308, "KORVEX_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '%s'", {Item::kServer}},
    {11309, "KORVEX_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", {Item::kTable, Item::kMessage}},
    {11310, "KORVEX_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", {Item::kTable, Item::kMessage}},
    {11312, "KORVEX_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table '%s' - %s", {Item::kTable, Item::kMessage}},
    {11313, "KORVEX_SAVESTREAMERROR", "An error occurred during the saving of the table '%s' to a stream - %s", {Item::kTable, Item::kMessage}},
    {11314, "KORVEX_TRIGGERERROR", "An error occurred during a trigger on the table '%s' - %s", {Item::kTable, Item::kMessage}},
    {11949, "KORVEX_SQLPARSE", "SQL parsing error - %s at line %u, column %u", {Item::kMessage, Item::kLine, Item::kColumn}},
    {11950, "KORVEX_SQLEXEC", "SQL execution error - %s", {Item::kMessage}},
    {12035, "KORVEX_OLDVERSION", "The table '%s' is not the correct version", {Item::kTable}},
    {12036, "KORVEX_BADSIGNATURE", "The table or backup file '%s' is not valid", {Item::kTable}},
    {12292, "KORVEX_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'", {Item::kField, Item::kIndex, Item::kTable}},
    {13060, "KORVEX_TABLEEXISTS", "The table '%s' already exists", {Item::kTable}},
    {15001, "KORVEX_COMPRESS", "Error compressing data", {}},
    {15002, "KORVEX_UNCOMPRESS", "Error uncompressing data", {}},
    {15878, "KORVEX_CANNOTLOADLDDRV", "The locale support for the table '%s' is not available or installed", {Item::kTable}},
};

// FindRow does a binary search, so a row inserted out of order could make codes impossible to
// find. This stops the build instead. Equal neighbours count as sorted, so keeping one row per
// code is up to whoever edits the table.
static_assert(std::is_sorted(std::begin(kMessages), std::end(kMessages),
                             [](const MessageRow& a, const MessageRow& b) { return a.code < b.code; }));

// Used for any code without a row, 11284 included. It is handed out as it stands, without going
// through FillTemplate.
constexpr char kUnknownErrorText[] = "An unknown error occurred";

// Longest text a message is built into before it is handed out.
constexpr size_t kBuiltMessageMax = 255;

// Returns a pointer into the constant table, valid for the life of the program, or null when the
// code has no row. Callers must handle null.
const MessageRow* FindRow(uint16_t code) {
  const auto* end = std::end(kMessages);
  // lower_bound gives the first row whose code is not below the one sought, which need not be a
  // match. For 9000 it stops at the row of 9217.
  const auto* row = std::lower_bound(std::begin(kMessages), end, code,
                                     [](const MessageRow& r, uint16_t c) { return r.code < c; });
  // The end test has to come first: a code above the last row gives end, which must not be
  // dereferenced.
  return row != end && row->code == code ? row : nullptr;
}

// Turns one item into the text that replaces its placeholder. An item the raiser did not fill in
// comes out as an empty string, so the message then shows empty quotes rather than failing.
std::string ItemText(Item item, const ErrorContext& c) {
  // There is no default case, so compilers can warn when a new Item has no branch here. The return
  // after the switch covers values outside the enumeration.
  switch (item) {
    case Item::kNone: return std::string();
    case Item::kOSError: return std::to_string(c.osError);
    case Item::kServer: return c.serverAddress;
    case Item::kUser: return c.user;
    case Item::kDatabase: return c.database;
    case Item::kTable: return c.table;
    case Item::kField: return c.field;
    case Item::kIndex: return c.index;
    case Item::kMessage: return c.message;
    case Item::kProcedure: return c.procedure;
    case Item::kEvent: return c.event;
    // Line and column are shown unsigned, as the templates say (%u).
    case Item::kLine: return std::to_string(static_cast<uint32_t>(c.line));
    // The cast matters for negative values: -1 would show as 4294967295.
    case Item::kColumn: return std::to_string(static_cast<uint32_t>(c.column));
  }
  return std::string();
}

// Fills the placeholders of a template with the row's items in order. A
// placeholder past the row's items stays empty; "%%" gives "%".
std::string FillTemplate(const MessageRow& row, const ErrorContext& context) {
  // With index "ByName" and table "orders", the row of 9729 gives "Duplicate key found in the
  // index 'ByName' of the table 'orders'".
  std::string out;
  // Counts the items used so far, for %s and %u together, so position alone links a placeholder to
  // its item.
  size_t next = 0;
  for (const char* p = row.text; *p != '\0'; ++p) {
    // Looking at p[1] stays within the string: after a final '%' it reads the terminating zero,
    // matches nothing, and the '%' is copied as an ordinary character.
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'u')) {
      // Item text is appended to the output and not scanned again, so a table name that contains
      // "%s" appears literally and uses up no item. The bound keeps a fifth placeholder from
      // reading past the array.
      if (next < row.items.size()) out += ItemText(row.items[next++], context);
      // Skips the letter; the loop's own step then moves on to the character after the
      // placeholder.
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else {
      // Any other sequence, such as "%d", also ends up here and is copied unchanged.
      out += *p;
    }
  }
  return out;
}

}  // namespace

// Builds the text only from its arguments and does not touch the thread's context, so the
// exception constructor can format the context it was given. The row is chosen by code alone;
// context.code is not read.
std::string GetErrorMessage(uint16_t code, const ErrorContext& context) {
  const MessageRow* row = FindRow(code);
  std::string text = row != nullptr ? FillTemplate(*row, context) : kUnknownErrorText;
  // Items are cut one by one when an error is raised, but several of them plus the template can
  // still pass the limit. The cut removes the tail, so a long filter message loses its column and
  // line numbers first.
  if (text.size() > kBuiltMessageMax) text.resize(kBuiltMessageMax);
  // The smaller of the two limits decides the final length, whichever cut comes first.
  if (text.size() > kErrorMessageMax) text.resize(kErrorMessageMax);
  return text;
}

// Takes the items from the calling thread's context, which holds the last error raised or stored
// there. Asking for a different code, or asking from another thread, therefore fills the
// placeholders with whatever that context contains.
std::string GetErrorMessage(uint16_t code) { return GetErrorMessage(code, CurrentErrorContext()); }

// Variant for a caller's character buffer. The result is zero-terminated whenever there is room
// for at least one byte, and text that does not fit is cut without notice. Dest must have room for
// destSize bytes.
void GetErrorMessage(uint16_t code, char* dest, size_t destSize) {
  // Also protects the subtraction below: destSize is unsigned, so 0 - 1 would wrap to the largest
  // value and the copy would run past the buffer.
  if (dest == nullptr || destSize == 0) return;
  const std::string text = GetErrorMessage(code);
  // Keeps one byte for the terminator. A buffer of 10 bytes gets at most 9 characters, and a
  // buffer of 1 gets just the terminator.
  const size_t length = std::min(text.size(), destSize - 1);
  std::memcpy(dest, text.data(), length);
  dest[length] = '\0';
}

// An empty result has two meanings: the code has no row, or it has a row without a constant name,
// as 11299 to 11307 do. A caller that must tell them apart cannot do so from the name.
std::string GetErrorName(uint16_t code) {
  // These two codes have names but no rows, so they must be answered before the table is searched.
  if (code == KORVEX_NONE) return "KORVEX_NONE";
  if (code == KORVEX_REMOTECALLBACK) return "KORVEX_REMOTECALLBACK";
  const MessageRow* row = FindRow(code);
  return row != nullptr ? row->name : std::string();
}

}  // namespace korvex
