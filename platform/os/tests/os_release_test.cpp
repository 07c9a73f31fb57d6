#include "platform/os/os_release.h"

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {

TEST(OsReleaseTest, PrettyNameIsUnquotedAsTheShellReadsIt) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Arch Linux'", "Arch Linux"},
      {"PRETTY_NAME=\"A \\\"quoted\\\" \\$name\"", "A \"quoted\" $name"},
      {"PRETTY_NAME=Plain", "Plain"},
      {"PRETTY_NAME=\nNAME=x", std::nullopt},
      {"NAME=x\n", std::nullopt},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(osReleasePrettyName(text), name) << text;
}

}  // namespace
}  // namespace tamsel::platform
