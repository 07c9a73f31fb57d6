#include "app/app/desktop_appearance.h"

#include <string>

#include "app/views/kit/window_palette.h"

namespace tamsel::app {

using platform::session::ColorScheme;
using platform::ui::Appearance;

Appearance appearanceFor(ColorScheme scheme) {
  return scheme == ColorScheme::preferDark ? Appearance::dark : Appearance::light;
}

DesktopAppearance::DesktopAppearance(std::shared_ptr<platform::session::SessionBus> bus, platform::async::Executor main,
                                     std::function<void(std::string_view)> log)
    : main_(std::move(main)), log_(std::move(log)) {
  // The kit's light palette until the desktop says otherwise, and for good where no portal answers:
  // the views' colours are made for it, not for Qt's stock palette.
  views::applyWindowPalette(Appearance::light);
  if (!bus) return;
  // Each later value, from the bus thread to the main thread.
  follower_ = std::make_unique<platform::session::ColorSchemeFollower>(bus, [main = main_, alive = alive_, this](ColorScheme scheme) {
    main.post([alive, this, scheme] {
      if (*alive) apply(scheme);
    });
  });
  // The value now, off the main thread: a portal that is slow to start must not hold the windows.
  platform::async::Executor::pool().post([bus, main = main_, alive = alive_, this] {
    const auto scheme = platform::session::readColorScheme(*bus);
    if (!scheme) return;
    main.post([alive, this, scheme = *scheme] {
      if (*alive) apply(scheme);
    });
  });
}

DesktopAppearance::~DesktopAppearance() { *alive_ = false; }

void DesktopAppearance::apply(ColorScheme scheme) {
  const Appearance appearance = appearanceFor(scheme);
  views::applyWindowPalette(appearance);
  if (log_) log_(std::string("APPEARANCE: the desktop prefers ") + (scheme == ColorScheme::preferDark ? "dark" : scheme == ColorScheme::preferLight ? "light" : "nothing") +
                 "; the windows draw " + (appearance == Appearance::dark ? "dark" : "light"));
}

}  // namespace tamsel::app
