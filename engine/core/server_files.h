// Files of a database server that its clients name: backup files and the
// text files of imports and exports. They live in the folder of the
// database the request works on, and the client gives only a relative name
// inside it (ConfinedFileName, engine/support/confined_path.h): no absolute
// name, no "..", no link that leads out. The in-memory database has no
// folder on the server and takes no such file.
//
// A file the server writes (an export, a backup) must not take the place of
// the database's own files: names with one of the engine's table-file
// extensions and the database's lock file are refused as well.
//
// Every refusal raises 11013 naming the file as the client gave it.
// Safe from the thread that uses the database.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

class TDataDirectory;

enum class TServerFileUse : uint8_t { kRead, kWrite };

// The file's name inside the database's folder; 11013 as above.
std::string ServerFileName(const TDataDirectory& database, std::string_view name, TServerFileUse use);

}  // namespace korvex
