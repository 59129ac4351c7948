// Times the memory table over a catalogue-shaped table: rows of ID, PID,
// OZ and a German text, with the cache's indexes "ID" (primary), "OZ"
// (case-insensitive) and "PIDTEXT" (PID; TEXTDAT, case-insensitive).
//
//   memory_table_bench [rows]     (default 100000)
//
// Prints one line per workload: its time and its rate. Rows are made from a
// fixed seed, so two runs time the same work.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/core/memory_table.h"

using varnis::platform::TDataSet;
using varnis::platform::TFieldType;
using varnis::platform::TFieldValue;
using varnis::platform::TMemoryTable;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Report(const char* workload, double seconds, double operations, const char* unit) {
  std::printf("%-44s %9.3f s %12.0f %s/s\n", workload, seconds, operations / seconds, unit);
}

void MakeFields(TMemoryTable& table) {
  table.FieldDefs().Add(1, "ID", TFieldType::ftString, 12, false);
  table.FieldDefs().Add(2, "PID", TFieldType::ftString, 12, false);
  table.FieldDefs().Add(3, "OZ", TFieldType::ftString, 15, false);
  table.FieldDefs().Add(4, "TEXTDAT", TFieldType::ftString, 215, false);
}

void AddIndexes(TMemoryTable& table) {
  table.AddIndex("ID", "ID", varnis::platform::ixPrimary);
  table.AddIndex("OZ", "OZ", varnis::platform::ixCaseInsensitive);
  table.AddIndex("PIDTEXT", "PID;TEXTDAT", varnis::platform::ixCaseInsensitive);
}

std::string Digits(uint64_t value, int width) {
  std::string text = std::to_string(value);
  return std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(text.size()))), '0') + text;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::mt19937_64 random(20261218);
  const char* words[] = {"Absturz", "Baugrube", "Gerüst", "Lärm", "Staub", "Schweißen", "Leiter", "Öffnung"};
  std::vector<std::vector<TFieldValue>> data;
  for (int i = 0; i < rows; ++i) {
    const uint64_t number = random() % 1000000000000ULL;
    data.push_back({Digits(900001000000ULL + static_cast<uint64_t>(i), 12), Digits(900001000000ULL + random() % 5000, 12),
                    Digits(number, 15), std::string(words[random() % 8]) + " " + std::to_string(i)});
  }
  std::printf("memory table, %d rows\n", rows);

  // Load through the data-set protocol (Append, fields, Post) with the
  // indexes kept sorted as rows come.
  TMemoryTable source;
  MakeFields(source);
  AddIndexes(source);
  source.Open();
  auto start = Clock::now();
  source.DisableControls();
  for (const auto& row : data) source.AppendRecord(row);
  source.EnableControls();
  Report("append, three indexes kept sorted", SecondsSince(start), rows, "rows");

  // Load as the caches do: copy a data set, indexes sorted on first use.
  TMemoryTable cache;
  AddIndexes(cache);
  start = Clock::now();
  cache.LoadFromDataSet(source, true);
  cache.SetIndexName("OZ");
  cache.SetIndexName("PIDTEXT");
  cache.SetIndexName("ID");
  Report("LoadFromDataSet + sorting three indexes", SecondsSince(start), rows, "rows");

  // Locate on the current index and on one that is not current.
  const int searches = std::min(rows, 20000);
  cache.SetIndexName("OZ");
  start = Clock::now();
  int found = 0;
  for (int i = 0; i < searches; ++i) {
    found += cache.Locate("OZ", {data[random() % data.size()][2]}, TMemoryTable::loCaseInsensitive) ? 1 : 0;
  }
  Report("Locate OZ (current index)", SecondsSince(start), searches, "ops");
  start = Clock::now();
  for (int i = 0; i < searches; ++i) found += cache.Locate("ID", {data[random() % data.size()][0]}, 0) ? 1 : 0;
  Report("Locate ID (another index)", SecondsSince(start), searches, "ops");
  const int scans = 20;
  start = Clock::now();
  for (int i = 0; i < scans; ++i) {
    found += cache.Locate("TEXTDAT", {data[random() % data.size()][3]}, 0) ? 1 : 0;
  }
  Report("Locate TEXTDAT (no index: walk)", SecondsSince(start), scans, "ops");
  if (found != 2 * searches + scans) {
    std::fprintf(stderr, "searches found %d of %d\n", found, 2 * searches + scans);
    return 1;
  }

  // A filtered walk: one row in eight passes.
  cache.SetOnFilterRecord([](TDataSet& dataSet, bool& accept) {
    accept = dataSet.FieldByName("TEXTDAT").AsString().starts_with("Gerüst");
  });
  start = Clock::now();
  cache.SetFiltered(true);
  int walked = 0;
  for (cache.First(); !cache.Eof(); cache.Next()) ++walked;
  Report("filtered walk (1 in 8 shown)", SecondsSince(start), rows, "rows tested");
  std::printf("(%d rows shown)\n", walked);
  cache.SetFiltered(false);

  // Walking the whole order and a range of the PID index.
  start = Clock::now();
  walked = 0;
  for (cache.First(); !cache.Eof(); cache.Next()) ++walked;
  Report("walk by OZ", SecondsSince(start), walked, "rows");
  cache.SetIndexName("PIDTEXT");
  start = Clock::now();
  walked = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::string pid = Digits(900001000000ULL + random() % 5000, 12);
    cache.SetRange({pid}, {pid});
    for (cache.First(); !cache.Eof(); cache.Next()) ++walked;
  }
  Report("1000 ranges on PID, walked", SecondsSince(start), 1000, "ranges");
  return 0;
}
