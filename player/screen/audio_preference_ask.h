#pragma once
// AudioPreferenceAsk: the one-time question over the picture, "Audio by default": the original
// language, the user's first language, or skip. Answers store the preference and that the user
// was asked; skipping stores only the latter, so the preference stays at the original language.
#include <functional>
#include <optional>
#include <string>

#include "player/brand/transport_surface.h"
#include "player/session/player_preferences.h"

namespace tamsel::player::screen {

// The second button's title: the first of the user's languages (English without any) in the
// locale's words, every word capitalised; "My Language" when the locale has no name for it.
std::string myLanguageTitle(const PlayerPreferences& preferences,
                            const std::function<std::optional<std::string>(const std::string&)>& namer);

class AudioPreferenceAsk : public brand::TransportSurface {
 public:
  using Namer = std::function<std::optional<std::string>(const std::string& code)>;
  AudioPreferenceAsk(PlayerPreferences& preferences, std::function<void()> done, Namer namer = {},
                     QWidget* parent = nullptr);
};

}  // namespace tamsel::player::screen
