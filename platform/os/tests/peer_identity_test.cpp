#include "platform/os/peer_identity.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/os/tests/socket_test_support.h"
#include "platform/os/unix_socket.h"

namespace tamsel::platform {
namespace {

namespace fs = std::filesystem;
using platform::testing::finishProgram;
using platform::testing::RunningProgram;
using platform::testing::runProgram;
using platform::testing::startProgram;

constexpr const char* identifier = "org.tamsel.inputmethod.Tamsel";

// An installation in a temporary folder: the peer program copied in as "TamselInput" with a
// manifest whose digest sha256sum computed, and a listener whose accepted peers the test checks.
class PeerIdentity : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    install_ = folder_ / "install";
    fs::create_directories(install_);
    chmod(install_.c_str(), 0755);
    program_ = install_ / "TamselInput";
    fs::copy_file(platform::testing::buildPath(TAMSEL_SOCKET_PEER), program_);
    writeManifest(identifier, "TamselInput", digestOf(program_), TAMSEL_TEAM_ID);
    socket_ = (folder_ / "tamsel.sock").string();
    auto listener = tamselSocketListener(socket_, 4, [this](int fd) { accepted_.push(fd); });
    ASSERT_TRUE(listener);
    listener_ = *listener;
  }
  void TearDown() override {
    listener_->close();
    while (!listener_->endedWith()) std::this_thread::yield();  // no accept calls back any more
  }

  static std::string digestOf(const fs::path& file) {
    auto sum = runProgram({"/usr/bin/sha256sum", file.string()});
    return sum.output.substr(0, 64);
  }
  void writeManifest(const std::string& id, const std::string& program, const std::string& digest,
                     const std::string& team) {
    std::ofstream(install_ / (id + ".manifest.json"))
        << R"({"program":")" << program << R"(","sha256":")" << digest << R"(","team":")" << team << "\"}";
  }

  // Starts `program` with `arguments` before the socket path and checks the connection it makes.
  PeerValidation check(const fs::path& program, std::vector<std::string> arguments = {"connect"}) {
    arguments.insert(arguments.begin(), program.string());
    arguments.push_back(socket_);
    RunningProgram peer = startProgram(arguments);
    auto fd = accepted_.next();
    if (!fd) return {};
    PeerValidation result = validatePeer(*fd, identifier, Installation{install_, TAMSEL_TEAM_ID});
    ::close(*fd);
    finishProgram(peer);
    return result;
  }

  fs::path install_;
  fs::path program_;
  std::string socket_;
  testing::AcceptedQueue accepted_;
  std::shared_ptr<TamselSocketListener> listener_;
};

TEST_F(PeerIdentity, TheExpectedProgramOfTheInstallationPasses) {
  auto result = check(program_);
  EXPECT_EQ(result.status, PeerCheckStatus::valid) << result.detail;
  result = check(program_);  // again, from the digest cache
  EXPECT_EQ(result.status, PeerCheckStatus::valid) << result.detail;
}

TEST_F(PeerIdentity, ACopyElsewhereIsRefused) {
  fs::create_directories(folder_ / "elsewhere");
  fs::copy_file(program_, folder_ / "elsewhere/TamselInput");
  auto result = check(folder_ / "elsewhere/TamselInput");
  EXPECT_EQ(result.status, PeerCheckStatus::requirementFailed);
  EXPECT_NE(result.detail.find("not " + fs::canonical(program_).string()), std::string::npos) << result.detail;
}

TEST_F(PeerIdentity, AProgramWithAnotherDigestIsRefused) {
  std::ofstream(program_, std::ios::app | std::ios::binary) << "tampered";
  EXPECT_EQ(check(program_).status, PeerCheckStatus::signatureInvalid);
}

TEST_F(PeerIdentity, AnotherIdentifierOrTeamIsRefused) {
  RunningProgram peer = startProgram({program_.string(), "connect", socket_});
  auto fd = accepted_.next();
  ASSERT_TRUE(fd);
  EXPECT_EQ(validatePeer(*fd, "org.tamsel", Installation{install_, TAMSEL_TEAM_ID}).status,
            PeerCheckStatus::requirementFailed);  // no manifest for that identifier
  EXPECT_EQ(validatePeer(*fd, "../install/x", Installation{install_, TAMSEL_TEAM_ID}).status,
            PeerCheckStatus::requirementFailed);
  EXPECT_EQ(validatePeer(*fd, identifier, Installation{install_, "AAAAAAAAAA"}).status,
            PeerCheckStatus::requirementFailed);
  chmod(install_.c_str(), 0775);  // a folder that others may change vouches for nothing
  EXPECT_EQ(validatePeer(*fd, identifier, Installation{install_, TAMSEL_TEAM_ID}).status,
            PeerCheckStatus::requirementFailed);
  chmod(install_.c_str(), 0755);
  EXPECT_EQ(validatePeer(*fd, identifier, Installation{install_, TAMSEL_TEAM_ID}).status, PeerCheckStatus::valid);
  ::close(*fd);
  finishProgram(peer);
}

// The team-only rule: any program that a manifest of the installation lists, and nothing else.
TEST_F(PeerIdentity, TheTeamRuleTakesAnyListedProgramOfTheTeam) {
  const fs::path keyboard = install_ / "TamselKeyboard";
  fs::copy_file(program_, keyboard);
  writeManifest("org.tamsel.keyboard.Tamsel", "TamselKeyboard", digestOf(keyboard), TAMSEL_TEAM_ID);
  const fs::path unlisted = install_ / "Unlisted";
  fs::copy_file(program_, unlisted);
  fs::create_directories(folder_ / "elsewhere");
  fs::copy_file(program_, folder_ / "elsewhere/TamselKeyboard");

  struct Case {
    fs::path program;
    PeerCheckStatus status;
    const char* detail;
  };
  for (const Case& c : {Case{program_, PeerCheckStatus::valid, identifier},
                        Case{keyboard, PeerCheckStatus::valid, "org.tamsel.keyboard.Tamsel"},
                        Case{unlisted, PeerCheckStatus::requirementFailed, "lists Unlisted"},
                        Case{folder_ / "elsewhere/TamselKeyboard", PeerCheckStatus::requirementFailed, "not "}}) {
    RunningProgram peer = startProgram({c.program.string(), "connect", socket_});
    auto fd = accepted_.next();
    ASSERT_TRUE(fd);
    auto result = validateTeamPeer(*fd, Installation{install_, TAMSEL_TEAM_ID});
    EXPECT_EQ(result.status, c.status) << c.program << ": " << result.detail;
    EXPECT_NE(result.detail.find(c.detail), std::string::npos) << result.detail;
    // A listed program of another team, or a digest that is not the program's, vouches for nothing.
    if (c.status == PeerCheckStatus::valid) {
      EXPECT_EQ(validateTeamPeer(*fd, Installation{install_, "AAAAAAAAAA"}).status, PeerCheckStatus::requirementFailed);
    }
    ::close(*fd);
    finishProgram(peer);
  }
  writeManifest("org.tamsel.keyboard.Tamsel", "TamselKeyboard", std::string(64, '0'), TAMSEL_TEAM_ID);
  RunningProgram peer = startProgram({keyboard.string(), "connect", socket_});
  auto fd = accepted_.next();
  ASSERT_TRUE(fd);
  EXPECT_EQ(validateTeamPeer(*fd, Installation{install_, TAMSEL_TEAM_ID}).status, PeerCheckStatus::signatureInvalid);
  ::close(*fd);
  finishProgram(peer);
}

// The expected program, but running as another user: only the uid check can refuse it.
TEST_F(PeerIdentity, APeerOfAnotherUidIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another uid";
  chmod(folder_.c_str(), 0711);
  chmod(socket_.c_str(), 0666);
  auto result = check(program_, {"connect-as", "65534"});
  EXPECT_EQ(result.status, PeerCheckStatus::requirementFailed);
  EXPECT_NE(result.detail.find("uid 65534"), std::string::npos) << result.detail;
}

TEST_F(PeerIdentity, AProgramReplacedWhileItRunsIsCodeChangedOnDisk) {
  RunningProgram peer = startProgram({program_.string(), "connect", socket_});
  auto fd = accepted_.next();
  ASSERT_TRUE(fd);
  ASSERT_EQ(validatePeer(*fd, identifier, Installation{install_, TAMSEL_TEAM_ID}).status, PeerCheckStatus::valid);
  // An update puts a new file in its place; the manifest would match the new one.
  fs::copy_file(program_, install_ / "TamselInput.new");
  fs::rename(install_ / "TamselInput.new", program_);
  auto result = validatePeer(*fd, identifier, Installation{install_, TAMSEL_TEAM_ID});
  EXPECT_EQ(result.status, PeerCheckStatus::codeChangedOnDisk) << result.detail;
  ::close(*fd);
  finishProgram(peer);
}

// A process named by the pidfd taken from its connection: checked again later, after the socket
// has gone; a process that has ended since is no longer the program, even if its number is reused.
TEST_F(PeerIdentity, AProcessIsCheckedThroughItsPidfd) {
  RunningProgram peer = startProgram({program_.string(), "connect", socket_});
  auto fd = accepted_.next();
  ASSERT_TRUE(fd);
  auto pidfd = tamselPeerPidfd(*fd);
  ASSERT_TRUE(pidfd);
  const Installation installation{install_, TAMSEL_TEAM_ID};
  auto result = validateProcess(*pidfd, identifier, installation);
  EXPECT_EQ(result.status, PeerCheckStatus::valid) << result.detail;
  EXPECT_EQ(validateProcess(*pidfd, "org.tamsel", installation).status, PeerCheckStatus::requirementFailed);
  ::close(*fd);  // the peer ends when its connection does
  finishProgram(peer);
  EXPECT_EQ(validateProcess(*pidfd, identifier, installation).status, PeerCheckStatus::noSuchCode);
  ::close(*pidfd);
}

TEST_F(PeerIdentity, WhatIsNotAConnectedSocketGivesParam) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_EQ(tamselPeerValidation(pipeEnds[0], identifier), -50);
  EXPECT_FALSE(tamselValidatePeer(pipeEnds[0], identifier));
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

// The client's side: the test connects to a serving peer and checks it.
TEST_F(PeerIdentity, AClientChecksTheListenerItReached) {
  const std::string served = (folder_ / "served.sock").string();
  RunningProgram server = startProgram({program_.string(), "serve", served});
  ASSERT_EQ(platform::testing::readLine(server), "ready");
  auto fd = tamselSocketConnection(served);
  ASSERT_TRUE(fd);
  EXPECT_EQ(validatePeer(*fd, identifier, Installation{install_, TAMSEL_TEAM_ID}).status, PeerCheckStatus::valid);
  ::close(*fd);
  finishProgram(server);
}

// The build writes a manifest for the programs it builds: a build folder checks itself as an
// installed one does.
TEST_F(PeerIdentity, TheBuildsOwnManifestVouchesForItsProgram) {
  const fs::path built(platform::testing::buildPath(TAMSEL_SOCKET_PEER));
  RunningProgram peer = startProgram({built.string(), "connect", socket_});
  auto fd = accepted_.next();
  ASSERT_TRUE(fd);
  auto result = validatePeer(*fd, TAMSEL_SOCKET_PEER_ID, Installation{built.parent_path(), TAMSEL_TEAM_ID});
  EXPECT_EQ(result.status, PeerCheckStatus::valid) << result.detail;
  ::close(*fd);
  finishProgram(peer);
}

}  // namespace
}  // namespace tamsel::platform
