// The line a Wayland user pastes per compositor.
#include <gtest/gtest.h>

#include "app/settings/compositor_binding.h"

namespace tamsel::app {
namespace {

using common::DictationKey;

TEST(CompositorBinding, PressAndReleaseWhereTheCompositorBindsBothElseTheToggle) {
  struct Case {
    bool wayland;
    const char* desktop;
    DictationKey key;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {true, "sway", DictationKey::rightOption,
       "bindsym --no-repeat Alt_R exec /usr/bin/Tamsel dictation-key press\n"
       "bindsym --release Alt_R exec /usr/bin/Tamsel dictation-key release"},
      {true, "Hyprland", DictationKey::leftControl,
       "bind = , Control_L, exec, /usr/bin/Tamsel dictation-key press\n"
       "bindr = , Control_L, exec, /usr/bin/Tamsel dictation-key release"},
      {true, "ubuntu:GNOME", DictationKey::rightCommand, "/usr/bin/Tamsel dictation-key toggle"},
      {true, "KDE", DictationKey::rightCommand, "/usr/bin/Tamsel dictation-key toggle"},
      {true, "", DictationKey::rightOption, "/usr/bin/Tamsel dictation-key toggle"},
      {true, "sway", DictationKey::function, std::nullopt},  // no Wayland compositor names fn
      {false, "sway", DictationKey::rightOption, std::nullopt},
  };
  for (const auto& c : cases) {
    auto binding = compositorBinding(c.wayland, c.desktop, c.key, "/usr/bin/Tamsel");
    ASSERT_EQ(binding.has_value(), c.text.has_value()) << c.desktop;
    if (binding) {
      EXPECT_EQ(binding->text, *c.text) << c.desktop;
    }
  }
  EXPECT_EQ(compositorBinding(true, "ubuntu:GNOME", DictationKey::rightOption, "T")->desktop, "GNOME");
  EXPECT_EQ(compositorBinding(true, "river", DictationKey::rightOption, "T")->desktop, "river");
}

}  // namespace
}  // namespace tamsel::app
