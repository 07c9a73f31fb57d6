#include "platform/base/xml_text.h"

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {

TEST(XmlEscaped, EscapesTheMarkupAlwaysAndQuotesAndControlsOnRequest) {
  const std::string r = "\xEF\xBF\xBD";
  const XmlEscapeOptions plain, quotes{.quotes = true}, both{.quotes = true, .apostrophes = true},
      controls{.replaceControls = true};
  const struct {
    std::string in;
    XmlEscapeOptions options;
    std::string out;
  } cases[] = {
      {"", plain, ""},
      {"a < b && c > d", plain, "a &lt; b &amp;&amp; c &gt; d"},
      {"&amp;", plain, "&amp;amp;"},  // an entity already there is text, escaped again
      {"say \"it's\"", plain, "say \"it's\""},
      {"say \"it's\"", quotes, "say &quot;it's&quot;"},
      {"say \"it's\"", both, "say &quot;it&apos;s&quot;"},
      {"\x01tab\tline\ncr\r\x1f\x7f", plain, "\x01tab\tline\ncr\r\x1f\x7f"},
      {"\x01tab\tline\ncr\r\x1f\x7f", controls, r + "tab\tline\ncr\r" + r + "\x7f"},
      {std::string("nul\0end", 7), controls, "nul" + r + "end"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\xA8", controls, "\xC3\xA9t\xC3\xA9 \xE2\x80\xA8"},  // UTF-8 passes whole
  };
  for (const auto& c : cases) EXPECT_EQ(xmlEscaped(c.in, c.options), c.out) << c.in;
}

}  // namespace
}  // namespace tamsel::platform
