#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "player/cast/uri_reference.h"

namespace tamsel::player {
namespace {

// Each (base, reference) resolved by python's urllib.parse.urljoin, one result a line.
std::vector<std::string> urljoin(const std::vector<std::pair<std::string, std::string>>& cases) {
  std::vector<std::string> argv{TAMSEL_PYTHON, "-c",
                                "import sys, urllib.parse as u\n"
                                "a = sys.argv[1:]\n"
                                "for i in range(0, len(a), 2): print(u.urljoin(a[i], a[i + 1]))\n"};
  for (const auto& [base, reference] : cases) {
    argv.push_back(base);
    argv.push_back(reference);
  }
  const auto finished = platform::testing::runProgram(argv);
  EXPECT_EQ(finished.status, 0);
  std::vector<std::string> lines;
  std::istringstream in(finished.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(URIReferenceTest, ResolvesReferencesAsPythonsUrljoinDoes) {
  const std::string rfc = "http://a/b/c/d;p?q";
  const std::string origin = "http://Media.Example:8096/videos/12/master.m3u8?api_key=k&MediaSourceId=3";
  std::vector<std::pair<std::string, std::string>> cases;
  // RFC 3986's normal and abnormal examples (5.4), less those where urljoin is not strict.
  for (const char* reference :
       {"g:h", "g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s", "g?y#s", ";x", "g;x", "g;x?y#s", "", ".",
        "./", "..", "../", "../g", "../..", "../../", "../../g", "../../../g", "../../../../g", "/./g", "/../g", "g.",
        ".g", "g..", "..g", "./../g", "./g/.", "g/./h", "g/../h", "g;x=1/./y", "g;x=1/../y", "g?y/./x", "g?y/../x",
        "g#s/./x", "g#s/../x"}) {
    cases.emplace_back(rfc, reference);
  }
  for (const char* reference : {"main.m3u8?api_key=k", "../13/audio.m3u8", "/Videos/12/subs.m3u8?x=%2F",
                                "https://other.example/x.m3u8", "//media.example:8096/v.m3u8", "hls1/main/0.mp4"}) {
    cases.emplace_back(origin, reference);
  }
  cases.emplace_back("http://h", "x/y");  // an empty base path merges as "/"
  const auto expected = urljoin(cases);
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto base = URIReference::parse(cases[i].first);
    ASSERT_TRUE(base);
    const auto resolved = base->resolving(cases[i].second);
    ASSERT_TRUE(resolved) << cases[i].second;
    EXPECT_EQ(resolved->text(), expected[i]) << "reference " << cases[i].second;
  }
}

TEST(URIReferenceTest, SplitsTheAuthorityAndRefusesWhatIsNoURI) {
  const auto url = URIReference::parse("HTTP://user:pw@[::1]:8096/a?b#c");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->port, 8096);
  EXPECT_EQ(url->user, "user:pw");
  EXPECT_FALSE(url->remote());  // a user and a fragment
  EXPECT_TRUE(URIReference::parse("https://Example.COM/x?api_key=1")->remote());
  EXPECT_FALSE(URIReference::parse("ftp://example.com/x")->remote());
  EXPECT_FALSE(URIReference::parse("http:///x")->remote());
  EXPECT_FALSE(URIReference::parse("relative/x")->remote());
  for (const char* bad : {"a b", "http://h/%zz", "http://h/%4", "http://[::1/x", "http://h:99999/", "http://h:8x/",
                          "1http://h/", "http://h/\xc3\xa9", "http://h/<x>"}) {
    EXPECT_FALSE(URIReference::parse(bad)) << bad;
  }
}

TEST(URIReferenceTest, SameOriginComparesSchemeHostAndEffectivePort) {
  const auto base = *URIReference::parse("http://Media.example:80/master.m3u8");
  EXPECT_TRUE(base.sameOrigin(*URIReference::parse("HTTP://media.EXAMPLE/v.m3u8")));  // the default 80
  EXPECT_FALSE(base.sameOrigin(*URIReference::parse("https://media.example:80/v.m3u8")));
  EXPECT_FALSE(base.sameOrigin(*URIReference::parse("http://media.example:8080/v.m3u8")));
  EXPECT_FALSE(base.sameOrigin(*URIReference::parse("http://other.example/v.m3u8")));
  EXPECT_EQ(URIReference::parse("https://h/x")->effectivePort(), 443);
}

}  // namespace
}  // namespace tamsel::player
