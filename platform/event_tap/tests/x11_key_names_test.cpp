// Key names on a private X11 desktop, whose keyboard has the US layout.
#include "platform/event_tap/x11_key_names.h"

#include <gtest/gtest.h>

#include "platform/testing/desktop/desktop_session.h"

namespace tamsel::platform::event_tap {
namespace {

TEST(X11KeyNames, KeysAreNamedThroughTheCurrentLayout) {
  TAMSEL_DESKTOP_LANE(session);
  auto names = X11KeyNames::connect(session->display());
  ASSERT_TRUE(names.has_value()) << names.error();
  const USKeyNames us;
  // On a US layout the display names every key as the fixed table does.
  for (std::uint16_t code : {0, 9, 18, 27, 41, 49, 50})
    EXPECT_EQ((*names)->text(code), us.text(code)) << code;
  EXPECT_EQ((*names)->text(9), "v");
  EXPECT_EQ((*names)->text(36), std::nullopt);  // Return types no printable text
  EXPECT_EQ((*names)->text(63), std::nullopt);  // fn has no X key
  EXPECT_EQ((*names)->text(0xFFFF), std::nullopt);
}

}  // namespace
}  // namespace tamsel::platform::event_tap
