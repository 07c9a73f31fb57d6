#pragma once
// SettingsNavigation: what the settings window does with the request pending in the navigator. It
// is consumed (the navigator's fields cleared) once; the window then fills or clears its search,
// runs the target's own effects (the vocabulary add field, a word's editor, the developer section)
// and scrolls to the section header or item, lighting it. A target is only ever an id to look up.
#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings_item.h"
#include "app/settings/settings_navigator.h"

namespace tamsel::app {

struct SettingsNavigation {
  enum class Anchor { top, centre };

  // A search text to put into the field, which then takes the focus.
  std::optional<std::string> query;
  // Everything below is meaningful only when a target was pending.
  std::optional<std::string> target;
  bool focusAdd = false;            // exactly "vocabulary.add"
  std::optional<std::string> word;  // "vocabulary.word.<word>": reload and open the word's editor
  bool developer = false;           // any target beginning "developer"
  // The id scrolled to and lit: a section's anchor ("section.audio") or the target itself.
  std::string scrollTarget;
  Anchor anchor = Anchor::centre;
  // The section whose header is put at the top first: the target's section, or the section of the
  // first item of `items` with the target's id; none for an unknown id.
  std::optional<SettingsSectionID> preliminary;

  // Takes (and clears) the navigator's pending query and target; `items` are all the items the
  // window collected, search-only ones included.
  static SettingsNavigation consume(SettingsNavigator& navigator, const std::vector<SettingsItem>& items);
};

}  // namespace tamsel::app
