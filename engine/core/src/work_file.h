// Files written under a work name beside their target that take the
// target's name only once complete: a failure never leaves a partial file
// under the target's name or costs an older file of that name.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

class TFileRegistry;

// The extension of work files; never a table extension, so a leftover is
// never taken for a table.
inline constexpr std::string_view kWorkExtension = ".tmp";

// The folder part of a file name (up to and including its last "/" or
// "\"), empty for a bare name.
std::string FolderOf(std::string_view name);

// A free work name (disk) in the folder of `target`; raises the write error
// naming `target` when none is free.
std::string WorkFileBeside(TFileRegistry& files, const std::string& target);

// Gives the finished disk file `work` the name `target`; an older file of
// that name goes only once the new one is in its place.
void ReplaceWithWorkFile(TFileRegistry& files, const std::string& work, const std::string& target);

}  // namespace korvex
