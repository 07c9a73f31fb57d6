#include "platform/base/utf8.h"

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {

TEST(RepairedUTF8, KeepsWellFormedTextAndReplacesEachBadByte) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x99\x82", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x99\x82"},  // é, an emoji
      {"a\x80z", "a" + r + "z"},                                          // a stray continuation
      {"\xC0\xAF", r + r},                                                // an overlong "/"
      {"\xED\xA0\x80", r + r + r},                                        // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                                // past U+10FFFF
      {"x\xE2\x82", "x" + r + r},                                         // a cut sequence
      {"\xFF\xFE", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(repairedUTF8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tamsel::platform
