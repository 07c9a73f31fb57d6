// The process entry's choice of mode, and what the launch reads: the quit's cause, the launch kind,
// the URLs to route, the backend settings and the tab-caption switch.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <fstream>
#include <thread>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app/backend_settings.h"
#include "app/app/launch_arguments.h"
#include "app/app/quit_source.h"
#include "app/app/relaunch.h"
#include "app/app/tab_captions_switch.h"
#include "app/app/tamsel_entry.h"
#include "platform/os/installation_layout.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/eventually.h"

extern char** environ;

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(TamselEntry, EachModeRunsAloneAndInItsOrder) {
  struct Case {
    Args arguments;
    std::vector<std::string> ran;
    int status;
  };
  const std::vector<Case> cases = {
      {{"Tamsel", "logs", "--tail", "5"}, {"logs"}, 2},
      {{"Tamsel", "input-method-select"}, {"logs", "select"}, 3},
      {{"Tamsel"}, {"logs", "select", "player", "application"}, 0},
      {{"Tamsel", "--autostart"}, {"logs", "select", "player", "application"}, 0},
      {{"Tamsel", "org.tamsel://settings/audio"}, {"logs", "select", "player", "application"}, 0},
      {{"Tamsel", "player", "--server", "http://127.0.0.1:1"}, {"logs", "select", "player"}, 4},
      // The usage and an unknown option are answered before any mode runs.
      {{"Tamsel", "--help"}, {}, 0},
      {{"Tamsel", "player", "--help"}, {}, 0},
      {{"Tamsel", "--autostart", "--bogus"}, {}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ran;
    const EntryModes modes{
        .logs = [&](std::span<const std::string> a) -> std::optional<int> {
          ran.emplace_back("logs");
          if (a.size() > 1 && a[1] == "logs") return 2;
          return std::nullopt;
        },
        .selectInputMethod = [&](std::span<const std::string> a) -> std::optional<int> {
          ran.emplace_back("select");
          if (a.size() > 1 && a[1] == "input-method-select") return 3;
          return std::nullopt;
        },
        .player = [&](std::span<const std::string> a) -> std::optional<int> {
          ran.emplace_back("player");
          if (a.size() > 1 && a[1] == "player") return 4;
          return std::nullopt;
        },
        .application = [&](std::span<const std::string>) {
          ran.emplace_back("application");
          return 0;
        }};
    EXPECT_EQ(runEntry(c.arguments, modes), c.status) << c.arguments.back();
    EXPECT_EQ(ran, c.ran) << c.arguments.back();
  }
}

TEST(QuitSource, NamesTheSignalItsSenderAndTheSendersCommand) {
  platform::testing::TempFolder proc("quit-source");
  fs::create_directories(proc.path() / "4242");
  std::ofstream(proc.path() / "4242" / "comm") << "bash\n";
  fs::create_directories(proc.path() / "77");
  std::ofstream(proc.path() / "77" / "comm") << "evil\x1b[2J\n";
  EXPECT_EQ(quitSource(platform::TerminationSignal{SIGTERM, 4242}, proc.path()), "signal SIGTERM from pid 4242 (bash)");
  EXPECT_EQ(quitSource(platform::TerminationSignal{SIGINT, 999}, proc.path()), "signal SIGINT from pid 999 (?)");
  EXPECT_EQ(quitSource(platform::TerminationSignal{SIGHUP, 0}, proc.path()), "signal SIGHUP from pid ? (?)");
  EXPECT_EQ(quitSource(platform::TerminationSignal{SIGTERM, 77}, proc.path()), "signal SIGTERM from pid 77 (evil?[2J)");
  EXPECT_EQ(quitSource(std::nullopt), "in-process, no event");
  // The real /proc: this process names itself.
  EXPECT_EQ(quitSource(platform::TerminationSignal{SIGTERM, ::getpid()}),
            "signal SIGTERM from pid " + std::to_string(::getpid()) + " (" +
                std::string(program_invocation_short_name).substr(0, 15) + ")");
}

TEST(LaunchArguments, KindAndRoutedURLs) {
  std::map<std::string, std::string> variables;
  auto environment = [&variables](const char* name) -> const char* {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
  EXPECT_EQ(launchKind(Args{"Tamsel"}, environment), (LaunchKind{"user", "none"}));
  EXPECT_EQ(launchKind(Args{"Tamsel", "--autostart"}, environment), (LaunchKind{"login", "--autostart"}));
  variables["DESKTOP_AUTOSTART_ID"] = "";
  EXPECT_EQ(launchKind(Args{"Tamsel"}, environment), (LaunchKind{"user", "none"}));
  variables["DESKTOP_AUTOSTART_ID"] = "10d2f7-session";
  EXPECT_EQ(launchKind(Args{"Tamsel", "--autostart"}, environment), (LaunchKind{"login", "DESKTOP_AUTOSTART_ID"}));

  const Args arguments = {"org.tamsel://settings/x",  // the program's own path is never a URL
                          "org.tamsel://settings/audio?q=mic",
                          "org.tamsel://settings",
                          "org.tamsel://about/settings",
                          "org.tamsel:settings",
                          "https://settings/x",
                          "org.tamsel.x://settings/x",
                          "org.tamsel://%73ettings/x",
                          "--autostart",
                          "org.tamsel://settings#top"};
  EXPECT_EQ(settingsURLs(arguments, "org.tamsel"),
            (std::vector<std::string>{"org.tamsel://settings/audio?q=mic", "org.tamsel://settings",
                                      "org.tamsel://settings#top"}));
}

TEST(LaunchTest, SettingsLinksOnlyNavigateAndOpenTheWindow) {
  struct Case {
    const char* url;
    std::optional<std::string> target, query;
    bool opened;
  };
  const Case cases[] = {
      {"org.tamsel://settings", "audio", std::nullopt, true},
      {"org.tamsel://settings/vocabulary.add", "vocabulary.add", std::nullopt, true},
      {"org.tamsel://settings?q=micro", std::nullopt, "micro", true},
      {"org.tamsel://settings/developer.advanced", "developer.advanced", std::nullopt, true},
      {"org.tamsel://overview/audio", std::nullopt, std::nullopt, false},
      {"https://settings/vocabulary.add", std::nullopt, std::nullopt, false},
      {"org.tamselx://settings/audio", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SettingsNavigator navigator;
    RecordingPagesOpener pages;
    std::vector<std::string> lines;
    EXPECT_EQ(openSettingsLink(c.url, "org.tamsel", navigator, pages, [&](std::string_view l) { lines.emplace_back(l); }),
              c.opened)
        << c.url;
    EXPECT_EQ(navigator.target, c.target) << c.url;
    EXPECT_EQ(navigator.query, c.query) << c.url;
    EXPECT_EQ(pages.opened, c.opened ? 1 : 0) << c.url;
    EXPECT_EQ(lines.size(), c.opened ? 1u : 0u) << c.url;
  }
  // The log keeps scheme, host and path only.
  SettingsNavigator navigator;
  RecordingPagesOpener pages;
  std::string line;
  (void)openSettingsLink("org.tamsel://settings?q=secret", "org.tamsel", navigator, pages, [&](std::string_view l) { line = l; });
  EXPECT_EQ(line, "SETTINGS WINDOW: link org.tamsel://settings");
}

class StoreTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder folder{"backend-settings"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> standard = *platform::UserDefaults::openIn(folder.path(), "org.tamsel", clock);
  std::map<std::string, std::string> variables;
  std::function<const char*(const char*)> environment = [this](const char* name) -> const char* {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
};

TEST_F(StoreTest, BackendSettingsComeFromTheEnvironmentFirstThenTheStandardStore) {
  auto defaults = BackendSettings::read(environment, standard.get());
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(defaults->desktop, std::nullopt);
  EXPECT_EQ(defaults->simdesk, std::nullopt);
  EXPECT_EQ(defaults->audioInput.text(), "pulse");

  (void)standard->set(std::string("sim"), "TAMSEL_DESKTOP");
  (void)standard->set(std::string("/run/stored.sock"), "TAMSEL_SIMDESK");
  (void)standard->set(std::string("tone:440"), "TAMSEL_AUDIO_INPUT");
  variables["TAMSEL_SIMDESK"] = "/run/env.sock";
  auto mixed = BackendSettings::read(environment, standard.get());
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ(mixed->desktop, "sim");
  EXPECT_EQ(mixed->simdesk, "/run/env.sock");
  EXPECT_EQ(mixed->audioInput.kind, platform::AudioBackendChoice::Kind::tone);
  EXPECT_EQ(mixed->audioInput.hertz, 440);

  variables["TAMSEL_AUDIO_INPUT"] = "file:/tmp/a.wav";
  auto file = BackendSettings::read(environment, standard.get());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->audioInput.path, "/tmp/a.wav");

  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"TAMSEL_DESKTOP", "aqua"}, {"TAMSEL_AUDIO_INPUT", "tone:loud"}}) {
    auto refused = BackendSettings::read([&](const char* name) -> const char* {
      return name == key ? value.c_str() : nullptr;
    }, nullptr);
    ASSERT_FALSE(refused) << key;
    EXPECT_TRUE(refused.error().starts_with(key + ": ")) << refused.error();
  }
}

TEST_F(StoreTest, TabCaptionSwitchLines) {
  std::vector<std::string> lines;
  auto log = [&lines](std::string_view line) { lines.emplace_back(line); };
  EXPECT_FALSE(launchTabCaptions(*standard, log));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "TAB CAPTIONS: caption server OFF (default until the extension trust model exists); developer "
                       "switch: \"tabCaptions.enabled\": true in " + standard->path().string()}));
  lines.clear();
  (void)standard->set(true, "tabCaptions.enabled");
  EXPECT_TRUE(launchTabCaptions(*standard, log));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "TAB CAPTIONS: caption server enabled by tabCaptions.enabled; starting on 127.0.0.1:8790"}));
}

// The first line of the file a started program writes (by a rename, so whole), within 10 s.
std::string firstLineOnceWritten(const fs::path& file) {
  platform::testing::eventually([&] { return fs::exists(file); }, std::chrono::seconds(10));
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The relaunch runs the program's path on disk once the old process has gone, with none of the
// signals this process blocks blocked in the new one.
TEST(Relaunch, TheNewInstanceStartsFromThePathWithNoSignalBlocked) {
  platform::testing::TempFolder folder("relaunch");
  const fs::path program = folder.path() / "program";
  const fs::path seen = folder.path() / "seen";
  std::ofstream(program) << "#!/bin/sh\ngrep SigBlk /proc/self/status > '" << seen.string() << ".part' && mv '"
                         << seen.string() << ".part' '" << seen.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  // The "old process": one already gone and reaped.
  pid_t old = 0;
  char* trueArgs[] = {const_cast<char*>("true"), nullptr};
  ASSERT_EQ(posix_spawnp(&old, "true", nullptr, nullptr, trueArgs, environ), 0);
  waitpid(old, nullptr, 0);
  const auto started = startRelaunchAfterExit(old, program);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(started) << started.error();
  const std::string line = firstLineOnceWritten(seen);
  EXPECT_EQ(line, "SigBlk:\t0000000000000000");

  auto self = platform::programFile();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->filename(), "app_app_tests");
}

// A rebuild while the program runs, done as a linker does: the old file renamed away (mold keeps it
// to write into), the new build written under a temporary name beside it and renamed over the path.
// The program's path stays the one it started as, while the link of /proc/self/exe follows the old
// file to its temporary name. A copy of this test program does it to itself and writes both down.
TEST(Relaunch, AfterARebuildTheProgramPathIsTheOneItStartedAs) {
  if (const char* report = std::getenv("TAMSEL_REBUILD_REPORT")) {
    const fs::path program = startedProgramPath().value_or(fs::path());
    fs::rename(program, program.string() + ".mold-old");
    const fs::path temporary = program.string() + ".mold-new";
    std::ofstream(temporary) << "#!/bin/sh\n";  // the new build
    fs::permissions(temporary, fs::perms::owner_all);
    fs::rename(temporary, program);
    std::ofstream(std::string(report) + ".part") << program.string() << "\n"
                                                 << platform::programFile().value_or(fs::path()).string() << "\n";
    fs::rename(std::string(report) + ".part", report);
    return;
  }
  platform::testing::TempFolder folder("rebuild");
  const fs::path copy = folder.path() / "Tamsel";
  fs::copy_file(platform::programFile().value(), copy);
  fs::permissions(copy, fs::perms::owner_all);
  const fs::path report = folder.path() / "report";
  const std::string filter = "--gtest_filter=Relaunch.AfterARebuildTheProgramPathIsTheOneItStartedAs";
  const std::string variable = "TAMSEL_REBUILD_REPORT=" + report.string();
  char* arguments[] = {const_cast<char*>(copy.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  char* environment[] = {const_cast<char*>(variable.c_str()), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, copy.c_str(), nullptr, nullptr, arguments, environment), 0);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(report);
  std::string started, linked;
  std::getline(in, started);
  std::getline(in, linked);
  EXPECT_EQ(started, copy.string()) << "the relaunch runs the program's own path";
  EXPECT_EQ(linked, copy.string() + ".mold-old") << "the link names the linker's temporary file";
}

// The settings' restart: the shell waits while the old process answers signal 0, then starts the
// program, whose path (spaces, quotes, a dollar sign) reaches it intact.
TEST(Relaunch, TheRestartWaitsForTheOldProcessThenRunsThePathAsItStands) {
  platform::testing::TempFolder folder("relaunch");
  const fs::path place = folder.path() / "my \"odd\" $HOME 'place'";
  fs::create_directories(place);
  const fs::path program = place / "Tamsel $1 \"x\"";
  const fs::path seen = folder.path() / "seen";
  std::ofstream(program) << "#!/bin/sh\necho \"$0\" > '" << seen.string() << ".part' && mv '" << seen.string()
                         << ".part' '" << seen.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  // The "old process": a child of this test that lives until the test ends it.
  pid_t old = 0;
  char* sleepArgs[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(posix_spawnp(&old, "sleep", nullptr, nullptr, sleepArgs, environ), 0);
  ASSERT_TRUE(startRelaunchAfterExit(old, program));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(fs::exists(seen)) << "the program started while the old process still ran";
  kill(old, SIGKILL);
  waitpid(old, nullptr, 0);  // reaped: a zombie would still answer signal 0
  const std::string line = firstLineOnceWritten(seen);
  EXPECT_EQ(line, program.string());
}

// "Tamsel Player": the program's player mode starts beside this process, its path and argument
// intact, and leaves no child of this process behind (the shell that started it is reaped).
TEST(Relaunch, ThePlayerModeStartsBesideThisProcessAndLeavesNoChild) {
  platform::testing::TempFolder folder("player-mode");
  const fs::path program = folder.path() / "Tamsel \"x\" $1";
  const fs::path seen = folder.path() / "seen";
  std::ofstream(program) << "#!/bin/sh\necho \"$0|$*|$PPID\" > '" << seen.string() << ".part' && mv '" << seen.string()
                         << ".part' '" << seen.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  // This process's children as the kernel lists them (other cases' relaunch shells among them).
  const auto children = [] {
    std::set<std::string> pids;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream listed(task.path() / "children");
      for (std::string pid; listed >> pid;) pids.insert(pid);
    }
    return pids;
  };
  const auto before = children();
  ASSERT_TRUE(startPlayerMode(program));
  EXPECT_EQ(children(), before) << "a child of this process is left";
  const std::string line = firstLineOnceWritten(seen);
  EXPECT_TRUE(line.starts_with(program.string() + "|player|")) << line;
  EXPECT_NE(line, program.string() + "|player|" + std::to_string(::getpid())) << "started as this process's child";
}

TEST(Relaunch, TheApplicationQuitsOnlyWhenTheRelaunchIsScheduled) {
  struct Case {
    std::optional<fs::path> program;
    std::expected<void, std::string> scheduled;
    std::vector<std::string> lines;
    int quits;
  };
  const std::vector<Case> cases = {
      {"/opt/t a/Tamsel", {}, {"RESTART: quitting; reopening /opt/t a/Tamsel"}, 1},
      {"/opt/Tamsel", std::unexpected("Resource temporarily unavailable"),
       {"RESTART: could not schedule the relaunch: Resource temporarily unavailable"}, 0},
      {std::nullopt, {}, {"RESTART: could not schedule the relaunch: the program's path cannot be read"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    int quits = 0;
    std::optional<pid_t> asked;
    ScheduledAppRelaunch relaunch({.program = [&] { return c.program; },
                                   .schedule = [&](pid_t pid, const fs::path&) {
                                     asked = pid;
                                     return c.scheduled;
                                   },
                                   .log = [&](std::string_view line) { lines.emplace_back(line); },
                                   .quit = [&] { ++quits; }});
    relaunch.restart();
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(quits, c.quits);
    if (c.program) {
      EXPECT_EQ(asked, getpid());
    }
  }
}

}  // namespace
}  // namespace tamsel::app
