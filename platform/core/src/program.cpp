#include "platform/core/program.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace varnis::platform {

namespace {

std::string& BaseName() {
  static std::string name = "Varnis4";
  return name;
}

bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A switch with a value ("-name=value", "/name:value") whose value holds more
// than letters, digits and underscores gets the value quoted, as a Windows
// user writes it ("/exe=\"C:\\Setup 1.exe\""); on Linux every path needs it.
// Any other argument with a blank or a quote is quoted whole.
std::string QuoteArgument(const std::string& arg) {
  if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/')) {
    size_t name = 1;
    while (name < arg.size() && IsWordChar(arg[name])) ++name;
    if (name > 1 && name < arg.size() && (arg[name] == '=' || arg[name] == ':')) {
      const std::string_view value = std::string_view(arg).substr(name + 1);
      bool plain = true;
      for (char c : value) plain = plain && IsWordChar(c);
      if (plain) return arg;
      return arg.substr(0, name + 1) + Quoted(value);
    }
  }
  if (arg.find_first_of(" \t\"") == std::string::npos && !arg.empty()) return arg;
  return Quoted(arg);
}

std::string BuildCommandLine(const std::vector<std::string>& args) {
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i == 0) {
      text = "\"" + args[0] + "\"";
    } else {
      text += ' ';
      text += QuoteArgument(args[i]);
    }
  }
  return text;
}

std::string& CommandLine() {
  // Until a program sets it, read the process's own arguments.
  static std::string text = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\0') {
        args.emplace_back(raw.substr(start, i - start));
        start = i + 1;
      }
    }
    return BuildCommandLine(args);
  }();
  return text;
}

}  // namespace

const std::string& ProgramBaseName() { return BaseName(); }
void SetProgramBaseName(std::string name) { BaseName() = std::move(name); }
std::string ProgramFileName() { return BaseName(); }

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string ExecutableFolder() {
  const std::string path = ExecutablePath();
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

const std::string& RawCommandLine() { return CommandLine(); }

void SetRawCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> args(argv, argv + argc);
  CommandLine() = BuildCommandLine(args);
}

void SetRawCommandLineText(std::string text) { CommandLine() = std::move(text); }

}  // namespace varnis::platform
