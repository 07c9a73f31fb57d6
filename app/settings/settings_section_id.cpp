#include "app/settings/settings_section_id.h"

#include <cstddef>

namespace tamsel::app {
namespace {

struct SectionRow {
  std::string_view raw;
  std::string_view title;
  std::string_view anchor;
  std::array<std::string_view, 5> keywords;
  std::size_t keywordCount;
};

// The updates section's third word names the software updater the platform layer provides.
constexpr std::array<SectionRow, 13> rows = {{
    {"audio", "Audio", "section.audio", {"microphone", "mic", "input", "sound"}, 4},
    {"languages", "Languages", "section.languages", {"language", "langue"}, 2},
    {"vocabulary", "Vocabulary", "section.vocabulary", {"words", "dictionary", "spelling", "names"}, 4},
    {"dictation", "Dictation", "section.dictation", {"hotkey", "shortcut", "key"}, 3},
    {"lessons", "Lessons", "section.lessons", {"lesson", "learn", "tutorial", "coach", "how to"}, 5},
    {"model", "Pack and mods", "section.model", {"model", "speech model", "pack", "mods", "mod"}, 5},
    {"startup", "Startup", "section.startup", {"login", "tray", "menu bar", "general"}, 4},
    {"privacy", "Privacy", "section.privacy", {"data", "network", "tracking"}, 3},
    {"storage", "Storage", "section.storage", {"disk", "memory", "space"}, 3},
    {"hub", "Hub", "section.hub", {"iphone", "ipad", "devices"}, 3},
    {"updates", "Updates", "section.updates", {"update", "version", "updater"}, 3},
    {"help", "Help", "section.help", {"support", "troubleshooting", "setup", "diagnostics"}, 4},
    {"developer", "Developer", "section.developer", {"debug", "advanced"}, 2},
}};

const SectionRow& row(SettingsSectionID section) { return rows[static_cast<std::size_t>(section)]; }

}  // namespace

std::string_view rawValue(SettingsSectionID section) { return row(section).raw; }

std::optional<SettingsSectionID> parseSettingsSection(std::string_view raw) {
  for (SettingsSectionID section : allSettingsSections)
    if (row(section).raw == raw) return section;
  return std::nullopt;
}

std::string_view title(SettingsSectionID section) { return row(section).title; }

std::string_view anchor(SettingsSectionID section) { return row(section).anchor; }

std::span<const std::string_view> keywords(SettingsSectionID section) {
  const SectionRow& r = row(section);
  return {r.keywords.data(), r.keywordCount};
}

}  // namespace tamsel::app
