// Engine errors: every code's message from its context, the exception's
// message and fields, cutting, pending OS and socket errors, per-thread
// contexts and ErrorCodeOf.

#include <barrier>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/support/engine_error.h"
#include "engine/support/error_messages.h"

namespace korvex {
namespace {

// Raises code with items and returns the exception it raised.
EKORVEXEngineError Raised(uint16_t code, const ErrorItems& items = {}) {
  // The exception is handed back by value so that a test can check many of its fields in one place
  // without a handler of its own. An exception of another type is not caught here and leaves the
  // helper, which ends the calling test as failed.
  try {
    RaiseError(code, items);
  } catch (const EKORVEXEngineError& e) {
    // The copy is needed because the caught object goes away once this handler is left. The tests
    // therefore also rely on a copy keeping the code, the context and the text of what().
    return e;
  }
  // Reached only when RaiseError comes back normally. ADD_FAILURE records the failure and goes on,
  // whereas FAIL contains a plain return and would not compile in a function that returns a value.
  ADD_FAILURE() << "RaiseError returned";
  // An exception made from an empty context gives the caller something to compare, so its own
  // expectations can still run after the failure above.
  return EKORVEXEngineError(ErrorContext{});
}

// One context with every item given, so each template shows which items it
// takes and that it ignores the others.
const ErrorItems kFullItems = {.serverAddress = "srv.local",
                               .user = "Anna",
                               .database = "Pool",
                               .table = "GK900001",
                               .field = "OZ",
                               .index = "ByOZ",
                               .message = "bad token",
                               .procedure = "Proc1",
                               .event = "Nightly",
                               .line = 3,
                               .column = 7};

// One row of the message table. The code is the input, and the other two members are what the
// lookup functions must give for it.
struct MessageCase {
  uint16_t code;
  // Empty where the code has no name. Name and message are independent of each other: 11299 has a
  // message but no name, while 11284 has a name but only the fallback message.
  const char* name;
  // Holds the text without the prefix. The loop puts "KORVEX Engine Error # ", the code and a
  // blank before it to get what(), so 8705 becomes "KORVEX Engine Error # 8705 Beginning of table
  // 'GK900001' unexpectedly encountered".
  const char* message;
};

// Drives each row through a real raise and then through GetErrorMessage and GetErrorName, so the
// exception and the lookup functions cannot drift apart. A new message needs a row here and a
// higher total at the end of the test.
TEST(EngineErrorMessages, EveryCodeFormatsItsMessageFromTheContext) {
  // Expected with kFullItems and a pending OS error of 4242.
  const MessageCase cases[] = {
      {8705, "KORVEX_BOF", "Beginning of table 'GK900001' unexpectedly encountered"},
      {8706, "KORVEX_EOF", "End of table 'GK900001' unexpectedly encountered"},
      {8708, "KORVEX_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table 'GK900001'"},
      {8709, "KORVEX_NOCURRREC", "No current record in the table 'GK900001'"},
      {8710, "KORVEX_RECNOTFOUND", "Record not found in the table 'GK900001'"},
      {8711, "KORVEX_ENDOFBLOB", "End of BLOB field in the table 'GK900001' reached prematurely"},
      {8961, "KORVEX_HEADERCORRUPT", "Header information corrupt in the table 'GK900001'"},
      {8962, "KORVEX_FILECORRUPT", "Data record buffers corrupt in the table 'GK900001'"},
      {8963, "KORVEX_MEMOCORRUPT", "BLOB block buffers corrupt in the table 'GK900001'"},
      {8965, "KORVEX_INDEXCORRUPT", "Index page buffers corrupt in the table 'GK900001'"},
      {9217, "KORVEX_READERR", "Error reading from the table or backup file 'GK900001'"},
      {9218, "KORVEX_WRITEERR", "Error writing to the table or backup file 'GK900001'"},
      {9477, "KORVEX_RECTOOBIG", "Maximum record size exceeded in the table 'GK900001'"},
      {9479, "KORVEX_TABLEFULL", "The table 'GK900001' is full and cannot contain any more data"},
      {9480, "KORVEX_DATABASEFULL", "The database 'Pool' is full and cannot contain any more tables"},
      {9482, "KORVEX_INTERNALLIMIT", "Too many filters defined for the table 'GK900001'"},
      {9487, "KORVEX_INDEXLIMIT", "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table 'GK900001'"},
      {9492, "KORVEX_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table 'GK900001'"},
      {9494, "KORVEX_OPENBLOBLIMIT", "Too many BLOBs opened in the table 'GK900001'"},
      {9498, "KORVEX_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table 'GK900001'"},
      {9729, "KORVEX_KEYVIOL", "Duplicate key found in the index 'ByOZ' of the table 'GK900001'"},
      {9730, "KORVEX_MINVALERR", "The value for the field 'OZ' in the table 'GK900001' is below the minimum allowable value"},
      {9731, "KORVEX_MAXVALERR", "The value for the field 'OZ' in the table 'GK900001' is above the maximum allowable value"},
      {9732, "KORVEX_REQDERR", "A value must be provided for the field 'OZ' in the table 'GK900001'"},
      {9985, "KORVEX_OUTOFRANGE", "Invalid field number or name 'OZ' specified for the table 'GK900001'"},
      {9993, "KORVEX_PRIMARYKEYREDEFINE", "A primary index is already defined for the table 'GK900001' and cannot be added again"},
      {9998, "KORVEX_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table 'GK900001' specified"},
      {10000, "KORVEX_INVALIDFLDTYPE", "Invalid field definition specified for the field 'OZ' in the table 'GK900001'"},
      {10006, "KORVEX_INVALIDVCHKSTRUCT", "Invalid default expression or min/max constraint specified for the field 'OZ' in the table 'GK900001'"},
      {10010, "KORVEX_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table 'GK900001'"},
      {10015, "KORVEX_INVALIDPASSWORD", "Password provided for the table 'GK900001' is invalid"},
      {10022, "KORVEX_INVALIDINDEXNAME", "Invalid secondary index name 'ByOZ' specified for the table 'GK900001'"},
      {10023, "KORVEX_INVALIDIDXDESC", "Invalid field number 'OZ' specified in the index 'ByOZ' for the table 'GK900001'"},
      {10026, "KORVEX_INVALIDKEY", "Invalid key size specified in the index 'ByOZ' for the table 'GK900001'"},
      {10027, "KORVEX_INDEXEXISTS", "The secondary index 'ByOZ' already exists for the table 'GK900001'"},
      {10029, "KORVEX_INVALIDBLOBLEN", "Invalid BLOB length in the table 'GK900001'"},
      {10030, "KORVEX_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table 'GK900001' specified"},
      {10031, "KORVEX_TABLEOPEN", "The table 'GK900001' is already in use"},
      {10038, "KORVEX_INVALIDFIELDNAME", "Invalid or duplicate field name 'OZ' specified for the table 'GK900001'"},
      {10050, "KORVEX_NOSUCHFILTER", "Invalid filter handle specified for the table 'GK900001'"},
      {10051, "KORVEX_INVALIDFILTER", "Filter error for the table 'GK900001' - bad token at line 3, column 7"},
      {10221, "KORVEX_LOCKREADLOCK", "Cannot read lock the lock file for the database 'Pool'"},
      {10222, "KORVEX_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database 'Pool'"},
      {10223, "KORVEX_LOCKWRITELOCK", "Cannot write lock the lock file for the database 'Pool'"},
      {10224, "KORVEX_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database 'Pool'"},
      {10225, "KORVEX_READLOCK", "Cannot read lock the table 'GK900001'"},
      {10226, "KORVEX_READUNLOCK", "Cannot read unlock the table 'GK900001'"},
      {10227, "KORVEX_WRITELOCK", "Cannot write lock the table 'GK900001'"},
      {10228, "KORVEX_WRITEUNLOCK", "Cannot write unlock the table 'GK900001'"},
      {10229, "KORVEX_TRANSLOCK", "Transaction cannot lock the database 'Pool'"},
      {10230, "KORVEX_TRANSUNLOCK", "Transaction cannot unlock the database 'Pool'"},
      {10241, "KORVEX_LOCKED", "Cannot lock the table 'GK900001'"},
      {10242, "KORVEX_UNLOCKFAILED", "Cannot unlock the table or record in the table 'GK900001'"},
      {10253, "KORVEX_NEEDEXCLACCESS", "The table 'GK900001' must be opened exclusively"},
      {10258, "KORVEX_RECLOCKFAILED", "Cannot lock record in the table 'GK900001'"},
      {10498, "KORVEX_NOTSUFFTABLERIGHTS", "Insufficient rights to the table 'GK900001', a password is required"},
      {10753, "KORVEX_NOTABLOB", "Invalid BLOB field 'OZ' specified for the table 'GK900001'"},
      {11010, "KORVEX_OSENOENT", "Table or backup file 'GK900001' does not exist"},
      {11012, "KORVEX_OSEMFILE", "Too many operating system files open while attempting to open the table 'GK900001'"},
      {11013, "KORVEX_OSEACCES", "Access denied to table or backup file 'GK900001'"},
      {11014, "KORVEX_OSEBADF", "Invalid operating system file handle for the table 'GK900001'"},
      {11016, "KORVEX_OSENOMEM", "There is insufficient operating system memory available for the current operation"},
      {11023, "KORVEX_OSENODEV", "Access denied to logical operating system device for the table 'GK900001'"},
      {11025, "KORVEX_OSENOTSAM", "The table or backup file 'GK900001' has been moved"},
      {11047, "KORVEX_OSUNKNOWN", "An unknown operating system error 4242 occurred with the table or backup file 'GK900001'"},
      {11276, "KORVEX_REMOTECOMMLOST", "The connection to the database server at 'srv.local' has been lost"},
      {11277, "KORVEX_REMOTEENCRYPTREQ", "The database server at 'srv.local' requires an encrypted connection"},
      {11279, "KORVEX_REMOTEUNKNOWN", "An unknown error ('bad token') occurred with the connection to the database server at 'srv.local', please check the server log"},
      {11280, "KORVEX_REMOTECONNECT", "A connection to the database server at 'srv.local' cannot be established"},
      {11281, "KORVEX_REMOTENOLOGIN", "A connection to the database server at 'srv.local' cannot be established, the server is not accepting new logins"},
      {11282, "KORVEX_REMOTEMAXCONNECT", "A connection to the database server at 'srv.local' cannot be established, the maximum number of server or user connections has been reached"},
      {11283, "KORVEX_REMOTEADDRESSBLOCK", "A connection to the database server at 'srv.local' cannot be established, the client address is blocked"},
      {11285, "KORVEX_REMOTECALLBACKERR", "A server callback error occurred for the database server at 'srv.local'"},
      {11286, "KORVEX_REMOTEVERSION", "A call to the database server at 'srv.local' failed, the client engine version does not match the server"},
      {11287, "KORVEX_REMOTEINVLOGIN", "A connection to the database server at 'srv.local' cannot be established, the login information provided is invalid"},
      {11288, "KORVEX_REMOTENOTAUTH", "The user 'Anna' is not authorized to perform this operation with the database 'Pool' on the database server at 'srv.local'"},
      {11289, "KORVEX_REMOTENOTADMIN", "The user 'Anna' is not authorized to perform administration functions on the database server at 'srv.local'"},
      {11290, "KORVEX_REMOTEINVUSER", "The user name is either invalid or blank"},
      {11291, "KORVEX_REMOTENOUSER", "The user 'Anna' does not exist on the database server at 'srv.local'"},
      {11292, "KORVEX_REMOTEDUPUSER", "The user 'Anna' already exists on the database server at 'srv.local'"},
      {11293, "KORVEX_REMOTEINVDB", "The database name or directory is either invalid or blank"},
      {11294, "KORVEX_REMOTENODB", "The database 'Pool' does not exist on the database server at 'srv.local'"},
      {11295, "KORVEX_REMOTEDUPDB", "The database 'Pool' already exists on the database server at 'srv.local'"},
      {11296, "KORVEX_REMOTEINVDBUSER", "The database user name is either invalid or blank"},
      {11297, "KORVEX_REMOTENODBUSER", "The database user 'Anna' does not exist for the database 'Pool' on the database server at 'srv.local'"},
      {11298, "KORVEX_REMOTEDUPDBUSER", "The database user 'Anna' already exists for the database 'Pool' on the database server at 'srv.local'"},
      {11299, "", "The procedure name is either invalid or blank"},
      {11300, "", "The procedure 'Proc1' does not exist on the database server at 'srv.local'"},
      {11301, "", "The procedure 'Proc1' already exists on the database server at 'srv.local'"},
      {11302, "", "The procedure user name is either invalid or blank"},
      {11303, "", "The procedure user 'Anna' does not exist for the procedure 'Proc1' on the database server at 'srv.local'"},
      {11304, "", "The procedure user 'Anna' already exists for the procedure 'Proc1' on the database server at 'srv.local'"},
      {11305, "", "The event name is either invalid or blank"},
      {11306, "", "The event 'Nightly' does not exist on the database server at 'srv.local'"},
      {11307, "", "The event 'Nightly' already exists on the database server at 'srv.local'"},
      {11308, "KORVEX_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at 'srv.local'"},
      {11309, "KORVEX_IMPORTERROR", "An error occurred during the import into the table 'GK900001' - bad token"},
      {11310, "KORVEX_EXPORTERROR", "An error occurred during the export from the table 'GK900001' - bad token"},
      {11312, "KORVEX_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table 'GK900001' - bad token"},
      {11313, "KORVEX_SAVESTREAMERROR", "An error occurred during the saving of the table 'GK900001' to a stream - bad token"},
      {11314, "KORVEX_TRIGGERERROR", "An error occurred during a trigger on the table 'GK900001' - bad token"},
      {11949, "KORVEX_SQLPARSE", "SQL parsing error - bad token at line 3, column 7"},
      {11950, "KORVEX_SQLEXEC", "SQL execution error - bad token"},
      {12035, "KORVEX_OLDVERSION", "The table 'GK900001' is not the correct version"},
      {12036, "KORVEX_BADSIGNATURE", "The table or backup file 'GK900001' is not valid"},
      {12292, "KORVEX_SEARCHCOLREQD", "Invalid field 'OZ' specified for the index 'ByOZ' in the table 'GK900001'"},
      {13060, "KORVEX_TABLEEXISTS", "The table 'GK900001' already exists"},
      {15001, "KORVEX_COMPRESS", "Error compressing data"},
      {15002, "KORVEX_UNCOMPRESS", "Error uncompressing data"},
      {15878, "KORVEX_CANNOTLOADLDDRV", "The locale support for the table 'GK900001' is not available or installed"},
      // Codes without a row: the callback marker, gaps, the ends of the range.
      {0, "KORVEX_NONE", "An unknown error occurred"},
      {11284, "KORVEX_REMOTECALLBACK", "An unknown error occurred"},
      {11311, "", "An unknown error occurred"},
      {8707, "", "An unknown error occurred"},
      {65535, "", "An unknown error occurred"},
  };
  // Counts the rows that have a message of their own, leaving out those that expect the fallback
  // text. It guards the table itself: a row lost while editing would otherwise go unnoticed.
  int withText = 0;
  for (const MessageCase& c : cases) {
    // Adds the code to each failure inside the loop body, since the expectations are the same
    // source lines for every row.
    SCOPED_TRACE(c.code);
    // This has to be inside the loop, because a raise takes the pending OS error with it and
    // leaves zero behind. Set once before the loop, it would be used up by the first row, and
    // 11047 would then report error 0 instead of 4242.
    SetPendingOSError(4242);
    // All items are given for every code, so a template that picks a wrong item shows a
    // recognisably wrong word, for example 'Pool' where 'GK900001' belongs.
    const EKORVEXEngineError e = Raised(c.code, kFullItems);
    EXPECT_EQ(e.ErrorCode(), c.code);
    EXPECT_EQ(std::string(e.what()),
              "KORVEX Engine Error # " + std::to_string(c.code) + " " + c.message);
    // Formats again from the context the exception carries, and here the text comes without the
    // prefix. This is the way to get the bare message from a caught exception.
    EXPECT_EQ(GetErrorMessage(c.code, e.Context()), c.message);
    // Codes without a name must give an empty name, not a made-up one. This holds for gaps such as
    // 11311 and for the upper end of the range, 65535.
    EXPECT_EQ(GetErrorName(c.code), c.name);
    if (std::string(c.message) != "An unknown error occurred") ++withText;
  }
  // The five rows at the end of the table expect the fallback and are not counted. Adding or
  // removing a message row means changing this number too.
  EXPECT_EQ(withText, 110);
}

// Callers may fill in whatever they know without checking which items a message uses. The template
// alone decides what is shown, and surplus items must not add text.
TEST(EngineErrorMessages, ItemsTheTemplateDoesNotNameAreIgnored) {
  // The edge cases users meet: a fixed text with a server in the context,
  // an import error with a line and column, a duplicate key.
  EXPECT_STREQ(Raised(KORVEX_REMOTEINVUSER, {.serverAddress = "srv"}).what(),
               "KORVEX Engine Error # 11290 The user name is either invalid or blank");
  EXPECT_STREQ(Raised(KORVEX_IMPORTERROR, {.table = "T", .message = "M", .line = 4, .column = 9})
                   .what(),
               "KORVEX Engine Error # 11309 An error occurred during the import into the table "
               "'T' - M");
  // Items are placed by their role and not by the order in which they are given: the table comes
  // first in the list, yet the index comes first in the sentence.
  EXPECT_STREQ(Raised(KORVEX_KEYVIOL, {.table = "T", .index = "I"}).what(),
               "KORVEX Engine Error # 9729 Duplicate key found in the index 'I' of the table 'T'");
  // The counterpart of the import error above: this template does name line and column, so the
  // same kind of items now shows up in the text.
  EXPECT_STREQ(Raised(KORVEX_SQLPARSE, {.message = "M", .line = 3, .column = 7}).what(),
               "KORVEX Engine Error # 11949 SQL parsing error - M at line 3, column 7");
}

// Leaving out an item is no error. A text item becomes an empty string and a number becomes 0,
// while the fixed words of the template stay as they are.
TEST(EngineErrorMessages, NotGivenItemsStayEmptyAndZero) {
  // The two blanks before "at" are expected. The template has one on each side of the message, and
  // the empty message between them leaves both standing.
  EXPECT_STREQ(Raised(KORVEX_INVALIDFILTER, {.table = "T"}).what(),
               "KORVEX Engine Error # 10051 Filter error for the table 'T' -  at line 0, column 0");
  // The 0 also depends on no OS error being pending in this thread when the test starts, because
  // RaiseError would carry a pending one into the context. Tests that set one must use it up or
  // reset it.
  EXPECT_STREQ(Raised(KORVEX_OSUNKNOWN).what(),
               "KORVEX Engine Error # 11047 An unknown operating system error 0 occurred with the "
               "table or backup file ''");
}

// Checks the single accessors of the exception, which must give the items even when the message
// does not show them. The text of this code names no table, field or line, but all three can be
// read.
TEST(EngineErrorMessages, FieldsCarryTheContextOfTheRaise) {
  // The socket error is kept apart from the pending OS error. Both are set to different values
  // here so that a mix-up of the two accessors would show.
  SetLastSocketError(10054);
  // The pending OS error is given as an engine code, the same form in which ErrorOSCode returns
  // it.
  SetPendingOSError(KORVEX_OSEACCES);
  const EKORVEXEngineError e = Raised(KORVEX_REMOTENODBUSER, kFullItems);
  // Neither number was passed in the items. The raise itself picks up the thread's two codes and
  // puts them into the context.
  EXPECT_EQ(e.ErrorOSCode(), KORVEX_OSEACCES);
  EXPECT_EQ(e.ErrorSocketCode(), 10054);
  EXPECT_EQ(e.ErrorServer(), "srv.local");
  EXPECT_EQ(e.ErrorUserName(), "Anna");
  EXPECT_EQ(e.ErrorDatabaseName(), "Pool");
  EXPECT_EQ(e.ErrorTableName(), "GK900001");
  EXPECT_EQ(e.ErrorFieldName(), "OZ");
  EXPECT_EQ(e.ErrorIndexName(), "ByOZ");
  EXPECT_EQ(e.ErrorMessage(), "bad token");
  EXPECT_EQ(e.ErrorProcedureName(), "Proc1");
  EXPECT_EQ(e.ErrorEventName(), "Nightly");
  EXPECT_EQ(e.ErrorLine(), 3);
  EXPECT_EQ(e.ErrorColumn(), 7);

  // A raise clears what the previous one stored.
  const EKORVEXEngineError next = Raised(KORVEX_BOF, {.table = "X"});
  EXPECT_EQ(next.ErrorServer(), "");
  EXPECT_EQ(next.ErrorUserName(), "");
  EXPECT_EQ(next.ErrorLine(), 0);
  // Both codes are zero although the test never resets them, so the first raise has used them up.
  // Otherwise an old OS or socket error would be blamed for a later failure that has nothing to do
  // with it.
  EXPECT_EQ(next.ErrorOSCode(), 0u);
  EXPECT_EQ(next.ErrorSocketCode(), 0);
}

// Reporting an error must not fail because a name is too long, so oversized texts are shortened at
// two stages: first each item on its own, then the finished message. The code has to come through
// unharmed.
TEST(EngineErrorMessages, LongTextsAreCutNeverRefused) {
  // 400 characters exceed both limits, the 255 of an item and the 254 of a message.
  const std::string longName(400, 'n');
  const EKORVEXEngineError e = Raised(KORVEX_KEYVIOL, {.table = longName, .index = longName});
  EXPECT_EQ(e.ErrorCode(), KORVEX_KEYVIOL);
  // The item limit comes first, so the accessor already returns the shortened name. The full 400
  // characters cannot be read back from the exception.
  EXPECT_EQ(e.ErrorTableName(), std::string(255, 'n'));
  EXPECT_EQ(e.ErrorIndexName(), std::string(255, 'n'));
  const std::string text = GetErrorMessage(KORVEX_KEYVIOL, e.Context());
  // The fixed words up to the opening quote take 34 characters, which leaves room for 220 of the
  // 255 characters of the index name. The closing quote and the table name are lost. With its
  // ending zero, a text of 254 just fits a buffer of 255 bytes.
  EXPECT_EQ(text.size(), 254u);
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(text.rfind("Duplicate key found in the index 'nnn", 0), 0u);
  // The prefix is added after the cut and does not count towards the 254. what() is therefore
  // longer here: 27 characters of prefix and 254 of message make 281.
  EXPECT_EQ(std::string(e.what()), "KORVEX Engine Error # 9729 " + text);

  // A context built directly is cut the same way.
  ErrorContext direct;
  // No raise takes part here. The name goes straight into the struct, so the limit must also hold
  // on the way from a context to the exception built from it.
  direct.code = KORVEX_BOF;
  direct.table = longName;
  EXPECT_EQ(EKORVEXEngineError(direct).ErrorTableName().size(), 255u);
}

// This form of GetErrorMessage writes into the caller's buffer and never more than the given size,
// ending zero included.
TEST(EngineErrorMessages, BufferFormIsZeroTerminatedAndCut) {
  // The buffer form takes no context, so it formats from the one this thread has stored. Without
  // this call the table name would come from whatever was stored before.
  StoreErrorContext({.code = KORVEX_EOF, .table = "T"});
  // Filled with other characters so that the expected text and its ending zero must really have
  // been written by the call.
  char small[8] = "xxxxxxx";
  // Of 8 bytes, 7 are left for text and the last one holds the zero. "End of " has exactly 7
  // characters, its blank at the end included.
  GetErrorMessage(KORVEX_EOF, small, sizeof small);
  EXPECT_STREQ(small, "End of ");

  char none[1] = {'x'};
  // With size 0 there is no room even for the ending zero, so the call must leave the buffer
  // alone. The array has one real byte to show whether it was touched.
  GetErrorMessage(KORVEX_EOF, none, 0);
  EXPECT_EQ(none[0], 'x');

  char full[255];
  // The same stored context is used a third time, which shows that formatting does not use it up
  // as a raise does with the pending OS error.
  GetErrorMessage(KORVEX_EOF, full, sizeof full);
  EXPECT_STREQ(full, "End of table 'T' unexpectedly encountered");
}

// RaiseEngineError takes only a code and relies on an earlier StoreErrorContext in the same
// thread. RaiseError, by contrast, is given the items directly.
TEST(EngineErrorRaising, RaiseEngineErrorUsesTheStoredContext) {
  // A different code is stored on purpose. The one passed to the raise has to win, while the table
  // stored beside it is kept.
  StoreErrorContext({.code = KORVEX_BOF, .table = "GK900001"});
  try {
    RaiseEngineError(KORVEX_KEYORRECDELETED);
    // FAIL may be used here, unlike in the helper at the top, because a test body returns nothing.
    FAIL() << "RaiseEngineError returned";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_KEYORRECDELETED);
    EXPECT_EQ(e.ErrorTableName(), "GK900001");
    EXPECT_STREQ(e.what(),
                 "KORVEX Engine Error # 8708 Record has been changed or deleted by another user, "
                 "session, or table cursor in the table 'GK900001'");
  }
}

// Follows an OS error from the thread's last error, through its translation to an engine code,
// into one exception and no further.
TEST(EngineErrorRaising, OSErrorIsCarriedOnceThenReset) {
  // A failed open leaves access denied as the thread's last error.
  SetLastOSError(oserr::kAccessDenied);
  // LastOSError answers in engine codes, not in the system's own numbers: kAccessDenied comes back
  // as KORVEX_OSEACCES.
  EXPECT_EQ(LastOSError(), KORVEX_OSEACCES);
  // The test never calls SetPendingOSError before this raise. The code reaches the exception
  // through the last error set and read above.
  EXPECT_EQ(Raised(KORVEX_OSEACCES, {.table = "t.dat"}).ErrorOSCode(), KORVEX_OSEACCES);
  // The raise has taken the code, so nothing stays pending for whichever error comes next.
  EXPECT_EQ(PendingOSError(), 0u);
  // The test has not reset the last OS error in between, and still the second exception reports 0.
  // Only a pending code is carried, so one failure is not reported twice.
  EXPECT_EQ(Raised(KORVEX_READERR, {.table = "t.dat"}).ErrorOSCode(), 0u);

  // Nothing failed: nothing to report, rather than "unknown error".
  SetLastOSError(oserr::kSuccess);
  EXPECT_EQ(LastOSError(), 0u);
  SetLastOSError(oserr::kFilenameTooLong);
  // An OS error without an engine code of its own becomes the general one, so a caller still
  // learns that something failed.
  EXPECT_EQ(LastOSError(), KORVEX_OSUNKNOWN);
  // Both codes belong to the thread and outlive the test. They are put back to zero for the tests
  // that follow in the same process, some of which expect an OS error of 0.
  SetLastOSError(oserr::kSuccess);
  SetPendingOSError(0);
}

// ErrorCodeOf has to give a usable code for whatever was thrown and must not throw itself. It
// takes either an exception object or an exception_ptr, and both forms are checked.
TEST(EngineErrorRaising, ErrorCodeOfAnyException) {
  EXPECT_EQ(ErrorCodeOf(Raised(KORVEX_TABLEFULL, {.table = "T"})), KORVEX_TABLEFULL);
  EXPECT_EQ(ErrorCodeOf(std::runtime_error("x")), KORVEX_OSUNKNOWN);
  // Lack of memory gets no special treatment: bad_alloc gives the general code and not
  // KORVEX_OSENOMEM.
  EXPECT_EQ(ErrorCodeOf(std::bad_alloc()), KORVEX_OSUNKNOWN);

  // An empty pointer holds nothing to rethrow, and passing one to std::rethrow_exception is
  // undefined behaviour. It therefore needs a case of its own and must give the general code.
  EXPECT_EQ(ErrorCodeOf(std::exception_ptr()), KORVEX_OSUNKNOWN);
  // An int is not derived from std::exception, so a handler for that base class alone would let it
  // through.
  EXPECT_EQ(ErrorCodeOf(std::make_exception_ptr(42)), KORVEX_OSUNKNOWN);
  EXPECT_EQ(ErrorCodeOf(std::make_exception_ptr(std::logic_error("x"))), KORVEX_OSUNKNOWN);
  try {
    RaiseError(KORVEX_SQLEXEC, {.message = "m"});
  } catch (...) {
    // The handler does not know the type, but current_exception keeps the real object, so the
    // engine code is still found. Code that catches everything at a boundary can use this form.
    EXPECT_EQ(ErrorCodeOf(std::current_exception()), KORVEX_SQLEXEC);
  }
}

// Works in two phases. First each thread stores and raises once in a forced order, then both raise
// in a tight loop to provoke mixing by chance. The threads only record what they saw, and the main
// thread compares it after joining them.
TEST(EngineErrorThreads, EachThreadRaisesWithItsOwnContext) {
  // Both threads store their context before either raises: with one shared
  // context the later store would show up in the other thread's exception.
  constexpr int kThreads = 2;
  // The barrier starts over after each phase and is used twice by each thread. A thread that left
  // before its second arrival would keep the other one waiting for ever.
  std::barrier stored(kThreads);
  // Each thread writes only the element with its own number, and the vectors are not resized while
  // the threads run. That is why no lock is needed.
  std::vector<std::string> tables(kThreads);
  std::vector<uint32_t> osErrors(kThreads);
  std::vector<int32_t> lines(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which is sound as long as the threads are joined before these locals go out of
    // scope.
    threads.emplace_back([&, t] {
      const std::string table = "table" + std::to_string(t);
      // Gives each thread a code of its own: thread 0 gets KORVEX_OSENOENT and thread 1 the number
      // after it.
      SetPendingOSError(KORVEX_OSENOENT + t);
      // StoreErrorContext is handed the OS error explicitly, by reading the pending one back. This
      // makes the pending code part of the check that threads do not share state.
      StoreErrorContext({.code = KORVEX_RECNOTFOUND,
                         .osError = PendingOSError(),
                         .table = table,
                         .line = t + 1});
      // Neither thread gets past this point until both have stored. Without the wait one thread
      // could finish its raise before the other stores, and a shared context would go unnoticed.
      stored.arrive_and_wait();
      try {
        // This has to be RaiseEngineError. RaiseError would fill the context anew just before
        // throwing and so hide a store by the other thread.
        RaiseEngineError(KORVEX_RECNOTFOUND);
      } catch (const EKORVEXEngineError& e) {
        // If the raise returned instead of throwing, the entry would stay empty, and the
        // comparison after the join would fail.
        tables[t] = e.ErrorTableName();
        osErrors[t] = e.ErrorOSCode();
        lines[t] = e.ErrorLine();
      }
      // And the full raise, many times over, while the other thread does too.
      stored.arrive_and_wait();
      for (int i = 0; i < 2000; ++i) {
        // Unique across threads and rounds, for example "table1_5" for round 5 of thread 1, so a
        // foreign or stale value can be recognised.
        const std::string name = table + "_" + std::to_string(i);
        try {
          RaiseError(KORVEX_KEYVIOL, {.table = name, .index = name, .line = i});
        } catch (const EKORVEXEngineError& e) {
          // Fields and text are checked separately, because the text is formatted in a step of its
          // own and could be mixed up even when the fields are right. The name serves as both
          // index and table, so the search text covers both places in the message.
          if (e.ErrorTableName() != name || e.ErrorLine() != i ||
              std::string(e.what()).find("'" + name + "' of the table '" + name + "'") ==
                  std::string::npos) {
            // Overwrites the good result of the first phase. The comparison after the join then
            // fails and shows the round in which the mix-up happened.
            tables[t] = "mixed at " + name;
            // Leaving early is possible here because both arrivals at the barrier are already
            // done.
            return;
          }
        }
      }
    });
  }
  // Joining comes before any reading of the results: it makes the threads' writes visible here and
  // keeps the captured locals alive long enough.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(tables[t], "table" + std::to_string(t));
    // With the stores made in a forced order, a shared context would give both threads the same
    // number here, and one of the two comparisons would fail.
    EXPECT_EQ(osErrors[t], KORVEX_OSENOENT + t);
    EXPECT_EQ(lines[t], t + 1);
  }
}

}  // namespace
}  // namespace korvex
