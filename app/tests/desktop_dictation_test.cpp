// The main job's dictation on a real X11 desktop (the real-desktop lane): Tamsel with the X11 tap,
// AT-SPI and the IBus daemon's sources, TamselInput as the IBus engine (desktop_dictation.h), once
// with the programs of the build tree and once with those of an installation staged by
// `cmake --install`, whose own IBus component is the only one the daemon reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/tests/desktop_dictation.h"
#include "platform/desktop/ibus_desktop.h"
#include "platform/input_sources/input_sources.h"
#include "platform/session/notification_center.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;

void installBuildTreeEngine(platform::testing::desktop::DesktopSession& session) {
  desktop_dictation::installEngine(session, platform::testing::buildPath(TAMSEL_PROGRAM));
}

TEST(DesktopDictation, HeldKeyPutsTheSpokenTextIntoTheGtkEntry) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  installBuildTreeEngine(*session);
  if (HasFatalFailure()) return;
  desktop_dictation::dictateOnce(*session, platform::testing::buildPath(TAMSEL_PROGRAM));
}

TEST(DesktopDictation, SetupsTurnOnButtonTurnsTamselInputOnInTheRealDaemon) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  desktop_dictation::turnOnThroughSetup(*session, platform::testing::buildPath(TAMSEL_PROGRAM), false);
}

TEST(DesktopDictation, AnotherLoginsTamselInputLeavesThisSessionToStartItsOwn) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  desktop_dictation::turnOnThroughSetup(*session, platform::testing::buildPath(TAMSEL_PROGRAM), true);
}

TEST(DesktopDictation, SetupsKeyStepPicksTheKeyWithoutAnUndeliveredDictation) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  installBuildTreeEngine(*session);
  if (HasFatalFailure()) return;
  desktop_dictation::pickTheKeyInSetup(*session, platform::testing::buildPath(TAMSEL_PROGRAM));
}

TEST(DesktopDictation, InputMethodSelectWorksAfterTheDaemonRestarts) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  installBuildTreeEngine(*session);
  if (HasFatalFailure()) return;
  desktop_dictation::selectAfterADaemonRestart(*session, platform::testing::buildPath(TAMSEL_PROGRAM));
}

TEST(DesktopDictation, HeldKeyPutsTheSpokenTextIntoTheScratchpad) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  installBuildTreeEngine(*session);
  if (HasFatalFailure()) return;
  desktop_dictation::dictateIntoScratchpad(*session, platform::testing::buildPath(TAMSEL_PROGRAM));
}

TEST(DesktopDictation, AParkedDictationShowsItsTranscriptOnTheCard) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  installBuildTreeEngine(*session);
  if (HasFatalFailure()) return;
  desktop_dictation::dictateParked(*session, platform::testing::buildPath(TAMSEL_PROGRAM));
}

TEST(DesktopDictation, AKilledEngineLeavesTheSentenceInTheScratchpadAndTheNextDictationIsTyped) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  installBuildTreeEngine(*session);
  if (HasFatalFailure()) return;
  desktop_dictation::dictateWithTheEngineKilled(*session, platform::testing::buildPath(TAMSEL_PROGRAM));
}

TEST(DesktopDictation, AKeyPressedAtOnceAfterTheEngineDiesAtAReleaseDictatesAndNothingIsLost) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  installBuildTreeEngine(*session);
  if (HasFatalFailure()) return;
  desktop_dictation::dictateAfterTheEngineKilledAtARelease(*session, platform::testing::buildPath(TAMSEL_PROGRAM));
}

TEST(DesktopDictation, AfterAnIBusRestartTamselSelectsItsEngineAgainAndTheNextDictationIsTyped) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  installBuildTreeEngine(*session);
  if (HasFatalFailure()) return;
  desktop_dictation::dictateAcrossAnIBusRestart(*session, platform::testing::buildPath(TAMSEL_PROGRAM));
}

TEST(DesktopDictation, TheFocusLeavingBeforeTheFirstWordsLeavesNoPlaceholderInTheGtkEntry) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  installBuildTreeEngine(*session);
  if (HasFatalFailure()) return;
  desktop_dictation::leaveBeforeTheFirstWords(*session, platform::testing::buildPath(TAMSEL_PROGRAM),
                                              platform::testing::desktop::Toolkit::gtk, {});
}

TEST(DesktopDictation, TheFocusLeavingBeforeTheFirstWordsLeavesNoPlaceholderInTheQtLineEdit) {
  if (auto missing = platform::testing::desktop::missingQtTestWindowPart(); !missing.empty()) {
    GTEST_SKIP() << "needs " << missing << " (scripts/wayland installs it)";
  }
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  installBuildTreeEngine(*session);
  if (HasFatalFailure()) return;
  desktop_dictation::leaveBeforeTheFirstWords(*session, platform::testing::buildPath(TAMSEL_PROGRAM),
                                              platform::testing::desktop::Toolkit::qt, {"QT_IM_MODULE=ibus"});
}

TEST(DesktopDictation, ARestartedTamselHearsAttachFromTheFocusedEntry) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  installBuildTreeEngine(*session);
  if (HasFatalFailure()) return;
  desktop_dictation::dictateAcrossARestart(*session, platform::testing::buildPath(TAMSEL_PROGRAM));
}

TEST(DesktopDictation, NoDictatedCharacterReachesAGtkPasswordOrPinEntry) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  installBuildTreeEngine(*session);
  if (HasFatalFailure()) return;
  desktop_dictation::dictateIntoSecureFields(*session, platform::testing::buildPath(TAMSEL_PROGRAM),
                                             platform::testing::desktop::Toolkit::gtk, {});
}

// GTK 4 over its IBus module (ibus-gtk4): a whole dictation into the plain entry, then none into
// the password entry nor the hidden PIN entry.
TEST(DesktopDictation, NoDictatedCharacterReachesAGtk4PasswordOrPinEntry) {
  if (auto missing = platform::testing::desktop::missingGtk4TestWindowPart(true); !missing.empty()) {
    GTEST_SKIP() << "needs " << missing << " (scripts/desktop installs it)";
  }
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  installBuildTreeEngine(*session);
  if (HasFatalFailure()) return;
  desktop_dictation::dictateIntoSecureFields(*session, platform::testing::buildPath(TAMSEL_PROGRAM),
                                             platform::testing::desktop::Toolkit::gtk4, {});
}

// Qt 6.4's IBus module tells the engine no content purpose: the password line edit is known by its
// accessible role. The window opens before Tamsel, with the session environment the installation
// adds (Qt's accessibility on whatever the desktop's switch was as the program started).
TEST(DesktopDictation, NoDictatedCharacterReachesAQtPasswordField) {
  if (auto missing = platform::testing::desktop::missingQtTestWindowPart(); !missing.empty()) {
    GTEST_SKIP() << "needs " << missing << " (scripts/wayland installs it)";
  }
  ::unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
  ::unsetenv("QT_ACCESSIBILITY");
  auto environment = desktop_dictation::sessionEnvironment(TAMSEL_SESSION_ENVIRONMENT);
  ASSERT_FALSE(environment.empty());
  environment.emplace_back("QT_IM_MODULE=ibus");
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  installBuildTreeEngine(*session);
  if (HasFatalFailure()) return;
  desktop_dictation::dictateIntoSecureFields(*session, platform::testing::buildPath(TAMSEL_PROGRAM),
                                             platform::testing::desktop::Toolkit::qt, environment);
}

// The same with Qt's accessibility left to the desktop (nothing in the window's environment turns it
// on): Tamsel switches the desktop's accessibility on as it starts, and Qt 6.4 reads the switch only
// as a program starts, so the window opens after Tamsel.
TEST(DesktopDictation, NoDictatedCharacterReachesAQtPasswordFieldWithoutQtsOwnAccessibilitySwitch) {
  if (auto missing = platform::testing::desktop::missingQtTestWindowPart(); !missing.empty()) {
    GTEST_SKIP() << "needs " << missing << " (scripts/wayland installs it)";
  }
  // The window inherits this process's environment after the session's.
  ::unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
  ::unsetenv("QT_ACCESSIBILITY");
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  installBuildTreeEngine(*session);
  if (HasFatalFailure()) return;
  desktop_dictation::dictateIntoSecureFields(*session, platform::testing::buildPath(TAMSEL_PROGRAM),
                                             platform::testing::desktop::Toolkit::qt, {"QT_IM_MODULE=ibus"}, true);
}

TEST(DesktopDictation, StagedInstallationDictatesWithItsOwnComponent) {
  if (auto missing = platform::testing::desktop::missingLanePart(true); !missing.empty()) {
    GTEST_SKIP() << "the real-desktop lane needs " << missing << " (scripts/desktop installs it)";
  }
  // Installed under a prefix of its own, so that the component names the staged TamselInput.
  platform::testing::TempFolder stage("staged-install");
  const fs::path prefix = stage.path() / "usr";
  auto installed = platform::testing::runProgram(
      {"sh", "-c", "\"$0\" --install \"$1\" --prefix \"$2\" 2>&1", TAMSEL_CMAKE, platform::testing::buildPath(), prefix.string()});
  ASSERT_EQ(installed.status, 0) << installed.output;
  const fs::path components = prefix / TAMSEL_INSTALL_COMPONENT_DIR;
  const fs::path tamsel = prefix / TAMSEL_INSTALL_BINDIR / "Tamsel";

  // Besides it the daemon reads only its own configuration service, without which it does not start.
  const fs::path configuration = stage.path() / "ibus-configuration";
  fs::create_directory(configuration);
  fs::copy_file("/usr/share/ibus/component/memconf.xml", configuration / "memconf.xml");
  TAMSEL_DESKTOP_LANE(session, .ibus = true,
                      .ibusComponentFolders = std::vector<fs::path>{components, configuration});
  const std::string bundleID = desktop_dictation::buildKeysOf(tamsel).inputMethodBundleID;
  // The daemon lists the engine from the staged component alone.
  {
    platform::session::RecordingNotificationCenter center;
    auto sources = platform::desktop::connectIBusInputSources(center, platform::Clock::monotonic());
    ASSERT_NE(sources, nullptr);
    auto listed = sources->list(bundleID, true);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().sourceID, bundleID);
    EXPECT_EQ(listed.front().name, "Tamsel");
  }
  desktop_dictation::enableInputMethod(bundleID);
  if (HasFatalFailure()) return;
  desktop_dictation::dictateOnce(*session, tamsel);
  if (HasFatalFailure()) return;

  // Tamsel's registration used the installed component: it wrote none of its own beside it.
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(components)) files.insert(entry.path().filename().string());
  EXPECT_EQ(files, std::set<std::string>{"tamsel.xml"});
}

}  // namespace
}  // namespace tamsel::app
