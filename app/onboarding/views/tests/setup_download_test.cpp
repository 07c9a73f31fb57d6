// The setup's download line over the settings' model downloads on a first start without a model:
// the default model's download with its progress, the pause for the network and Cancel; a refusal
// (403), no network and a full disk in words with "Use a model folder…" and "Settings → Pack and mods";
// every button clicked where the pointer is, and the line never over the step's title.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "app/main_window/overview_view.h"
#include "app/onboarding/views/onboarding_view.h"
#include "app/settings/tests/scripted_hub.h"
#include "app/state/tests/state_test_support.h"
#include "app/views/kit/palette.h"
#include "platform/http/testing/hub_stand_in.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::onboarding_views {
namespace {

namespace fs = std::filesystem;
namespace kit = platform::ui::testing;
using B = DownloadLine::Button;
using platform::hub::HubError;
using platform::hub::HubErrorKind;

const std::string defaultModel = "Qwen/Qwen3-ASR-0.6B";
const ModelStatus missing = ModelStatus::error(std::string(RuntimeModelState::missingText));

FirstDownload first(ModelDownloads::State state) { return {ModelDownloads::offers().front(), std::move(state)}; }

TEST(SetupDownloadLineTest, TheDownloadItsFailuresAndAMissingModelOfferTheirWays) {
  using S = ModelDownloads::State;
  using K = DownloadLine::Kind;
  const HubError refused{.kind = HubErrorKind::refused, .repo = defaultModel, .address = "https://huggingface.co", .status = 403};
  const HubError offline{.kind = HubErrorKind::network, .repo = defaultModel, .address = "https://huggingface.co",
                         .detail = "could not resolve huggingface.co"};
  const HubError full{.kind = HubErrorKind::noSpace, .repo = defaultModel, .neededBytes = 1'900'000'000,
                      .freeBytes = 120'000'000, .folder = "/home/ada/.cache/huggingface/hub"};
  struct Case {
    const char* name;
    ModelStatus status;
    std::optional<FirstDownload> download;
    K kind;
    std::string text;
    std::vector<B> buttons;
    int percent = 0;
  };
  const Case cases[] = {
      {"downloading", missing, first({.kind = S::Kind::downloading, .fraction = 0.42}), K::progress,
       "Downloading Qwen3-ASR-0.6B ·", {B::cancel}, 42},
      {"waiting", missing, first({.kind = S::Kind::waitingForNetwork, .fraction = 0.42}), K::progress,
       "Waiting for the network ·", {B::cancel}, 42},
      {"preparing", missing, first({.kind = S::Kind::preparing}), K::spinner, "Making a pack of Qwen3-ASR-0.6B…", {}},
      {"refused", missing, first({.kind = S::Kind::failed, .text = refused.userText()}), K::error,
       "The model hub refused Qwen/Qwen3-ASR-0.6B (403): the hub at https://huggingface.co does not serve it to this "
       "machine. Sign in with an access token or choose another hub in Settings → Pack and mods (\"Access token\", \"Model "
       "hub\"), or use a model folder.",
       {B::download, B::folder, B::settings}},
      {"offline", missing, first({.kind = S::Kind::failed, .text = offline.userText()}), K::error,
       "The model hub at https://huggingface.co can't be reached: could not resolve huggingface.co; the download "
       "resumes when you try again.",
       {B::download, B::folder, B::settings}},
      {"full disk", missing, first({.kind = S::Kind::failed, .text = full.userText()}), K::error,
       "Not enough disk space for Qwen/Qwen3-ASR-0.6B: it needs 1.9 GB in /home/ada/.cache/huggingface/hub, which has "
       "120 MB free.",
       {B::download, B::folder, B::settings}},
      // Stopped by the user: back to the offer, which waits for "Download".
      {"stopped", missing, first({}), K::error, "The speech model is not downloaded yet.", {B::download, B::folder, B::settings}},
      {"no downloads", missing, std::nullopt, K::error, "The speech model is not downloaded yet.", {B::settings}},
      {"another failure", ModelStatus::error("disk full"), first({}), K::error, "The model didn’t load", {B::retry}},
  };
  for (const Case& c : cases) {
    auto line = downloadLine(c.status, c.download);
    ASSERT_TRUE(line) << c.name;
    EXPECT_EQ(line->kind, c.kind) << c.name;
    EXPECT_EQ(line->text, c.text) << c.name;
    EXPECT_EQ(line->buttons, c.buttons) << c.name;
    EXPECT_EQ(line->percent, c.percent) << c.name;
  }
  // Once the model is loaded there is no line, whatever the downloads say.
  EXPECT_FALSE(downloadLine(ModelStatus::loaded(), first({.kind = S::Kind::downloaded})));
}

class SetupDownloadTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    kit::app();
    state = makeState();
    state->setModelStatus(missing);
  }
  std::unique_ptr<main_window::OverviewView> overview() {
    auto view = std::make_unique<main_window::OverviewView>(
        *state, main_window::OverviewView::Surroundings{
                    .titleBar = {.version = "2.4", .log = [](std::string_view) {}},
                    .keyLog = [](std::string_view) {},
                    .setupView = setupViewBuilder({.openMainWindow = [](std::string_view) {},
                                                   .textLog = [this](std::string_view l) { textLines.emplace_back(l); },
                                                   .main = driven.main.executor(),
                                                   .openURL = [](const std::string&) { return false; },
                                                   .clock = &clock,
                                                   .website = "https://tamsel.org",
                                                   .modifierFlags = [] { return std::uint64_t{0}; },
                                                   .downloads = [this](AppState&) { return &downloads; },
                                                   .chosenModel = [] { return defaultModel; },
                                                   .chooseFolder = [this]() -> std::optional<fs::path> {
                                                     ++chooserRuns;
                                                     return chosenFolder;
                                                   }})});
    view->resize(680, 560);
    view->show();
    kit::settle();
    return view;
  }
  bool until(const std::function<bool()>& done) {
    return driven.main.runUntil([&] {
      kit::settle();
      return done();
    });
  }
  QWidget* line(QWidget& view) { return kit::find(view, "downloadStatus"); }
  std::string lineText(QWidget& view) {
    auto* shown = line(view);
    auto* text = shown ? kit::find<QLabel>(*shown, "downloadText") : nullptr;
    return text ? text->text().toStdString() : "<none>";
  }
  QPushButton* button(QWidget& view, B which) {
    auto* shown = line(view);
    return shown ? kit::find<QPushButton>(*shown, QString::fromStdString(buttonName(which))) : nullptr;
  }
  // The line's bottom above the step's title, on the scrolled page.
  void expectClearOfTheTitle(QWidget& view) {
    auto* setup = kit::find<OnboardingView>(view, "onboarding");
    QWidget* page = kit::find<QScrollArea>(*setup, "stepScroll")->widget();
    const QWidget* shown = line(view);
    const QWidget* title = kit::find(*setup, "stepHeader");
    ASSERT_TRUE(shown && title);
    EXPECT_LT(shown->mapTo(page, QPoint(0, shown->height())).y(), title->mapTo(page, QPoint(0, 0)).y());
  }

  platform::testing::TempFolder hubFolder{"setup-download"};
  app::testing::ScriptedHub hub;
  // Prepared folders: written on the pool, where the converter runs.
  std::mutex preparedMutex;
  std::vector<fs::path> preparedFolders;
  std::vector<fs::path> prepared() {
    std::lock_guard lock(preparedMutex);
    return preparedFolders;
  }
  ModelDownloads downloads{{.main = driven.main.executor(),
                            .fetch = [this](std::string repo,
                                            platform::hub::HubCallbacks callbacks) { return hub.fetch(std::move(repo), std::move(callbacks)); },
                            .cache = platform::hub::HubCache(hubFolder.path() / "hub"),
                            .prepare = [this](fs::path folder) { return prepare(std::move(folder)); }}};
  platform::async::Async<std::expected<std::string, std::string>> prepare(fs::path folder) {
    {
      std::lock_guard lock(preparedMutex);
      preparedFolders.push_back(folder);
    }
    co_return std::string("Made the pack.");
  }
  std::shared_ptr<AppState> state;
  int chooserRuns = 0;
  std::optional<fs::path> chosenFolder;
};

TEST_F(SetupDownloadTest, TheFirstDownloadShowsItsProgressPausesAndCancels) {
  auto view = overview();
  state->setSetupRequest(SetupRequest::fresh(OnboardingStep::languages));
  kit::settle();
  // Not begun (the program begins it by itself): the missing model and its ways.
  EXPECT_EQ(lineText(*view), "The speech model is not downloaded yet.");
  ASSERT_TRUE(button(*view, B::download));
  kit::snapshot(*view, "onboarding_views", "setup_model_missing");

  kit::click(*button(*view, B::download));
  ASSERT_TRUE(until([&] { return hub.waiting(); }));
  EXPECT_EQ(hub.asked, std::vector<std::string>{defaultModel});
  hub.callbacks.progress({.done = 400, .total = 1000, .file = "model.safetensors"});
  ASSERT_TRUE(until([&] { return lineText(*view) == "Downloading Qwen3-ASR-0.6B ·"; })) << lineText(*view);
  EXPECT_EQ(kit::find<QLabel>(*line(*view), "downloadPercent")->text(), "40%");
  expectClearOfTheTitle(*view);
  kit::snapshot(*view, "onboarding_views", "setup_model_downloading");
  hub.callbacks.waiting(true);
  ASSERT_TRUE(until([&] { return lineText(*view) == "Waiting for the network ·"; })) << lineText(*view);

  // Cancel stops it (the hub client keeps the partial file) and the line offers the download again,
  // in the line's own colour: the user's stop is no error.
  kit::click(*button(*view, B::cancel));
  hub.end(std::unexpected(HubError{.kind = HubErrorKind::cancelled, .repo = defaultModel}));
  ASSERT_TRUE(until([&] { return button(*view, B::download) != nullptr; }));
  EXPECT_EQ(lineText(*view), "Download cancelled: it resumes where it stopped.");
  auto* words = kit::find<QLabel>(*line(*view), "downloadText");
  ASSERT_NE(words, nullptr);
  EXPECT_NE(words->palette().color(QPalette::WindowText), views::TamselTheme::danger().resolve(*words));
  kit::snapshot(*view, "onboarding_views", "setup_model_cancelled");

  // Downloaded again: the pack is made of the hub's folder.
  kit::click(*button(*view, B::download));
  ASSERT_TRUE(until([&] { return hub.waiting(); }));
  const fs::path snapshot = hubFolder.path() / "snapshot";
  hub.end(snapshot);
  ASSERT_TRUE(until([&] { return prepared().size() == 1; }));
  EXPECT_EQ(prepared().front(), snapshot);
  // The pack made and loaded: the line goes.
  state->setModelStatus(ModelStatus::loaded());
  kit::settle();
  EXPECT_EQ(line(*view), nullptr);
}

// The welcome keeps its face clear of the missing model, but a download that runs shows there, with
// its figure and Cancel, from its first step.
TEST_F(SetupDownloadTest, TheWelcomeShowsARunningDownload) {
  auto view = overview();
  state->setSetupRequest(SetupRequest::fresh(OnboardingStep::welcome));
  kit::settle();
  EXPECT_EQ(line(*view), nullptr) << "no line for a model that is only missing";
  downloads.download(defaultModel);
  ASSERT_TRUE(until([&] { return hub.waiting(); }));
  hub.callbacks.progress({.done = 250, .total = 1000, .file = "model.safetensors"});
  ASSERT_TRUE(until([&] { return lineText(*view) == "Downloading Qwen3-ASR-0.6B ·"; })) << lineText(*view);
  EXPECT_TRUE(kit::isShown(*line(*view)));
  EXPECT_EQ(kit::find<QLabel>(*line(*view), "downloadPercent")->text(), "25%");
  ASSERT_TRUE(button(*view, B::cancel));
  kit::snapshot(*view, "onboarding_views", "welcome_downloading");
  kit::click(*button(*view, B::cancel));
  hub.end(std::unexpected(HubError{.kind = HubErrorKind::cancelled, .repo = defaultModel}));
  ASSERT_TRUE(until([&] { return line(*view) == nullptr; }));
}

TEST_F(SetupDownloadTest, ARefusalNoNetworkAndAFullDiskLeadToAFolderAndToSettings) {
  const HubError failures[] = {
      {.kind = HubErrorKind::refused, .repo = defaultModel, .address = "https://huggingface.co", .status = 403},
      {.kind = HubErrorKind::network, .repo = defaultModel, .address = "https://huggingface.co", .detail = "no route to host"},
      {.kind = HubErrorKind::noSpace, .repo = defaultModel, .neededBytes = 1'900'000'000, .freeBytes = 1'000'000,
       .folder = "/home/ada/.cache/huggingface/hub"},
  };
  auto view = overview();
  state->setSetupRequest(SetupRequest::fresh(OnboardingStep::permissions));
  kit::settle();
  int settingsOpened = 0;
  for (const HubError& failure : failures) {
    const std::string name = failure.description();
    downloads.download(defaultModel);
    ASSERT_TRUE(until([&] { return hub.waiting(); })) << name;
    hub.end(std::unexpected(failure));
    ASSERT_TRUE(until([&] { return button(*view, B::folder) != nullptr; })) << name;
    std::string words = failure.userText();
    words.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(words.front())));
    EXPECT_EQ(lineText(*view), words + ".") << name;
    expectClearOfTheTitle(*view);
    if (failure.kind == HubErrorKind::refused) kit::snapshot(*view, "onboarding_views", "setup_model_refused");

    // "Settings → Pack and mods" opens the settings at "Download a model".
    kit::click(*button(*view, B::settings));
    ++settingsOpened;
    EXPECT_EQ(navigator.target, std::string(modelDownloadItem)) << name;
    EXPECT_EQ(pages.opened, settingsOpened) << name;

    // "Use a model folder…": the chooser, then the folder made a pack; a cancelled chooser does nothing.
    chosenFolder.reset();
    kit::click(*button(*view, B::folder));
    EXPECT_EQ(prepared().size(), 0u) << name;
  }
  chosenFolder = hubFolder.path() / "mine";
  kit::click(*button(*view, B::folder));
  ASSERT_TRUE(until([&] { return prepared().size() == 1; }));
  EXPECT_EQ(prepared().front(), *chosenFolder);
  EXPECT_EQ(chooserRuns, 4);
}

// The same three failures from the hub's loopback stand-in through the real hub client: its refusal
// (403), a hub that does not answer, and a disk with too little room, each said in the line with the
// folder's road and the settings'.
class SetupStandInTest : public SetupDownloadTest {
 protected:
  void SetUp() override {
    SetupDownloadTest::SetUp();
    setenv("NO_PROXY", "*", 1);
    setenv("no_proxy", "*", 1);
    fs::create_directories(hubFolder.path() / "repos" / defaultModel);
    std::ofstream(hubFolder.path() / "repos" / defaultModel / "config.json") << R"({"model_type": "qwen3_asr"})";
    std::ofstream(hubFolder.path() / "repos" / defaultModel / "model.safetensors") << std::string(64 * 1024, '\1');
    fs::create_directories(hubFolder.path() / "server");
    stand = std::make_unique<platform::testing::HubStandIn>(
        platform::testing::HubStandIn::Options{.root = hubFolder.path() / "repos", .folder = hubFolder.path() / "server"});
  }
  // The settings' downloads over a real client of `endpoint`, the disk reporting `free` bytes.
  std::unique_ptr<ModelDownloads> realDownloads(std::string endpoint, std::uint64_t free) {
    platform::hub::HubEnvironment environment;
    environment.endpoint = std::move(endpoint);
    environment.cache = hubFolder.path() / "cache";
    client = std::make_unique<platform::hub::HubClient>(
        http, environment, platform::Clock::monotonic(),
        platform::hub::HubClient::Options{.freeSpace = [free](const fs::path&) { return std::optional(free); },
                                          .attempts = 1,
                                          .caFile = stand->caFile()});
    return std::make_unique<ModelDownloads>(ModelDownloads::Services{
        .main = driven.main.executor(),
        .fetch = [this](std::string repo, platform::hub::HubCallbacks callbacks) {
          return client->fetch(std::move(repo), "main", {}, std::move(callbacks));
        },
        .cache = platform::hub::HubCache(environment.cache),
        .prepare = [this](fs::path folder) { return prepare(std::move(folder)); }});
  }

  std::unique_ptr<platform::testing::HubStandIn> stand;
  platform::HttpClient http{platform::Clock::monotonic()};
  std::unique_ptr<platform::hub::HubClient> client;
};

// A loopback port nobody listens on: one the kernel handed out, closed again.
int closedPort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(socket);
  return ntohs(address.sin_port);
}

TEST_F(SetupStandInTest, ARefusalAnUnansweredHubAndAFullDiskFromTheHubsStandIn) {
  const std::string unanswered = "https://127.0.0.1:" + std::to_string(closedPort());
  struct Case {
    const char* name;
    bool refuse;
    bool unanswered;
    std::uint64_t free;
    std::string starts;
  };
  const Case cases[] = {
      {"refused", true, false, 1'000'000'000'000, "The model hub refused Qwen/Qwen3-ASR-0.6B (403)"},
      {"unanswered", false, true, 1'000'000'000'000, "The model hub at " + unanswered + " can't be reached"},
      {"full disk", false, false, 1'000, "Not enough disk space for Qwen/Qwen3-ASR-0.6B: it needs"},
  };
  for (const Case& c : cases) {
    stand->script(c.refuse ? R"({"refuse": ["Qwen/Qwen3-ASR-0.6B"]})" : "{}");
    auto real = realDownloads(c.unanswered ? unanswered : stand->endpoint(), c.free);
    OnboardingView view(*state, [] {}, OnboardingStep::languages,
                        {.main = driven.main.executor(),
                         .clock = &clock,
                         .downloads = [&real](AppState&) { return real.get(); },
                         .chosenModel = [] { return defaultModel; },
                         .chooseFolder = [] { return std::optional<fs::path>(); }});
    view.resize(680, 560);
    view.show();
    kit::settle();
    kit::click(*button(view, B::download));
    ASSERT_TRUE(until([&] { return button(view, B::folder) != nullptr; })) << c.name << ": " << lineText(view);
    EXPECT_TRUE(lineText(view).starts_with(c.starts)) << c.name << ": " << lineText(view);
    EXPECT_TRUE(button(view, B::settings)) << c.name;
    EXPECT_TRUE(kit::unclickable(*button(view, B::folder), button(view, B::folder)->rect().center()).empty()) << c.name;
  }
}

}  // namespace
}  // namespace tamsel::app::onboarding_views
