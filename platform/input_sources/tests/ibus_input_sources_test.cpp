// IBusInputSources against a private IBus daemon, with an engine served by a program of its own
// (ibus_engine_peer.py, over libibus's Python binding); gdbus is the independent view of the
// daemon's global engine.
#include "platform/input_sources/ibus_input_sources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/desktop/desktop_session.h"

namespace tamsel::platform::input_sources {
namespace {

constexpr const char* engineName = "org.tamsel.tests.sources.source";
constexpr const char* bundleID = "org.tamsel.tests.sources";

template <class F>
bool eventually(F condition) {
  auto deadline = std::chrono::steady_clock::now() + testing::desktop::startBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

bool posted(const session::RecordingNotificationCenter& center, std::string_view name, const std::string& sourceID) {
  for (const auto& notification : center.posted()) {
    auto id = notification.userInfo.find("sourceID");
    if (notification.name == name && id != notification.userInfo.end() && id->second == sourceID) return true;
  }
  return false;
}

TEST(IBusInputSources, RegisteredEnabledSelectedWithTheirNotices) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  session::RecordingNotificationCenter center;
  auto folder = session->folder() / "components";
  auto sources = IBusInputSources::connect(session->ibusAddress(), folder, {}, center, Clock::monotonic());
  ASSERT_TRUE(sources.has_value()) << sources.error().description();
  auto& s = **sources;

  InputSource descriptor{engineName, bundleID, "Tamsel tests", "/opt/tamsel/TamselInput"};
  auto bad = descriptor;
  bad.sourceID = "../escape";
  EXPECT_EQ(s.registerInputSource(bad), paramErr);
  ASSERT_EQ(s.registerInputSource(descriptor), noErr);
  std::ifstream file(folder / (std::string(bundleID) + ".xml"));
  std::stringstream xml;
  xml << file.rdbuf();
  EXPECT_NE(xml.str().find("<exec>/opt/tamsel/TamselInput</exec>"), std::string::npos) << xml.str();
  EXPECT_NE(xml.str().find(std::string("<name>") + engineName + "</name>"), std::string::npos);
  auto listed = s.list(bundleID, true);
  ASSERT_EQ(listed.size(), 1u);
  // The input method's own process finds the registration in the same folder.
  auto other = IBusInputSources::connect(session->ibusAddress(), folder, {}, center, Clock::monotonic());
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ((*other)->list(bundleID, true), listed);
  EXPECT_FALSE(listed[0].enabled);
  EXPECT_EQ(s.select(engineName), paramErr) << "a disabled source cannot be selected";
  EXPECT_EQ(s.enable("org.example.none"), paramErr);
  ASSERT_EQ(s.enable(engineName), noErr);
  ASSERT_EQ(s.list(bundleID, false).size(), 1u);
  EXPECT_TRUE(eventually([&] {
    return posted(center, InputSourceNotifications::enabledNonKeyboardInputSourcesChanged, engineName);
  }));
  EXPECT_EQ(s.select(engineName), paramErr) << "the daemon does not know the engine before its program runs";

  // The program starts and registers its engine on the bus.
  auto peer = testing::startProgram({TAMSEL_PYTHON, platform::testing::sourcePath("platform/input_sources/tests/ibus_engine_peer.py"),
                                      engineName, bundleID},
                                     session->environment(), true, true);
  ASSERT_GT(peer.pid, 0);
  ASSERT_EQ(testing::readLine(peer), "ready");
  listed = s.list(bundleID, true);
  EXPECT_EQ(listed[0].executable, "/opt/tamsel/TamselInput");
  EXPECT_EQ(listed[0].name, "Tamsel tests");

  ASSERT_EQ(s.select(engineName), noErr);
  EXPECT_TRUE(eventually([&] { return s.list(bundleID, false).at(0).selected; }));
  auto global = session->run({"gdbus", "call", "--address", session->ibusAddress(), "--dest", "org.freedesktop.IBus",
                              "--object-path", "/org/freedesktop/IBus", "--method",
                              "org.freedesktop.DBus.Properties.Get", "org.freedesktop.IBus", "GlobalEngine"});
  EXPECT_NE(global.output.find(engineName), std::string::npos) << global.output;
  EXPECT_TRUE(eventually([&] {
    return posted(center, InputSourceNotifications::selectedKeyboardInputSourceChanged, engineName);
  }));

  EXPECT_EQ(s.disable(engineName), noErr);
  EXPECT_TRUE(s.list(bundleID, false).empty());
  testing::stopProgram(peer);
}

// A package's component (in a folder the daemon reads) stands for the registration of its engine:
// nothing is written, and the installed program is what the source names. Another engine is still
// written to the registration folder.
TEST(IBusInputSources, InstalledComponentStandsForTheRegistrationOfItsEngine) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  session::RecordingNotificationCenter center;
  const auto installed = session->folder() / "system" / "tamsel.xml";
  const auto folder = session->folder() / "components";
  auto writer = IBusInputSources::connect(session->ibusAddress(), installed.parent_path(), {}, center, Clock::monotonic());
  ASSERT_TRUE(writer.has_value());
  ASSERT_EQ((*writer)->registerInputSource({engineName, bundleID, "Tamsel tests", "/usr/libexec/tamsel/TamselInput"}),
            noErr);
  std::filesystem::rename(installed.parent_path() / (std::string(bundleID) + ".xml"), installed);
  ASSERT_EQ(readIBusComponent(installed),
            (InputSource{engineName, bundleID, "Tamsel tests", "/usr/libexec/tamsel/TamselInput"}));

  auto sources = IBusInputSources::connect(session->ibusAddress(), folder, {installed}, center, Clock::monotonic());
  ASSERT_TRUE(sources.has_value());
  auto& s = **sources;
  EXPECT_EQ(s.registerInputSource({engineName, bundleID, "Tamsel tests", "/home/me/build/bin/TamselInput"}), noErr);
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the installed component is the registration";
  auto listed = s.list(bundleID, true);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].executable, "/usr/libexec/tamsel/TamselInput");

  EXPECT_EQ(s.registerInputSource({"org.tamsel.tests.other", "org.tamsel.tests.other", "Other", "/opt/other"}), noErr);
  EXPECT_TRUE(std::filesystem::exists(folder / "org.tamsel.tests.other.xml"));
}

// "Already running" is this desktop session's: a copy of the program that reaches another daemon
// (another login of the same user, its own IBus address) is not taken for it; one that reaches this
// session's daemon is.
TEST(IBusInputSources, AnInputMethodOfAnotherLoginIsNotThisSessionsOwn) {
  TAMSEL_DESKTOP_LANE(session, .ibus = true);
  session::RecordingNotificationCenter center;
  auto sources = IBusInputSources::connect(session->ibusAddress(), session->folder() / "components", {}, center,
                                           Clock::monotonic());
  ASSERT_TRUE(sources.has_value()) << sources.error().description();
  // The input method stands in as a program that waits (sleep) under the input method's name.
  const auto program = session->folder() / "TamselInput";
  std::filesystem::copy_file("/bin/sleep", program);
  auto runs = [&](pid_t pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program;
  };
  auto other = testing::startProgram({program.string(), "600"}, {"IBUS_ADDRESS=unix:path=/run/other-login/ibus"});
  ASSERT_TRUE(eventually([&] { return runs(other.pid); }));
  auto opened = (*sources)->openApplication(program.string());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_NE(*opened, other.pid) << "another login's copy is not this session's";
  // The copy started here (sleep without its operand) ends at once; gone, it answers no more.
  ASSERT_TRUE(eventually([&] { return ::kill(*opened, 0) != 0; }));

  auto here = testing::startProgram({program.string(), "600"});
  ASSERT_TRUE(eventually([&] { return runs(here.pid); }));
  EXPECT_EQ((*sources)->openApplication(program.string()), here.pid);
}

}  // namespace
}  // namespace tamsel::platform::input_sources
