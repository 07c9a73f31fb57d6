#pragma once
// The user's locale's name of a language code, none when the locale has none: ICU's display
// language in the default locale (LANG / LC_MESSAGES). Captions, audio menus and the caption overlay
// name their tracks with it.
#include <optional>
#include <string>

namespace tamsel::player {

std::optional<std::string> localeLanguageName(const std::string& code);

}  // namespace tamsel::player
