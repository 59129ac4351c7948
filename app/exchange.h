// The exchange records: what travels between this program and the planning
// program Keldra on the clipboard, each as the component stream of one
// component whose published properties carry the data
// (platform/core/component_stream.h).
//
//   format name         record                      direction
//   "TOT_SiGe"          TOT_SiGeExchange            to the planning program
//   "TOT_Unter"         TOT_UnterExchange           to the planning program
//   "TOT_Symbol"        TOT_SymbolExchange          to the planning program
//   "TOT_ProjectData"   TOT_ProjectDataExchange     from the planning program
//   "TOT_SiGeInfoData"  TOT_SiGeInfoDataExchange    from the planning program
//
// The properties are declared (and streamed) in the order of the fields
// below; a property holding its default (empty text, 0, empty list) is not
// written. The classes are registered with the stream codec by
// RegisterExchangeClasses, which WriteExchange and ReadExchange call.
//
// Received streams come from another program: ReadExchange takes them only
// into an existing instance of the expected class, refuses a stream over
// kMaxExchangeStreamBytes, a stream of another class, a truncated or damaged
// one and any child component (no object is ever made from a class name in
// a received stream), each with a ComponentStreamError.
//
// Address lines and information lines are records in the delimited-text
// form of the classic string list (SplitDelimitedText).
//
// Plain data; one thread at a time. No Qt.
#pragma once

#include "platform/core/component_stream.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnis::app {

inline constexpr char kFormatSiGe[] = "TOT_SiGe";
inline constexpr char kFormatUnter[] = "TOT_Unter";
inline constexpr char kFormatSymbol[] = "TOT_Symbol";
inline constexpr char kFormatProjectData[] = "TOT_ProjectData";
inline constexpr char kFormatSiGeInfoData[] = "TOT_SiGeInfoData";

// The largest received stream that is read (a project's addresses and
// information lines are a few kilobytes).
inline constexpr std::size_t kMaxExchangeStreamBytes = 4u << 20;

// What a missing address or information line reads as.
inline constexpr char kNoAddressData[] = "NoAddressData";
inline constexpr char kNoSiGeData[] = "NoSiGeData";

// A hazard-catalogue solution with its path.
class TOT_SiGeExchange : public platform::Component {
 public:
  std::string ClassName() const override { return "TOT_SiGeExchange"; }

  std::string Gewerk;   // trade, empty when sent without trade
  std::string Taetig;   // activity
  std::string Gefahr;   // hazard
  std::string Loesung;  // solution
  std::string Bestimm;  // selected provisions, joined with ", "
  std::string RgwOrd;   // selected rules as "<rule> <order number>", joined with ", "
  std::string LTGewerk, LTTaetig, LTGefahr, LTLoesung;  // long texts
};

// A documentation-catalogue solution with its path.
class TOT_UnterExchange : public platform::Component {
 public:
  std::string ClassName() const override { return "TOT_UnterExchange"; }

  std::string Anlage;  // installation, empty when sent without it
  std::string Bauteil, Arbeit, Gefahr, Loesung;
  std::string LTAnlage, LTBauteil, LTArbeit, LTGefahr, LTLoesung;
};

// A symbol picture.
class TOT_SymbolExchange : public platform::Component {
 public:
  std::string ClassName() const override { return "TOT_SymbolExchange"; }

  std::string DBName, Group, SYName, FilePath, FileName;
  double Height = 0;  // millimetres
  double Width = 0;   // millimetres; 0 automatic
};

// One entry of TOT_ProjectDataExchange::Addresses: a role name and the
// fields of one address of that role.
struct TAddressEntry {
  std::string role;
  std::vector<std::string> fields;
};

// The current project of the planning program.
class TOT_ProjectDataExchange : public platform::Component {
 public:
  std::string ClassName() const override { return "TOT_ProjectDataExchange"; }

  // Empties the ten texts and Addresses.
  void Clear();
  // Field FieldNo (0-255) of the Index-th address (0-based) of Role:
  // "NoAddressData" when Role has no entry or the entry count ends before
  // it; empty when that entry belongs to another role or has no such field.
  std::string GetAddressField(std::string_view Role, int Index, int FieldNo) const;
  // The Index-th address of Role as lines ending in "\r": name (field 22,
  // else field 1), field 2, title fields 19-21 and field 1 (when 22 was
  // used), street (3), postcode (4) and town (5).
  std::string FormatAddress(std::string_view Role, int Index) const;

  std::string ProjectTitle, StartDate, EndDate;
  // One address per line, each in the address line format.
  std::string AdrProject, AdrOwner, AdrOrderer, AdrSiGeKo, AdrContractor, AdrSupervisor, AdrFirevisor;
  // The addresses split into fields, the entries of a role together. Only
  // the role names travel in the stream ("Addresses.Strings").
  std::vector<TAddressEntry> Addresses;
};

// The address roles in the order the project's addresses are split.
inline constexpr const char* kAddressRoles[] = {"AdrProject",    "AdrOwner",      "AdrOrderer",  "AdrSiGeKo",
                                                "AdrContractor", "AdrSupervisor", "AdrFirevisor"};

// The address text of a role (one of kAddressRoles); nullptr for any other name.
const std::string* AddressText(const TOT_ProjectDataExchange& data, std::string_view role);

// Adds one Addresses entry per line of the role's text, the line split into
// fields (the main window's SplitProjectAddresses).
void SplitProjectAddresses(TOT_ProjectDataExchange& data, std::string_view role);

// Information data of the planning program.
class TOT_SiGeInfoDataExchange : public platform::Component {
 public:
  std::string ClassName() const override { return "TOT_SiGeInfoDataExchange"; }

  void Clear() { SiGeInfoList.clear(); }
  // Field FieldNo of line Index; "NoSiGeData" for a line that does not
  // exist. FieldNo 6: fields 6 to the last, each followed by ";". Any other
  // field number beyond the line's fields throws std::out_of_range ("List
  // index out of bounds (n)"), as the classic string list did.
  std::string GetSiGeInfoField(int Index, int FieldNo) const;

  std::vector<std::string> SiGeInfoList;  // one record per line
};

// The classic string list's delimited text: fields separated by `delimiter`
// and, outside quotes, by blanks and control characters; a field may be
// enclosed in `quote` (a quote inside doubled). A delimiter at the very end
// adds an empty field; an empty text gives no field.
std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter = ';', char quote = '"');

// The lines of a text (CR LF, LF or CR end a line; no empty last line).
std::vector<std::string> TextLines(std::string_view text);

// Registers the five classes with the stream codec (once; any thread).
void RegisterExchangeClasses();

// The stream of a record ("TPF0", class, empty name, properties, end markers).
std::string WriteExchange(const platform::Component& record);

// Reads a received stream into `record` (see the head of this file).
void ReadExchange(std::string_view stream, platform::Component& record);

}  // namespace varnis::app
