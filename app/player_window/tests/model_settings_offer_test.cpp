// The player's captions notice without a model: a click where the pointer is on its "Download a
// model…" runs this build's Tamsel `open` with the link to Settings → Model at "Download a model",
// which reaches the running program's settings entry on the session bus (a private bus here, served
// under the running program's name). A program that cannot be started is logged in words.
#include "app/player_window/model_settings_offer.h"

#include <cstdlib>
#include <mutex>

#include <QPushButton>

#include "app/settings/session_entries.h"
#include "app/state/model_status.h"
#include "platform/session/tests/private_bus.h"
#include "platform/session/text_service.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/eventually.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/model/tests/model_rig.h"
#include "player/screen/player_screen.h"

namespace tamsel::app::player_window {
namespace {

namespace kit = platform::ui::testing;
const std::string missingModel = "No speech model is installed.";

struct ModelSettingsOfferTest : kit::ViewTest {
  player::testing::ModelRig rig;
  std::unique_ptr<player::screen::PlayerScreen> screen;
  std::mutex lock;
  std::vector<std::string> logged;

  ModelSettingsOfferTest() {
    screen = std::make_unique<player::screen::PlayerScreen>(rig.model, rig.clock);
    screen->resize(960, 540);
    screen->show();
    kit::settle();
  }
  // The notice for a title whose captions cannot start, offering `program`'s way to the settings.
  QPushButton& offering(std::optional<std::filesystem::path> program) {
    rig.open(player::testing::fixtureSource("two-tracks.mp4"));
    rig.provider->refuse = player::CaptionUnavailable{missingModel, modelSettingsOffer(std::move(program), [this](const std::string& line) {
                                                        const std::lock_guard hold(lock);
                                                        logged.push_back(line);
                                                      })};
    rig.model->setCaptions(player::CaptionChoice{player::CaptionChoice::Source{}});
    rig.settle();
    kit::settle();
    auto* button = kit::find<QPushButton>(*screen, "statusNoticeButton");
    EXPECT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), "Download a model…");
    return *button;
  }
  std::vector<std::string> lines() {
    const std::lock_guard hold(lock);
    return logged;
  }
};

TEST_F(ModelSettingsOfferTest, AClickOnTheNoticeHandsTheRunningTamselTheLinkToDownloadAModel) {
  platform::session::testing::PrivateBus bus;
  auto connection = platform::session::SessionBus::connect(bus.address(), platform::Clock::monotonic(), std::chrono::seconds(10));
  ASSERT_TRUE(connection);
  std::mutex received;
  std::vector<std::string> links;
  auto service = platform::session::TextService::serve(*connection, settingsURLServiceName(), [&](std::string url) {
    const std::lock_guard hold(received);
    links.push_back(std::move(url));
  });
  ASSERT_TRUE(service);
  // The started program finds the bus as the player's process does, through its environment.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  QPushButton& button = offering(platform::testing::buildPath(TAMSEL_PROGRAM));
  kit::click(button);
  EXPECT_TRUE(platform::testing::eventually([&] {
    const std::lock_guard hold(received);
    return !links.empty();
  }));
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const std::lock_guard hold(received);
  EXPECT_EQ(links, std::vector<std::string>{"org.tamsel://settings/" + std::string(modelDownloadItem)});
  EXPECT_TRUE(lines().empty()) << lines().front();
}

TEST_F(ModelSettingsOfferTest, AProgramThatCannotBeStartedIsLoggedInWords) {
  const std::filesystem::path missing = "/nonexistent/Tamsel";
  const struct {
    std::optional<std::filesystem::path> program;
    std::string line;
  } cases[] = {
      {missing, "CAPTIONS could not open Settings → Model: exec /nonexistent/Tamsel: No such file or directory"},
      {std::nullopt, "CAPTIONS could not open Settings → Model: this program's path cannot be read"},
  };
  for (const auto& c : cases) {
    logged.clear();
    kit::click(offering(c.program));
    EXPECT_EQ(lines(), std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace tamsel::app::player_window
