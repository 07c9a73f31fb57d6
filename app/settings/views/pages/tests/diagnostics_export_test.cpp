// The diagnostics: the summary's and the setup report's lines, and the archive as unzip and python's
// plistlib read it.
#include "app/settings/views/pages/diagnostics_export.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/state/tests/state_test_support.h"
#include "platform/testing/run_command.h"

namespace tamsel::app::settings_pages {
namespace {

namespace fs = std::filesystem;
using platform::testing::commandOutput;

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DiagnosticsExportTest : public testing::StateFixture {
 protected:
  void SetUp() override { state = makeState(); }

  DiagnosticsExport::Sources sources(MachineFacts machine = {}) {
    return {.version = "1.4",
            .build = "212",
            .machine = [machine] { return machine; },
            .lastSetupResult = [this] { return lastSetup; },
            .inputMethodReport = [] { return std::string("input method: registered"); },
            .installerLog = folder.path() / "dpkg.log",
            .package = "tamsel",
            .log = folder.path() / "tamsel.log"};
  }
  DiagnosticsExport::Export exporting(std::optional<fs::path> chosen) {
    return {.sources = sources(),
            .audioDevices = [] { return std::string("Built-in Microphone · 48000 Hz"); },
            .settings = [] {
              return platform::DefaultsDictionary{{"audio.priority", std::vector<std::string>{"usb-1", "a<b & c"}},
                                                  {"asr.speed", 1.5},
                                                  {"indicator.offset", -3},
                                                  {"onboarding.completed", true}};
            },
            .choose = [this, chosen](const std::string& proposed) {
              proposals.push_back(proposed);
              return chosen;
            },
            .reveal = [this](const fs::path& path) { revealed.push_back(path); },
            .log = [this](std::string_view line) { logged.emplace_back(line); },
            .stagingRoot = [this]() -> std::optional<fs::path> { return folder.path() / "private"; },
            .now = [] { return platform::Date(std::chrono::sys_days(std::chrono::year(2025) / 3 / 14)) + std::chrono::hours(23); }};
  }

  std::shared_ptr<AppState> state;
  std::optional<std::string> lastSetup;
  std::vector<std::string> proposals, logged;
  std::vector<fs::path> revealed;
};

TEST_F(DiagnosticsExportTest, TheSummaryHasItsNineLines) {
  state->setModelStatus(ModelStatus::downloading(1000, 3000, "vesk-en"));
  state->setServiceReadiness({.microphoneAuthorization = MicrophoneAuthorization::authorized,
                              .accessibilityTrust = AccessibilityTrust::notTrusted,
                              .imeInstalled = true,
                              .imeConnected = false});
  state->setInputMethodEnabled(true);
  state->setSelectedLanguages({"en", "de"});
  lastSetup = "on: enabled now";
  const MachineFacts machine{.system = "Debian GNU/Linux 12 (bookworm)",
                             .kernel = "6.1.0-40-amd64",
                             .product = "ThinkPad X1",
                             .cpu = "?",
                             .memoryBytes = 17179869184ull};
  EXPECT_EQ(split(DiagnosticsExport::summary(*state, sources(machine))),
            (std::vector<std::string>{
                "Tamsel 1.4 (212)",
                "Debian GNU/Linux 12 (bookworm) \u00B7 6.1.0-40-amd64",
                "ThinkPad X1 \u00B7 ? \u00B7 16 GB",
                "Speech model: downloading(downloadedBytes: 1000, totalBytes: 3000, model: \"vesk-en\")",
                "Microphone allowed: true",
                "Accessibility allowed: false",
                "Input method installed: true \u00B7 enabled: true \u00B7 connected: false",
                "Input method setup: on: enabled now",
                "Languages: en, de",
            }));
}

TEST_F(DiagnosticsExportTest, TheSummaryEdgesMemoryErrorsNoSetupAndNoLanguages) {
  state->setModelStatus(ModelStatus::error("weights missing"));
  state->setSelectedLanguages({});
  struct Case {
    std::optional<uint64_t> memory;
    std::string line3;
  };
  for (const Case& c : std::vector<Case>{{17179869184ull, "? \u00B7 ? \u00B7 16 GB"},
                                         {17179869183ull, "? \u00B7 ? \u00B7 15 GB"},
                                         {std::nullopt, "? \u00B7 ? \u00B7 ? GB"}}) {
    auto sourced = sources({.memoryBytes = c.memory});
    sourced.version.reset();
    const auto lines = split(DiagnosticsExport::summary(*state, sourced));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "Tamsel ? (212)");
    EXPECT_EQ(lines[2], c.line3);
    EXPECT_EQ(lines[3], "Speech model: error(\"weights missing\")");
    EXPECT_EQ(lines[7], "Input method setup: none this run");
    EXPECT_EQ(lines[8], "Languages: ");
  }
  EXPECT_FALSE(DiagnosticsExport::summary(*state, sources()).ends_with("\n"));
}

TEST_F(DiagnosticsExportTest, TheSetupReportKeepsTheLastInstallerAndLogLines) {
  {
    std::ofstream installer(folder.path() / "dpkg.log");
    for (int i = 0; i < 20; ++i) installer << "2026-12-0" << i % 9 << " status installed tamsel:amd64 1." << i << "\n\n";
    installer << "2026-12-10 status installed tamsel-tools:amd64 1.0\n"  // another package
              << "2026-12-10 status installed libtamsel 1.0\n";
    std::ofstream log(folder.path() / "tamsel.log");
    for (int i = 0; i < 100; ++i) log << (i % 2 ? "INFO IME: line " : "INFO APP: ONBOARDING: line ") << i << "\n";
    log << "INFO APP: DICTATION: not kept\n";
  }
  const auto lines = split(DiagnosticsExport::setupReport(*state, sources()));
  ASSERT_EQ(lines.size(), 9u + 1 + 1 + 1 + 1 + 8 + 1 + 1 + 60);
  EXPECT_EQ(lines[10], "input method: registered");
  EXPECT_EQ(lines[12], "Installer:");
  EXPECT_EQ(lines[13], "2026-12-03 status installed tamsel:amd64 1.12");
  EXPECT_EQ(lines[20], "2026-12-01 status installed tamsel:amd64 1.19");
  EXPECT_EQ(lines[22], "Log:");
  EXPECT_EQ(lines[23], "INFO APP: ONBOARDING: line 40");
  EXPECT_EQ(lines.back(), "INFO IME: line 99");
  EXPECT_FALSE(DiagnosticsExport::setupReport(*state, sources()).ends_with("\n"));

  auto unreadable = sources();
  unreadable.installerLog = folder.path() / "none" / "dpkg.log";
  unreadable.log.reset();
  const std::string report = DiagnosticsExport::setupReport(*state, unreadable);
  EXPECT_TRUE(report.ends_with("Installer:\n(dpkg.log unreadable)\n\nLog:\n(tamsel.log unreadable)")) << report;
}

TEST_F(DiagnosticsExportTest, CancellingTheSavePanelLeavesNothing) {
  std::ofstream(folder.path() / "tamsel.log") << "INFO APP: started\n";
  DiagnosticsExport::run(*state, exporting(std::nullopt));
  EXPECT_EQ(proposals, (std::vector<std::string>{"Tamsel Diagnostics 2025-03-14.zip"}));
  EXPECT_TRUE(logged.empty());
  EXPECT_TRUE(revealed.empty());
  EXPECT_FALSE(fs::exists(folder.path() / "private"));
}

TEST_F(DiagnosticsExportTest, TheArchiveHoldsOneFolderReadByUnzipAndPlistlibAndASecondReplacesIt) {
  std::ofstream(folder.path() / "tamsel.log") << "INFO APP: started\n";
  const fs::path archive = folder.path() / "saved" / "Tamsel Diagnostics 2025-03-14.zip";
  fs::create_directories(archive.parent_path());
  DiagnosticsExport::run(*state, exporting(archive));
  EXPECT_EQ(logged, (std::vector<std::string>{"DIAGNOSTICS: exported " + archive.string()}));
  EXPECT_EQ(revealed, (std::vector<fs::path>{archive}));
  EXPECT_TRUE(fs::is_empty(folder.path() / "private")) << "the staging folder is removed";
  EXPECT_EQ(fs::status(archive).permissions(), fs::perms(0600)) << "it holds the whole log";
  const std::string quoted = "'" + archive.string() + "'";
  auto names = [&] { return split(commandOutput("zipinfo -1 " + quoted)); };
  EXPECT_EQ(names(), (std::vector<std::string>{"Tamsel Diagnostics 2025-03-14/", "Tamsel Diagnostics 2025-03-14/audio-devices.txt",
                                               "Tamsel Diagnostics 2025-03-14/settings.plist",
                                               "Tamsel Diagnostics 2025-03-14/summary.txt",
                                               "Tamsel Diagnostics 2025-03-14/tamsel.log"}));
  EXPECT_NE(commandOutput("unzip -l " + quoted).find("summary.txt"), std::string::npos);
  EXPECT_EQ(commandOutput("unzip -p " + quoted + " 'Tamsel Diagnostics 2025-03-14/summary.txt'"),
            DiagnosticsExport::summary(*state, sources()));
  EXPECT_EQ(commandOutput("unzip -p " + quoted + " 'Tamsel Diagnostics 2025-03-14/settings.plist' | python3 -c "
                          "'import plistlib,sys,json; print(json.dumps(plistlib.loads(sys.stdin.buffer.read()), sort_keys=True))'"),
            "{\"asr.speed\": 1.5, \"audio.priority\": [\"usb-1\", \"a<b & c\"], \"indicator.offset\": -3, "
            "\"onboarding.completed\": true}\n");

  std::ofstream(folder.path() / "tamsel.log.1") << "INFO APP: older\n";
  DiagnosticsExport::run(*state, exporting(archive));
  EXPECT_EQ(logged.size(), 2u);
  EXPECT_EQ(names().back(), "Tamsel Diagnostics 2025-03-14/tamsel.log.1");
  EXPECT_EQ(fs::status(archive).permissions(), fs::perms(0600));
  EXPECT_EQ(std::distance(fs::directory_iterator(archive.parent_path()), fs::directory_iterator()), 1)
      << "the second archive replaced the first, with no partial file left";
}

TEST_F(DiagnosticsExportTest, AnArchiveThatCannotBeWrittenIsLoggedAndTheStagingFolderStillGoes) {
  DiagnosticsExport::run(*state, exporting(folder.path() / "no such folder" / "out.zip"));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("DIAGNOSTICS: archive failed: ")) << logged[0];
  EXPECT_TRUE(revealed.empty());
  EXPECT_TRUE(fs::is_empty(folder.path() / "private"));
}

TEST_F(DiagnosticsExportTest, WithoutAPrivateFolderTheExportFailsLogged) {
  auto environment = exporting(folder.path() / "out.zip");
  environment.stagingRoot = [] { return std::optional<fs::path>(); };
  DiagnosticsExport::run(*state, environment);
  EXPECT_EQ(logged, (std::vector<std::string>{"DIAGNOSTICS: export failed: no private folder to stage the archive in"}));
  EXPECT_FALSE(fs::exists(folder.path() / "out.zip"));
}

TEST(MachineFactsTest, ThisMachinesFactsAreRead) {
  const MachineFacts here = MachineFacts::read();
  EXPECT_EQ(here.kernel, commandOutput("uname -r").substr(0, here.kernel.size()));
  EXPECT_TRUE(here.memoryBytes.has_value());
}

}  // namespace
}  // namespace tamsel::app::settings_pages
