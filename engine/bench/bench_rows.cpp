/*
 * Builds the benchmark's input from fixed seeds, so that separate processes and both sides get
 * identical data without exchanging it. A word list feeds the row generator, whose results are
 * cached by row count and handed out by reference; BLOB images are cached the same way by size.
 * The remaining helpers turn a name or day offset into the form a side needs, start and reap
 * second runs of this program with the same row count and folder, and time single lookups. The
 * caches and the run settings are the state they share.
 */
#include "engine/bench/bench_rows.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>
#include <map>
#include <random>
#include <stdexcept>

namespace korvex::bench {
namespace {

// Nouns of the field: capitalised, some with umlauts and "ß".
const std::vector<std::string>& Nouns() {
  // Words are picked by index modulo the list size, so adding, removing or reordering entries
  // changes the generated rows and search words.
  static const std::vector<std::string> words = {
      "Müller", "Straße", "Äpfel", "Größe", "Gerüst", "Baustelle", "Brücke", "Dach", "Fenster", "Gefahr",
      "Schutz", "Helm", "Leiter", "Kran", "Grube", "Graben", "Lärm", "Staub", "Öl", "Säure",
      "Gerät", "Prüfung", "Übergabe", "Wärme", "Kälte", "Höhe", "Absturz", "Träger", "Schalung", "Beton",
      "Mörtel", "Ziegel", "Fliese", "Dämmung", "Rohr", "Kabel", "Strom", "Wasser", "Gas", "Feuer",
      "Löscher", "Ausgang", "Rettung", "Arzt", "Büro", "Plan", "Zeichnung", "Maß", "Gewicht", "Last",
      "Stütze", "Wand", "Decke", "Boden", "Treppe", "Geländer", "Schacht", "Aufzug", "Bagger", "Walze"};
  return words;
}

// Second parts of the compounds the memos are made of.
const std::vector<std::string>& Suffixes() {
  static const std::vector<std::string> words = {
      "arbeit", "platz", "schutz", "kontrolle", "gerät", "prüfung", "fläche", "höhe", "zone", "weg",
      "kante", "öffnung", "führer", "träger", "maß", "stück", "last", "sicherung", "plan", "übersicht",
      "meister", "wagen", "leitung", "bühne", "raum", "zaun", "gurt", "schicht", "bereich", "stelle",
      "graben", "mittel", "vorgabe", "pflicht", "regel", "zeichen", "tür", "haken", "seil", "netz",
      "decke", "lage", "stufe", "rampe", "grenze", "kasten", "schrank", "anlage", "messung", "größe",
      "dämpfer", "filter", "pumpe", "ventil", "klappe", "lüftung", "heizung", "kühlung", "zelle", "wache"};
  return words;
}

std::string Compound(std::mt19937& random) {
  const auto& nouns = Nouns();
  const auto& suffixes = Suffixes();
  return nouns[random() % nouns.size()] + suffixes[random() % suffixes.size()];
}

// Characters (not bytes) of a UTF-8 text.
size_t CharCount(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "Öl" is 3 bytes but counts
    // as 2.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// One generator feeds every field in turn, so an extra or moved draw changes everything after it.
// The count takes no part in the draws: a smaller set equals the start of a larger one.
std::vector<BenchRow> MakeRows(int count) {
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> nameWords(1, 3);
  std::uniform_int_distribution<int> memoLength(200, 2000);
  // Both bounds are inclusive, hence the -1: the largest draw, 9999999 cents, becomes 99999.99.
  std::uniform_int_distribution<int64_t> cents(0, static_cast<int64_t>(kAmountSpan * 100) - 1);
  std::uniform_int_distribution<int32_t> day(0, kDaySpan - 1);
  std::vector<BenchRow> rows(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    BenchRow& row = rows[static_cast<size_t>(i)];
    row.id = i + 1;
    const int words = nameWords(random);
    for (int w = 0; w < words; ++w) {
      const std::string& noun = Nouns()[random() % Nouns().size()];
      // The 1 allows for the separating space. The longest nouns have 9 characters, so three words
      // reach at most 29; the limit matters once longer nouns are added.
      if (CharCount(row.name) + CharCount(noun) + 1 > 40) break;
      if (!row.name.empty()) row.name += ' ';
      row.name += noun;
    }
    row.amount = static_cast<double>(cents(random)) / 100.0;
    row.dayOffset = day(random);
    const size_t length = static_cast<size_t>(memoLength(random));
    // The last compound is kept whole, so a memo ends at the drawn length or slightly above it.
    while (CharCount(row.memo) < length) {
      if (!row.memo.empty()) row.memo += ' ';
      row.memo += Compound(random);
    }
  }
  return rows;
}

}  // namespace

const std::vector<BenchRow>& Rows(int count) {
  static std::map<int, std::vector<BenchRow>> made;
  auto it = made.find(count);
  // Map nodes stay put on insertion, so references returned earlier remain valid when another
  // count is added. The first call for a count pays for making the rows and belongs before any
  // timing.
  if (it == made.end()) it = made.emplace(count, MakeRows(count)).first;
  return it->second;
}

const std::vector<std::string>& SearchWords() {
  static const std::vector<std::string> words = [] {
    // Drawn from the same nouns and suffixes as the memos, which is what lets a search find
    // something; a word may be picked twice.
    std::mt19937 random(4711);
    std::vector<std::string> picked;
    for (int i = 0; i < 16; ++i) picked.push_back(Compound(random));
    return picked;
  }();
  return words;
}

std::string AsciiName(const std::string& utf8) {
  static const std::pair<const char*, const char*> spelt[] = {
      {"ä", "ae"}, {"ö", "oe"}, {"ü", "ue"}, {"Ä", "Ae"}, {"Ö", "Oe"}, {"Ü", "Ue"}, {"ß", "ss"}};
  std::string ascii;
  for (size_t i = 0; i < utf8.size();) {
    bool replaced = false;
    for (const auto& [from, to] : spelt) {
      // compare() clips at the end of the text, so a match near the end reads nothing beyond it.
      if (utf8.compare(i, std::strlen(from), from) == 0) {
        ascii += to;
        i += std::strlen(from);
        replaced = true;
        break;
      }
    }
    if (!replaced) ascii += utf8[i++];
  }
  // Cut only after the replacement, because spelling out lengthens the name: "Größe" has 5
  // characters, "Groesse" 7.
  return ascii.substr(0, 40);
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string DayText(int32_t dayOffset) {
  using namespace std::chrono;
  // Calendar arithmetic takes care of leap years: offset 59 gives 2000-02-29.
  const year_month_day date{sys_days{year{2000} / January / 1} + days{dayOffset}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

int32_t EngineDay(int32_t dayOffset) {
  using namespace std::chrono;
  // 0001-01-01 is day 1.
  const auto from = sys_days{year{1} / January / 1};
  const auto base = sys_days{year{2000} / January / 1};
  // The two dates lie 730119 days apart, so offset 0 gives 730120.
  return static_cast<int32_t>((base - from).count()) + 1 + dayOffset;
}

const std::vector<uint8_t>& BlobImage(uint32_t size) {
  static std::map<uint32_t, std::vector<uint8_t>> made;
  auto it = made.find(size);
  if (it == made.end()) {
    std::vector<uint8_t> image(size);
    // Seeding with the size makes images repeatable between runs and processes.
    std::mt19937 random(size);
    for (auto& byte : image) byte = static_cast<uint8_t>(random());
    it = made.emplace(size, std::move(image)).first;
  }
  return it->second;
}

std::string NewFolder(const std::string& tag) {
  std::string pattern = Config().dir + "/" + tag + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so the pattern itself becomes the returned path.
  // The parent folder must already exist.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder below " + Config().dir);
  return pattern;
}

std::vector<int32_t> RandomKeys(int rows, int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> key(1, rows);
  std::vector<int32_t> keys(static_cast<size_t>(count));
  for (auto& k : keys) k = key(random);
  return keys;
}

int StartSelf(const std::vector<std::string>& args) {
  std::vector<std::string> all = {Config().program, "--rows=" + std::to_string(Config().rows),
                                  "--dir=" + Config().dir};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of `all`, which must stay unchanged until execv has used
  // them.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  // execv returns only on failure. _exit then ends the child without running the exit handlers
  // copied from the parent, and WaitSelf reports status 127 as -1.
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

long WaitSelf(int pid) {
  int status = 0;
  struct rusage usage {};
  // Reaps the child, so it works once per process id; a child already reaped by AwaitFile gives -1
  // too. wait4 reports the usage of this one child rather than of all children together.
  if (::wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

void TimedLookups(benchmark::State& state, int rows, uint32_t seed, const std::function<bool(int32_t key)>& lookup) {
  using Clock = std::chrono::steady_clock;
  // Keys are drawn before the loop to keep the generator out of the timing; longer runs cycle
  // through the 4096.
  const std::vector<int32_t> keys = RandomKeys(rows, 4096, seed);
  std::vector<int64_t> nanos;
  size_t i = 0;
  for (auto _ : state) {
    const int32_t key = keys[i++ % keys.size()];
    const auto start = Clock::now();
    const bool found = lookup(key);
    // The clock is read before push_back runs, so growth of the vector stays out of the sample.
    nanos.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    if (!found) state.SkipWithError("a lookup missed its row");
  }
  state.SetItemsProcessed(state.iterations());
  // With no samples, size() - 1 below would wrap around and index an empty vector.
  if (nanos.empty()) return;
  std::sort(nanos.begin(), nanos.end());
  const auto at = [&nanos](double q) {
    // Takes the sample at rank q without interpolation: of 200 sorted samples, p99 is index 198.
    // The min keeps the index inside the vector.
    return static_cast<double>(nanos[std::min(nanos.size() - 1, static_cast<size_t>(q * nanos.size()))]) / 1000.0;
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

}  // namespace korvex::bench
