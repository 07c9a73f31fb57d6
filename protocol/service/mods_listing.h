#pragma once
// The mods (adapters for the speech model) that exist for the pack in use, and the client's choice.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"

namespace tamsel::protocol {

struct ModEntry {
  enum class Section {
    mods,      // installed, fits the pack in use
    download,  // offered by the signed pack registry, not installed
    older,     // installed in the older area, still fits
  };

  std::string id;  // unique within one listing; what a ModChoice sends back
  std::string title;
  Section section = Section::mods;
  std::optional<std::int64_t> sizeMB;  // download size

  bool operator==(const ModEntry&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("id", &ModEntry::id), field("title", &ModEntry::title),
                      field("section", &ModEntry::section), field("sizeMB", &ModEntry::sizeMB)};
  }
};

template <>
struct EnumText<ModEntry::Section> {
  static constexpr std::string_view typeName = "ModEntry.Section";
  static constexpr std::array<std::string_view, 3> names{"mods", "download", "older"};
};

struct ModsListing {
  std::string packTitle;
  std::optional<std::string> chosen;  // the id of the mod dictation uses
  std::vector<ModEntry> entries;
  std::int64_t otherPacks = 0;           // mods left out because they are built for another pack
  std::optional<std::string> turnedOff;  // why mods are turned off

  bool operator==(const ModsListing&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("packTitle", &ModsListing::packTitle), field("chosen", &ModsListing::chosen),
                      field("entries", &ModsListing::entries), field("otherPacks", &ModsListing::otherPacks),
                      field("turnedOff", &ModsListing::turnedOff)};
  }
};

// The id of a listed mod to dictate with; absent to dictate without one (an empty id is not that).
struct ModChoice {
  std::optional<std::string> id;

  bool operator==(const ModChoice&) const = default;
  static constexpr auto fields() { return std::tuple{field("id", &ModChoice::id)}; }
};

}  // namespace tamsel::protocol
