#include "platform/os/peer_text.h"

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {

TEST(PeerTextTest, BoundsAndEscapesWhatAPeerChose) {
  struct Case {
    std::string text, expected;
  };
  for (const Case& c : std::vector<Case>{
           {"chrome-extension://abc", "chrome-extension://abc"},
           {"a\nfake line", "a\\x0afake line"},
           {"quote\" and \\", "quote\\x22 and \\x5c"},
           {"\xc3\xa9", "\\xc3\\xa9"},
           {std::string(200, 'a'), std::string(80, 'a') + "…"},
           {std::string(79, 'a') + "\x01", std::string(79, 'a') + "…"},
       }) {
    EXPECT_EQ(peerText(c.text), c.expected) << c.text;
    EXPECT_LE(peerText(c.text).size(), peerTextBound + std::string_view("…").size());
  }
}

}  // namespace
}  // namespace tamsel::platform
