#pragma once
// What the X server's resource database (the root window's RESOURCE_MANAGER, as xrdb writes it)
// says of the desktop's scale: "Xft.dpi", which GTK and Qt read for their own scale, over the 96
// dots of one unscaled inch.
#include <optional>
#include <string_view>

namespace tamsel::platform::accessibility {

// The value of the first "Xft.dpi" line; none when it is missing or not a number from 1 to 10000.
std::optional<double> xftDpi(std::string_view resources);

// Device pixels per point for a resource database: Xft.dpi / 96, else 1.
double resourceScale(std::string_view resources);

}  // namespace tamsel::platform::accessibility
