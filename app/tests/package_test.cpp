// The Debian package that `cpack -G DEB` builds (the test `package_built` makes it): its files are
// exactly the staged installation's (dpkg-deb -c), its Depends come from the linked libraries,
// lintian reports no error, and, where the lane may change the system (TAMSEL_PACKAGE_LANE=1 as
// root: CI's throwaway machine), installing it makes an engine that a daemon reading only the system's
// component folder lists, a dictation lands in the GTK entry, systemd's user environment turns Qt's
// accessibility on, `dpkg -r` leaves only its file in /etc (the administrator's, as Debian keeps
// such files) and `dpkg -P` nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <unistd.h>

#include "app/tests/desktop_dictation.h"
#include "platform/desktop/ibus_desktop.h"
#include "platform/session/notification_center.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;
using platform::testing::hasProgram;
using platform::testing::runProgram;

fs::path packageFile() {
  for (const auto& entry : fs::directory_iterator(platform::testing::buildPath(TAMSEL_PACKAGE_DIR))) {
    if (entry.path().extension() == ".deb") return entry.path();
  }
  return {};
}

// The files of the package (dpkg-deb -c), as absolute paths; folders left out.
std::set<std::string> packagedFiles(const fs::path& deb, std::set<std::string>* owners = nullptr) {
  auto listed = runProgram({"dpkg-deb", "-c", deb.string()});
  EXPECT_EQ(listed.status, 0) << listed.output;
  std::set<std::string> files;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    if (owners) owners->insert(owner);
    if (mode.starts_with("d")) continue;
    files.insert(path.substr(path.find('/')));
  }
  return files;
}

TEST(DebianPackage, HoldsExactlyTheInstalledFilesAndDependsOnWhatTheProgramsLink) {
  const auto deb = packageFile();
  ASSERT_FALSE(deb.empty()) << "no package in " << platform::testing::buildPath(TAMSEL_PACKAGE_DIR);
  std::set<std::string> installed;
  std::ifstream manifest(platform::testing::buildPath(TAMSEL_INSTALL_STAGE) + ".manifest");
  for (std::string line; std::getline(manifest, line);) installed.insert(line);
  std::set<std::string> owners;
  EXPECT_EQ(packagedFiles(deb, &owners), installed);
  EXPECT_EQ(owners, std::set<std::string>{"root/root"});

  auto depends = runProgram({"dpkg-deb", "-f", deb.string(), "Depends"});
  ASSERT_EQ(depends.status, 0);
  std::set<std::string> names;
  std::istringstream alternatives(depends.output);
  for (std::string item; std::getline(alternatives, item, ',');) {
    std::istringstream words(item);
    std::string name;
    words >> name;
    names.insert(name);
  }
  // Every desktop backend's library (X11 with XInput2, XTest and RandR, AT-SPI, IBus, Wayland): the one
  // build the package is made from has them all.
  for (const char* package : {"libc6", "libstdc++6", "libpulse0", "ibus", "libx11-6", "libxi6", "libxtst6", "libxrandr2",
                              "libatspi2.0-0", "libibus-1.0-5", "libwayland-client0"}) {
    EXPECT_TRUE(names.contains(package)) << package << " missing from " << depends.output;
  }
}

TEST(DebianPackage, LintianReportsNoError) {
  if (!hasProgram("lintian")) {
    GTEST_SKIP() << "lintian is not installed (scripts/desktop installs it)";
  }
  auto checked = runProgram({"sh", "-c", "lintian --allow-root \"$0\" 2>&1", packageFile().string()});
  std::istringstream lines(checked.output);
  for (std::string line; std::getline(lines, line);) EXPECT_FALSE(line.starts_with("E:")) << line;
  EXPECT_EQ(checked.status, 0) << checked.output;
}

// Removes the package at the end of the case, also when a step failed.
struct InstalledPackage {
  ~InstalledPackage() { (void)runProgram({"dpkg", "-P", "tamsel"}); }
};

TEST(DebianPackage, InstallsDictatesAndLeavesNothingOnPurge) {
  const char* lane = std::getenv("TAMSEL_PACKAGE_LANE");
  if (lane == nullptr || std::string(lane) != "1" || ::geteuid() != 0) {
    GTEST_SKIP() << "installs into the system: runs as root with TAMSEL_PACKAGE_LANE=1 (CI's desktop step)";
  }
  ASSERT_EQ(runProgram({"sh", "-c", "dpkg-query -W -f='${Status}' tamsel 2>/dev/null | grep -c ' installed$'"}).output,
            "0\n")
      << "tamsel is installed already";
  const auto deb = packageFile();
  const auto files = packagedFiles(deb);
  {
    InstalledPackage removal;
    // As the README says: apt installs the file with what it depends on (dpkg -i underneath).
    auto installed = runProgram({"sh", "-c",
                                 "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "
                                 "-o DPkg::Lock::Timeout=600 \"$0\" 2>&1",
                                 deb.string()});
    ASSERT_EQ(installed.status, 0) << installed.output;

    // A daemon with no component path set reads the system's folder, where the package put its own.
    TAMSEL_DESKTOP_LANE(session, .ibus = true, .ibusComponentFolders = std::vector<fs::path>{});
    const fs::path tamsel = "/usr/bin/Tamsel";
    const std::string bundleID = desktop_dictation::buildKeysOf(tamsel).inputMethodBundleID;
    {
      platform::session::RecordingNotificationCenter center;
      auto sources = platform::desktop::connectIBusInputSources(center, platform::Clock::monotonic());
      ASSERT_NE(sources, nullptr);
      ASSERT_EQ(sources->list(bundleID, true).size(), 1u);
    }
    desktop_dictation::enableInputMethod(bundleID);
    if (HasFatalFailure()) return;
    desktop_dictation::dictateOnce(*session, tamsel);
    if (HasFatalFailure()) return;

    // The session's environment as systemd's user manager makes it from environment.d.
    const fs::path generator = "/usr/lib/systemd/user-environment-generators/30-systemd-environment-d-generator";
    if (fs::exists(generator)) {
      auto environment = runProgram({generator.string()});
      EXPECT_NE(("\n" + environment.output).find("\nQT_LINUX_ACCESSIBILITY_ALWAYS_ON=1\n"), std::string::npos)
          << environment.output;
    }
    const std::string conffile = "/etc/" TAMSEL_INSTALL_XSESSION_FILE;
    EXPECT_EQ(runProgram({"sh", "-c", "dpkg-query --showformat='${Conffiles}' -W tamsel | awk '{print $1}'"}).output,
              conffile + "\n");
    auto removed = runProgram({"sh", "-c", "dpkg -r tamsel 2>&1"});
    ASSERT_EQ(removed.status, 0) << removed.output;
    for (const auto& file : files) {
      std::error_code error;
      EXPECT_EQ(fs::exists(fs::symlink_status(file, error)), file == conffile) << file << " after dpkg -r";
    }
    auto purged = runProgram({"sh", "-c", "dpkg -P tamsel 2>&1"});
    ASSERT_EQ(purged.status, 0) << purged.output;
  }
  for (const auto& file : files) {
    std::error_code error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file, error))) << file << " is left after dpkg -P";
  }
  EXPECT_FALSE(fs::exists("/usr/libexec/tamsel")) << "the program folder is left after dpkg -P";
}

}  // namespace
}  // namespace tamsel::app
