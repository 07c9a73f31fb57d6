#pragma once
// The settings sections, in display order (also the order of browse mode). The raw value is the
// case name; it begins every item id of the section ("audio.microphones").
#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace tamsel::app {

enum class SettingsSectionID {
  audio,
  languages,
  vocabulary,
  dictation,
  lessons,
  model,
  startup,
  privacy,
  storage,
  hub,
  updates,
  help,
  developer,
};

inline constexpr std::array<SettingsSectionID, 13> allSettingsSections = {
    SettingsSectionID::audio,   SettingsSectionID::languages, SettingsSectionID::vocabulary, SettingsSectionID::dictation,
    SettingsSectionID::lessons, SettingsSectionID::model,     SettingsSectionID::startup,    SettingsSectionID::privacy,
    SettingsSectionID::storage, SettingsSectionID::hub,       SettingsSectionID::updates,    SettingsSectionID::help,
    SettingsSectionID::developer};

// The case name ("audio"); also the section's id.
std::string_view rawValue(SettingsSectionID section);
// Exact, case-sensitive match of a case name.
std::optional<SettingsSectionID> parseSettingsSection(std::string_view raw);
// The section heading. The English texts are the source of the translations to come; the
// developer section's title is never translated.
std::string_view title(SettingsSectionID section);
// "section." + the raw value: the id the window gives the section's block to scroll to it.
std::string_view anchor(SettingsSectionID section);
// Fixed, untranslated search words that every item of the section is found by.
std::span<const std::string_view> keywords(SettingsSectionID section);

}  // namespace tamsel::app
