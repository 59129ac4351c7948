// File names that a client of a database server names on the server.
//
// A server reads and writes files for its clients (backups, imported and
// exported text files), but the names come from the client and must never
// reach beyond the folder the server keeps such files in. ConfinedFileName
// accepts only a relative name that stays inside the folder:
// - not empty, no zero byte, no drive letter or "\\server\share" prefix,
//   not absolute ("/" or "\" at the start);
// - no ".." part at all ("\" counts as a separator, as everywhere);
// - no symbolic link on the way (or the name itself, also a dangling one)
//   that leads out of the folder.
// Anything else raises 11013 naming the file as the client gave it. The
// folder must exist; a missing one refuses every name.
//
// The check reads the file system once; a link planted between the check
// and the use is not caught (only someone who may write into the folder on
// the server itself could plant one).
//
// Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

// The name inside the folder (the folder's text, "/" between folder and
// name, "/" for every "\"); 11013 as above.
std::string ConfinedFileName(std::string_view folder, std::string_view name);

}  // namespace korvex
