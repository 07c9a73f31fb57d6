// The desktop's scale from the X server's resource database, as xrdb writes it.
#include <gtest/gtest.h>

#include "platform/accessibility/x11_resources.h"

namespace tamsel::platform::accessibility {
namespace {

TEST(X11Resources, XftDpiGivesTheScale) {
  struct Case {
    std::string_view resources;
    std::optional<double> dpi;
  };
  for (const auto& [resources, dpi] : std::vector<Case>{
           {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 192},
           {"Xft.dpi:\t144\r\n", 144},
           {"  Xft.dpi :  120.5  ", 120.5},
           {"Xft.dpi:\t0\n", std::nullopt},
           {"Xft.dpi:\t10001\n", std::nullopt},
           {"Xft.dpi:\tlarge\nXft.dpi:\t192\n", std::nullopt},  // the first line holds
           {"Xft.dpi:\t96x\n", std::nullopt},
           {"*.dpi:\t192\nXft.dpiX:\t192\n", std::nullopt},
           {"", std::nullopt}}) {
    EXPECT_EQ(xftDpi(resources), dpi) << resources;
    EXPECT_EQ(resourceScale(resources), dpi ? *dpi / 96 : 1) << resources;
  }
}

}  // namespace
}  // namespace tamsel::platform::accessibility
