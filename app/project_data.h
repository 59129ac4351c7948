// What the document assistants read of the planning program's current
// project: its title and dates, and the fields and address blocks of the
// addresses of each role (the exchange record of the planning link, which
// the planning program fills on request).
//
// The roles the assistants use: "AdrProject" (the site), "AdrOwner" (client),
// "AdrOrderer" (planner), "AdrSupervisor" (site manager), "AdrSiGeKo"
// (health-and-safety coordinator), "AdrFirevisor" (fire-protection officer).
// Address fields by number: 1 name, 3 street, 4 postcode, 5 town,
// 9 telephone, 14 name line of the site rules, 15 mobile telephone.
//
// A role that the project lacks reads "NoAddressData" in every field; a field
// beyond an address's end reads empty. Project data that was never received
// is empty throughout, so every address field reads "NoAddressData".
#pragma once

#include <string>
#include <string_view>

namespace varnis::app {

// The text of a field of a missing address role.
inline constexpr std::string_view kNoAddressData = "NoAddressData";

// The address roles of the project data.
inline constexpr std::string_view kAdrProject = "AdrProject";
inline constexpr std::string_view kAdrOwner = "AdrOwner";
inline constexpr std::string_view kAdrOrderer = "AdrOrderer";
inline constexpr std::string_view kAdrSupervisor = "AdrSupervisor";
inline constexpr std::string_view kAdrSiGeKo = "AdrSiGeKo";
inline constexpr std::string_view kAdrFirevisor = "AdrFirevisor";

class TProjectData {
 public:
  virtual ~TProjectData() = default;
  virtual std::string ProjectTitle() const = 0;
  virtual std::string StartDate() const = 0;
  virtual std::string EndDate() const = 0;
  // Field FieldNo (0 to 255) of the Index-th address (0-based) of Role.
  virtual std::string GetAddressField(std::string_view Role, int Index, int FieldNo) const = 0;
  // The Index-th address of Role as a block of lines, each ended by CR.
  virtual std::string FormatAddress(std::string_view Role, int Index) const = 0;
};

}  // namespace varnis::app

namespace varnis::app {

// Project data that was never received: empty texts, every address field
// "NoAddressData", every address block empty.
class TNoProjectData : public TProjectData {
 public:
  std::string ProjectTitle() const override { return {}; }
  std::string StartDate() const override { return {}; }
  std::string EndDate() const override { return {}; }
  std::string GetAddressField(std::string_view, int, int) const override { return std::string(kNoAddressData); }
  std::string FormatAddress(std::string_view, int) const override { return {}; }
};

}  // namespace varnis::app
