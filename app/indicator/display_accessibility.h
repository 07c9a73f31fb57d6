#pragma once
// The desktop's reduce-motion and increase-contrast preferences, where GIO's settings schemas have
// them (org.gnome.desktop.interface "enable-animations" false = reduce motion;
// org.gnome.desktop.a11y.interface "high-contrast"); off where a schema or key is missing.
namespace tamsel::app::indicator {

struct DisplayAccessibility {
  bool reduceMotion = false;
  bool increaseContrast = false;
  bool operator==(const DisplayAccessibility&) const = default;
};

// Read afresh on every call (the view reads it at creation and on each appearance change).
DisplayAccessibility desktopDisplayAccessibility();

}  // namespace tamsel::app::indicator
