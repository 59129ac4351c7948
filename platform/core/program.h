// The identity of the running program.
//
// The program's base name is fixed ("Varnis4", "Purgent") whatever argv[0]
// says: it names the ini, SET, stamp and log files. Each program sets it once
// at the start of main(), before other threads exist; tests set it in their
// fixtures. The raw command line is the Windows-style text that the command
// line parser works on, rebuilt from argv.
#pragma once

#include <string>

namespace varnis::platform {

// Base name without extension; "Varnis4" until a program sets another.
const std::string& ProgramBaseName();
void SetProgramBaseName(std::string name);

// The program's file name with its extension as the program's own files use
// it. Linux executables have no extension, so this is the base name.
std::string ProgramFileName();

// Full path of the running executable (/proc/self/exe); empty on failure.
std::string ExecutablePath();

// The folder of the running executable without a trailing separator.
std::string ExecutableFolder();

// The raw command line: the program path in double quotes, then each argument
// separated by one blank; an argument that holds a blank or a double quote is
// written in double quotes with inner quotes escaped by a backslash.
const std::string& RawCommandLine();
void SetRawCommandLine(int argc, const char* const* argv);
void SetRawCommandLineText(std::string text);

}  // namespace varnis::platform
