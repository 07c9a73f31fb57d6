#pragma once
// The windows' palette in one appearance, made from the kit's colours (Ov): Qt's own controls
// (buttons, fields, menus, scroll bars, title texts) and every colour of the kit that reads a widget's
// palette draw in the same light or dark. Setting it as the application's palette switches every
// window at once, which is how the windows follow the desktop's preference.
#include <QPalette>

#include "platform/ui/dynamic_color.h"

namespace tamsel::app::views {

QPalette windowPalette(platform::ui::Appearance appearance);
// Makes it the application's palette: every window, open or opened later, follows.
void applyWindowPalette(platform::ui::Appearance appearance);

}  // namespace tamsel::app::views
