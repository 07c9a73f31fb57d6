#include "app/bridge/peer_text.h"

#include <gtest/gtest.h>

namespace tamsel::app::bridge {
namespace {

TEST(PeerText, ControlCharactersAndBrokenUTF8AreEscapedAndTheRestKept) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c : {
           Case{"Tamsel Input", "Tamsel Input"},
           Case{"a\nINFO APP: forged", "a\\nINFO APP: forged"},  // cannot start a line of its own
           Case{"\t\r\x1b[2J\x7f", "\\t\\r\\x1B[2J\\x7F"},
           Case{std::string("nul\0byte", 8), "nul\\x00byte"},
           Case{"caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x8E\xA4", "caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x8E\xA4"},
           Case{"\xC2\x85next", "\\u0085next"},                       // C1 next-line
           Case{"\xFF\xC3(\xE2\x82", "\\xFF\\xC3(\\xE2\\x82"},         // stray, truncated sequences
           Case{"\xED\xA0\x80", "\\xED\\xA0\\x80"},                   // a UTF-16 surrogate is not UTF-8
           Case{"\xC0\xAF", "\\xC0\\xAF"},                            // overlong "/"
       }) {
    EXPECT_EQ(logSafePeerText(c.in), c.out) << c.in;
  }
}

TEST(PeerText, LongTextIsCutAtACharacterOrEscapeBoundary) {
  EXPECT_EQ(logSafePeerText(std::string(500, 'x')), std::string(peerTextLimit, 'x'));
  // 199 bytes, then a 2-byte letter: it does not fit whole, so it is left out.
  EXPECT_EQ(logSafePeerText(std::string(199, 'x') + "\xC3\xA9zz"), std::string(199, 'x'));
  // 198 bytes, then an escape of 4 bytes: left out rather than cut in half.
  EXPECT_EQ(logSafePeerText(std::string(198, 'x') + "\x01"), std::string(198, 'x'));
  EXPECT_EQ(logSafePeerText(std::string(196, 'x') + "\x01yy"), std::string(196, 'x') + "\\x01");
}

}  // namespace
}  // namespace tamsel::app::bridge
