// Helpers shared by Purgent's tests: the trash's view of a file, and the
// debug log's lines without their time stamps.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/test_env.h"

namespace varnis::purgent::test {

inline bool Exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

// A log line without its "<dd.mm.yyyy - hh:nn:ss.zzz> " stamp.
inline std::string Unstamped(const std::string& line) {
  const std::size_t end = line.find("> ");
  return line.size() > 0 && line[0] == '<' && end != std::string::npos ? line.substr(end + 2) : line;
}

// The lines of a log file, unstamped.
inline std::vector<std::string> LogLines(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(testing::ReadFileBytes(file));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(Unstamped(line));
  }
  return lines;
}

// The file `name`, once at originalPath, lies in the trash with its
// contents and an info file naming where it came from and when it went.
inline void ExpectInTrash(const std::string& trash, const std::string& name,
                          const std::string& originalPath, const std::string& contents) {
  EXPECT_FALSE(Exists(originalPath)) << originalPath;
  EXPECT_EQ(testing::ReadFileBytes(trash + "/files/" + name), contents);
  const std::string info = testing::ReadFileBytes(trash + "/info/" + name + ".trashinfo");
  std::istringstream in(info);
  std::string line, path, date;
  std::getline(in, line);
  EXPECT_EQ(line, "[Trash Info]");
  while (std::getline(in, line)) {
    if (line.rfind("Path=", 0) == 0) path = line.substr(5);
    if (line.rfind("DeletionDate=", 0) == 0) date = line.substr(13);
  }
  // Percent-encoding of the path is optional for readers of the trash.
  EXPECT_EQ(QUrl::fromPercentEncoding(QByteArray::fromStdString(path)).toStdString(), originalPath);
  const QDateTime when = QDateTime::fromString(QString::fromStdString(date), Qt::ISODate);
  EXPECT_TRUE(when.isValid()) << date;
  EXPECT_LE(std::abs(when.secsTo(QDateTime::currentDateTime())), 3600) << date;
}

inline void ExpectNotInTrash(const std::string& trash, const std::string& name) {
  EXPECT_FALSE(Exists(trash + "/files/" + name));
  EXPECT_FALSE(Exists(trash + "/info/" + name + ".trashinfo"));
}

}  // namespace varnis::purgent::test
