#include "app/settings/settings_navigation.h"

#include <utility>

namespace tamsel::app {

SettingsNavigation SettingsNavigation::consume(SettingsNavigator& navigator, const std::vector<SettingsItem>& items) {
  SettingsNavigation navigation;
  navigation.query = std::exchange(navigator.query, std::nullopt);
  if (!navigator.target) return navigation;
  const std::string target = *std::exchange(navigator.target, std::nullopt);
  navigation.target = target;
  navigation.focusAdd = target == "vocabulary.add";
  constexpr std::string_view wordPrefix = "vocabulary.word.";
  if (target.starts_with(wordPrefix)) navigation.word = target.substr(wordPrefix.size());
  navigation.developer = target.starts_with("developer");

  // A section by its raw value, or by whatever eight characters precede it ("section.help").
  std::optional<SettingsSectionID> section = parseSettingsSection(target);
  if (!section && target.size() > 8) section = parseSettingsSection(std::string_view(target).substr(8));
  if (section) {
    navigation.scrollTarget = std::string(tamsel::app::anchor(*section));
    navigation.anchor = Anchor::top;
    navigation.preliminary = section;
    return navigation;
  }
  navigation.scrollTarget = target;
  navigation.anchor = Anchor::centre;
  for (const SettingsItem& item : items) {
    if (item.id == target) {
      navigation.preliminary = item.section;
      break;
    }
  }
  return navigation;
}

}  // namespace tamsel::app
