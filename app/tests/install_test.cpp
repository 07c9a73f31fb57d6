// The installation as `cmake --install` stages it under DESTDIR (the test `install_staged` makes it):
// exactly the files the install manifest lists, in the layout the programs look for, the manifests
// holding the digests of the installed programs (against sha256sum), the socket peer check passing
// for an installed program and refusing one swapped after the installation, the IBus component
// (read with Python's XML parser) and the desktop entry (desktop-file-validate).
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/os/installation_layout.h"
#include "platform/os/peer_identity.h"
#include "platform/os/unique_fd.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path stage = platform::testing::buildPath(TAMSEL_INSTALL_STAGE);
const fs::path prefix = stage / fs::path(TAMSEL_INSTALL_PREFIX).relative_path();
const fs::path programs = prefix / TAMSEL_INSTALL_PROGRAM_DIR;

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(InstalledSet, IsWhatTheManifestListsInTheLayoutTheProgramsRead) {
  std::set<std::string> listed;
  std::istringstream manifest(readText(platform::testing::buildPath(TAMSEL_INSTALL_STAGE) + ".manifest"));
  // The manifest names the files as installed, without the staging folder.
  for (std::string line; std::getline(manifest, line);) listed.insert((stage / fs::path(line).relative_path()).string());
  std::set<std::string> staged;
  for (auto entry = fs::recursive_directory_iterator(stage); entry != fs::recursive_directory_iterator(); ++entry) {
    if (entry->is_symlink() || entry->is_regular_file()) {
      staged.insert(entry->path().string());
    } else {
      EXPECT_EQ(modeOf(entry->path()), 0755) << entry->path();
    }
  }
  EXPECT_EQ(staged, listed);

  const fs::path link = prefix / TAMSEL_INSTALL_BINDIR / "Tamsel";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::read_symlink(link).is_relative()) << "a staged tree must link into itself";
  EXPECT_TRUE(fs::equivalent(link, programs / "Tamsel"));
  const fs::path transcribe = prefix / TAMSEL_INSTALL_BINDIR / "tamsel-transcribe";
  EXPECT_TRUE(fs::is_symlink(transcribe) && fs::read_symlink(transcribe).is_relative());
  EXPECT_TRUE(fs::equivalent(transcribe, programs / "tamsel-transcribe"));
  for (const char* program : {"Tamsel", "TamselInput", "tamsel-transcribe"}) EXPECT_EQ(modeOf(programs / program), 0755) << program;
  for (const auto& file : listed) {
    if (fs::is_symlink(file) || (fs::path(file).parent_path() == programs && !fs::path(file).has_extension())) continue;
    EXPECT_EQ(modeOf(file), 0644) << file;
  }

  // What the programs find from their own folder: the bundled data and the component.
  const auto shares = platform::shareFolders(programs);
  ASSERT_FALSE(shares.empty());
  EXPECT_EQ(shares.front(), prefix / "share" / "tamsel");
  EXPECT_TRUE(fs::is_regular_file(shares.front() / "SoundPacks" / "Keyboards" / "pack.json"));
  EXPECT_EQ(platform::installedInputMethodComponent(programs), prefix / "share" / "ibus" / "component" / "tamsel.xml");
  EXPECT_EQ(nlohmann::json::parse(readText(programs / "tamsel-info.json")).value("TamselInputBundleIdentifier", ""),
            TAMSEL_INPUT_ID);
}

TEST(InstalledPrograms, ManifestsHoldTheDigestsOfTheInstalledFiles) {
  for (const auto& [identifier, program] : {std::pair{TAMSEL_APP_ID, "Tamsel"}, {TAMSEL_INPUT_ID, "TamselInput"},
                                            {TAMSEL_APP_ID ".transcribe", "tamsel-transcribe"}}) {
    SCOPED_TRACE(identifier);
    const auto manifest = nlohmann::json::parse(readText(programs / (std::string(identifier) + ".manifest.json")));
    EXPECT_EQ(manifest.value("program", ""), program);
    EXPECT_EQ(manifest.value("team", ""), TAMSEL_TEAM);
    auto summed = platform::testing::runProgram({"sha256sum", (programs / program).string()});
    ASSERT_EQ(summed.status, 0);
    EXPECT_EQ(manifest.value("sha256", ""), summed.output.substr(0, 64));
  }
}

// A copy of the installed program folder (the check reads only it) with `Tamsel logs --follow`
// running from it: a program of the installation that stays up without a desktop.
class InstalledPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(programs, folder_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    for (const char* sub : {"data", "config", "runtime"}) fs::create_directory(home_.path() / sub);
    fs::permissions(home_.path() / "runtime", fs::perms::owner_all);
  }
  void TearDown() override {
    for (auto& program : running_) platform::testing::stopProgram(program);
  }

  // Starts the folder's Tamsel and answers a pidfd for it (closed with the case).
  int start() {
    auto program = platform::testing::startProgram(
        {(folder_ / "Tamsel").string(), "logs", "--follow"},
        {"XDG_DATA_HOME=" + (home_.path() / "data").string(), "XDG_CONFIG_HOME=" + (home_.path() / "config").string(),
         "XDG_RUNTIME_DIR=" + (home_.path() / "runtime").string()});
    const pid_t pid = program.pid;
    running_.push_back(std::move(program));
    pidfds_.push_back(std::make_unique<platform::UniqueFd>(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))));
    // Checked once the process runs the program (after its exec), not the test's fork of itself.
    const auto expected = fs::canonical(folder_ / "Tamsel").string();
    for (int i = 0; i < 500; ++i) {
      std::error_code error;
      const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
      if (exe.starts_with(expected)) break;
      std::this_thread::sleep_for(10ms);
    }
    return pidfds_.back()->get();
  }
  platform::PeerCheckStatus check(int pidfd, const std::string& identifier) const {
    return platform::validateProcess(pidfd, identifier, {fs::canonical(folder_), TAMSEL_TEAM}).status;
  }

  platform::testing::TempFolder home_{"installed-peer"};
  fs::path folder_ = home_.path() / "tamsel";
  std::vector<platform::testing::RunningProgram> running_;
  std::vector<std::unique_ptr<platform::UniqueFd>> pidfds_;
};

TEST_F(InstalledPeer, PassesTheInstalledProgramAndRefusesOneSwappedAfterInstallation) {
  const int installed = start();
  ASSERT_GE(installed, 0);
  EXPECT_EQ(check(installed, TAMSEL_APP_ID), platform::PeerCheckStatus::valid);
  EXPECT_EQ(check(installed, TAMSEL_INPUT_ID), platform::PeerCheckStatus::requirementFailed)
      << "Tamsel is not the input method";

  // Swapped as an update or an intruder would: another file renamed over the installed one.
  {
    std::ifstream original(folder_ / "Tamsel", std::ios::binary);
    std::ofstream swapped(folder_ / ".Tamsel.new", std::ios::binary);
    swapped << original.rdbuf() << '\n';
  }
  fs::permissions(folder_ / ".Tamsel.new", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
  fs::rename(folder_ / ".Tamsel.new", folder_ / "Tamsel");
  EXPECT_EQ(check(installed, TAMSEL_APP_ID), platform::PeerCheckStatus::codeChangedOnDisk);
  const int replacement = start();
  ASSERT_GE(replacement, 0);
  EXPECT_EQ(check(replacement, TAMSEL_APP_ID), platform::PeerCheckStatus::signatureInvalid);
}

TEST(InstalledDesktopFiles, ComponentAndEntryNameTheInstalledPrograms) {
  const fs::path component = prefix / TAMSEL_INSTALL_COMPONENT_DIR / "tamsel.xml";
  auto parsed = platform::testing::runProgram(
      {TAMSEL_PYTHON, "-c",
       "import sys, xml.etree.ElementTree as T\n"
       "c = T.parse(sys.argv[1]).getroot(); e = c.find('engines/engine')\n"
       "print(c.findtext('name'), c.findtext('exec'), e.findtext('name'), e.findtext('longname'), e.findtext('icon'))",
       component.string()});
  ASSERT_EQ(parsed.status, 0) << parsed.output;
  const fs::path installedPrefix = TAMSEL_INSTALL_PREFIX;
  const std::string icon = (installedPrefix / "share/icons/hicolor/scalable/apps" / TAMSEL_APP_ID).string() + ".svg";
  EXPECT_EQ(parsed.output, std::string(TAMSEL_INPUT_ID) + " " +
                               (installedPrefix / TAMSEL_INSTALL_PROGRAM_DIR / "TamselInput").string() + " " +
                               TAMSEL_INPUT_ID + " Tamsel " + icon + "\n");
  EXPECT_TRUE(fs::is_regular_file(stage / fs::path(icon).relative_path()));

  const fs::path entry = prefix / "share" / "applications" / (std::string(TAMSEL_APP_ID) + ".desktop");
  auto validated = platform::testing::runProgram({"sh", "-c", "desktop-file-validate \"$0\" 2>&1", entry.string()});
  EXPECT_EQ(validated.status, 0) << validated.output;
  EXPECT_EQ(validated.output, "");
  const auto text = readText(entry);
  EXPECT_NE(text.find("\nExec=" + (installedPrefix / TAMSEL_INSTALL_BINDIR / "Tamsel").string() + " open %u\n"),
            std::string::npos)
      << text;
  // Settings deep links come to the program through its scheme.
  EXPECT_NE(text.find(std::string("\nMimeType=x-scheme-handler/") + TAMSEL_APP_ID + ";\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("\nIcon=") + TAMSEL_APP_ID + "\n"), std::string::npos) << text;
  // The player is the entry's desktop action (the launcher's and the taskbar's menu).
  EXPECT_NE(text.find("\nActions=Player;\n\n[Desktop Action Player]\nName=Tamsel Player\nExec=" +
                      (installedPrefix / TAMSEL_INSTALL_BINDIR / "Tamsel").string() + " player\n"),
            std::string::npos)
      << text;
}

// Qt's accessibility on for the whole session, so that a Qt program started before Tamsel still says
// when its field is a password field: the same variable from systemd's user environment and from
// the X sessions' start script (sourced by a shell as Xsession does).
TEST(InstalledSessionEnvironment, TurnsQtsAccessibilityOnInSystemdsEnvironmentAndInXSessions) {
  const auto environment = readText(prefix / TAMSEL_INSTALL_ENVIRONMENT_FILE);
  EXPECT_NE(environment.find("\nQT_LINUX_ACCESSIBILITY_ALWAYS_ON=1\n"), std::string::npos) << environment;
  const fs::path xsession = stage / "etc" / TAMSEL_INSTALL_XSESSION_FILE;
  auto sourced = platform::testing::runProgram(
      {"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "sh", "-c",
       ". \"$0\" 2>/dev/null; sh -c 'echo \"$QT_LINUX_ACCESSIBILITY_ALWAYS_ON\"'", xsession.string()});
  ASSERT_EQ(sourced.status, 0) << sourced.output;
  EXPECT_EQ(sourced.output, "1\n");
}

}  // namespace
}  // namespace tamsel::app
