// The input method's staging record: the simulated desktop's registry entry there, a file of the
// program's own elsewhere, into which an older start's record in that registry moves once.
#include "platform/desktop/input_method_staging.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/temp_folder.h"

namespace tamsel::platform::desktop {
namespace {

namespace fs = std::filesystem;

class InputMethodStaging : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("XDG_DATA_HOME")) saved_ = value;
    fs::create_directories(data());
    fs::permissions(data(), fs::perms::owner_all);
    ::setenv("XDG_DATA_HOME", data().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }
  fs::path data() const { return folder_.path() / "data"; }
  fs::path record(DesktopKind kind) {
    auto found = inputMethodStagingRecord(kind, "org.tamsel.inputmethod.Tamsel", [this](std::string_view line) {
      logged_.emplace_back(line);
    });
    EXPECT_TRUE(found.has_value()) << found.error();
    return found.value_or(fs::path());
  }

  testing::TempFolder folder_{"im-staging"};
  std::optional<std::string> saved_;
  std::vector<std::string> logged_;
};

TEST_F(InputMethodStaging, EachDesktopHasItsRecordAndAnOlderOneMovesOnce) {
  const fs::path simulated = data() / "tamsel-simdesk" / "input-methods" / "org.tamsel.inputmethod.Tamsel.json";
  const fs::path own = data() / "tamsel" / "input-method" / "org.tamsel.inputmethod.Tamsel.json";
  EXPECT_EQ(record(DesktopKind::simulated), simulated);
  std::ofstream(simulated) << "{\"older\": true}\n";

  for (DesktopKind kind : {DesktopKind::x11, DesktopKind::wayland}) {
    EXPECT_EQ(record(kind), own);
    std::ifstream moved(own);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "{\"older\": true}\n") << "nothing lost";
    EXPECT_FALSE(fs::exists(simulated));
  }
  ASSERT_EQ(logged_.size(), 1u) << "moved once";
  EXPECT_EQ(logged_[0], "IME RECORD: moved " + simulated.string() + " to " + own.string());
  EXPECT_FALSE(fs::exists(simulated.parent_path().parent_path())) << "the emptied folders of the simulated desktop";

  // A record of the simulated desktop's made after the move stays its own.
  EXPECT_EQ(record(DesktopKind::simulated), simulated);
  std::ofstream(simulated) << "{\"simulated\": true}\n";
  EXPECT_EQ(record(DesktopKind::x11), own);
  EXPECT_TRUE(fs::exists(simulated));
  EXPECT_EQ(logged_.size(), 1u);
}

}  // namespace
}  // namespace tamsel::platform::desktop
