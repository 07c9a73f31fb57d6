// Our protocol client and audio sender against our server over a real Unix socket served by
// LocalSocketListener, and the listener's peer checks with programs outside this installation.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "link/client/protocol_client.h"
#include "link/server/tests/live_dictation.h"
#include "link/server/tests/server_fixture.h"
#include "platform/testing/eventually.h"
#include "platform/testing/float_file.h"
#include "platform/testing/process_counts.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::link::testing {
namespace {

namespace fs = std::filesystem;

struct ListenerHarness {
  ListenerHarness() : folder("link-local"), path((folder.path() / "run" / "tamsel-link.sock").string()) {
    listener = std::make_shared<LocalSocketListener>(
        path, platform::Installation::current(),
        [server = harness.server](std::shared_ptr<LocalSocketConnection> connection, LocalPeerIdentity identity) {
          server->serve(std::move(connection), PeerIdentity::local(std::move(identity)));
        },
        [reports = harness.reports](const std::string& line) { reports->log(line); }, clock);
  }
  ~ListenerHarness() {
    listener->stop();
    if (harness.log.find("LOCAL listening")) {
      EXPECT_TRUE(harness.log.waitFor("LOCAL accept loop ended"));
    }
  }
  platform::testing::TempFolder folder;
  std::string path;
  platform::ManualClock clock;  // the refusals' log lines
  ServerHarness harness;
  std::shared_ptr<LocalSocketListener> listener;
};

mode_t modeOf(const std::string& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(LocalDictationTest, DictatesAnEspeakClipOverTheSocket) {
  ListenerHarness local;
  ASSERT_TRUE(local.listener->start());
  const fs::path wav = local.folder.path() / "clip.wav";
  const fs::path raw = local.folder.path() / "clip.f32";
  platform::testing::runCommand("espeak-ng -v en -w " + wav.string() + " 'dictation over the local link'");
  platform::testing::runCommand("sox " + wav.string() + " -r 16000 -c 1 -e floating-point -b 32 -t raw " + raw.string());
  const std::vector<float> clip = platform::testing::readFloats(raw);
  ASSERT_GT(clip.size(), 16000u);

  auto connection = connectLocal(local.path);
  ASSERT_TRUE(connection) << connection.error().description();
  auto client = ProtocolClient::make(*connection, hello(1, 3, "Dictation test"));
  auto welcome = client->welcomeBlocking(std::chrono::seconds(20));
  ASSERT_TRUE(welcome) << welcome.error().description();
  EXPECT_EQ(welcome->level, protocol::AccessLevel::transcription);

  const LiveDictation live = dictateLive(*client, clip, 7000, std::chrono::seconds(30));
  ASSERT_TRUE(live.done);
  EXPECT_TRUE(live.errors.empty());
  const std::string& finalText = live.finalText;
  auto session = local.harness.engine->session(0);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->samplesFed, clip.size());
  EXPECT_LE(session->largestBlock, AudioSender::maximumFrameSamples);
  EXPECT_EQ(local.harness.engine->languages, std::vector<std::string>{"en"});
  ASSERT_TRUE(local.harness.log.waitFor("end outcome=finished"));
  std::cout << "final transcript: " << finalText << "\nliveDone: " << *local.harness.log.find("end outcome=finished")
            << "\n";
  EXPECT_FALSE(finalText.empty());
  EXPECT_TRUE(local.harness.log.find("pellwick=true"));
  client->close();
}

TEST(LocalDictationTest, SocketFileModesAndAStaleFile) {
  ListenerHarness local;
  fs::create_directories(fs::path(local.path).parent_path());
  std::FILE* stale = std::fopen(local.path.c_str(), "w");
  ASSERT_TRUE(stale);
  std::fclose(stale);
  fs::remove(fs::path(local.path).parent_path() / "tamsel-link.sock");
  fs::remove(fs::path(local.path).parent_path());
  // A missing folder is made 0700; a file left at the path is replaced.
  ASSERT_TRUE(local.listener->start());
  EXPECT_EQ(modeOf(fs::path(local.path).parent_path().string()), 0700u);
  EXPECT_EQ(modeOf(local.path), 0600u);
  local.listener->stop();
  EXPECT_TRUE(local.harness.log.waitFor("LOCAL accept loop ended path=" + local.path));
  EXPECT_FALSE(fs::exists(local.path));

  ListenerHarness again;
  fs::create_directories(fs::path(again.path).parent_path());
  stale = std::fopen(again.path.c_str(), "w");
  std::fclose(stale);
  ASSERT_TRUE(again.listener->start());
  EXPECT_TRUE(connectLocal(again.path));
}

// A peer that speaks a hello from python3, a program no manifest of this installation lists.
std::string helloScript(const std::string& path) {
  return std::string(TAMSEL_PYTHON) + " -c '\n"
         "import json, socket, struct, sys\n"
         "s = socket.socket(socket.AF_UNIX); s.connect(\"" + path + "\")\n"
         "body = json.dumps({\"hello\": {\"_0\": {\"kind\": \"application\", \"maximumVersion\": 3,"
         " \"minimumVersion\": 1, \"name\": \"py\"}}}).encode()\n"
         "try:\n"
         "    s.sendall(struct.pack(\">I\", len(body) + 1) + b\"\\x00\" + body); head = s.recv(5)\n"
         "except OSError: head = b\"\"\n"
         "if len(head) < 5: print(\"closed\"); sys.exit(0)\n"
         "n = struct.unpack(\">I\", head[:4])[0] - 1; data = b\"\"\n"
         "while len(data) < n: data += s.recv(n - len(data))\n"
         "print(json.loads(data)[\"refused\"][\"_0\"][\"reason\"])\n'";
}

std::string output(const std::string& command) {
  std::string text;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    ::pclose(pipe);
  }
  return text;
}

TEST(LocalDictationTest, ProgramsOutsideTheInstallationAreClosedAtAccept) {
  ListenerHarness local;
  ASSERT_TRUE(local.listener->start());
  EXPECT_EQ(output(helloScript(local.path)), "closed\n");
  EXPECT_TRUE(local.harness.log.waitFor("LOCAL tamsel-link.sock: refused 1 connection at accept: peer rejected: pid "));
  EXPECT_FALSE(local.harness.log.find("LOCAL accepted"));
}

// The flood of the finding: 200 connections from a program outside the installation, half silent
// and half sending a frame's head and then a byte a second. Each is closed at accept, with no
// reader thread; the refusals make one log line; this installation's own client is welcomed while
// the flooding program runs; descriptors and threads come back to their level.
TEST(LocalDictationTest, AFloodFromAnotherProgramIsClosedAtAcceptWhileOurClientIsServed) {
  ListenerHarness local;
  ASSERT_TRUE(local.listener->start());
  auto welcomed = [&](const char* name) {
    auto connection = connectLocal(local.path);
    ASSERT_TRUE(connection) << connection.error().description();
    auto client = ProtocolClient::make(*connection, hello(1, 3, name));
    auto welcome = client->welcomeBlocking(std::chrono::seconds(20));
    ASSERT_TRUE(welcome) << welcome.error().description();
    client->close();
  };
  welcomed("Warm-up");  // the threads a first client starts are the level
  ASSERT_TRUE(local.harness.log.waitFor("closed: "));
  const auto before = platform::testing::processCounts();
  {
    platform::testing::Flood flood("unix:" + local.path, 200, "\\x01\\x00\\x00\\x00");
    welcomed("Flood test");
    ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().closed == 200; }));
  }
  EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }))
      << platform::testing::processCounts().threads << " threads, " << before.threads << " before; "
      << platform::testing::processCounts().descriptors << " descriptors, " << before.descriptors << " before";
  EXPECT_EQ(local.harness.log.count(": refused "), 1u);
  EXPECT_TRUE(local.harness.log.find("LOCAL tamsel-link.sock: refused 1 connection at accept: peer rejected: pid "));
}

// A raw connection from this process (a listed program) that says nothing.
int silentConnection(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  return fd;
}

// Whether the listener has closed `fd` (its end read), waiting a little.
bool closedByListener(int fd) {
  pollfd poll{fd, POLLIN, 0};
  if (::poll(&poll, 1, 2'000) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Connections of a listed program that never say hello: one process holds at most its share of the
// waiting places (the rest are closed at accept, in one line); those it holds are closed at the
// hello's deadline on the listener's clock, and a client is welcomed afterwards.
TEST(LocalDictationTest, AListedProgramWaitingForItsHelloHoldsItsShareOfPlaces) {
  ListenerHarness local;
  ASSERT_TRUE(local.listener->start());
  std::vector<int> held;
  for (int k = 0; k < 20; ++k) held.push_back(silentConnection(local.path));
  const std::size_t share = LocalSocketListener::helloWaitPerProcess;
  ASSERT_TRUE(local.harness.log.waitFor("LOCAL tamsel-link.sock: refused 1 connection at accept: " + std::to_string(share) +
                                         " peers not yet trusted from one source, the most it holds from one (from pid " +
                                         std::to_string(::getpid()) + ")"));
  for (std::size_t k = share; k < held.size(); ++k) EXPECT_TRUE(closedByListener(held[k])) << k;
  local.clock.advance(LocalSocketListener::helloDeadline);
  for (std::size_t k = 0; k < share; ++k) EXPECT_TRUE(closedByListener(held[k])) << k;
  for (int fd : held) ::close(fd);
  auto connection = connectLocal(local.path);
  ASSERT_TRUE(connection) << connection.error().description();
  auto client = ProtocolClient::make(*connection, hello(1, 3, "After the wait"));
  EXPECT_TRUE(client->welcomeBlocking(std::chrono::seconds(20)));
  client->close();
  EXPECT_EQ(local.harness.log.count(": refused "), 1u);
}

// 1,000 connections of a listed program that open and close at once: their lines (accepted, reader
// ended, closed) come to a few, not thousands, and the next minute on the guard's clock has a line
// again with the count.
TEST(LocalDictationTest, AListedProgramsConnectionLoopAddsAFewLines) {
  ListenerHarness local;
  ASSERT_TRUE(local.listener->start());
  ::close(silentConnection(local.path));  // the threads a first connection starts are the level
  ASSERT_TRUE(local.harness.log.waitFor(" closed: "));
  const auto before = platform::testing::processCounts();
  for (int k = 0; k < 1'000; ++k) {
    const int fd = silentConnection(local.path);
    ::close(fd);
  }
  EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }));
  EXPECT_LE(local.harness.log.count("LOCAL accepted"), 2u);
  EXPECT_LE(local.harness.log.count(" closed: "), 2u);
  EXPECT_LE(local.harness.log.count(" reader ended"), 2u);
  local.clock.advance(std::chrono::minutes(1));
  ::close(silentConnection(local.path));
  EXPECT_TRUE(local.harness.log.waitFor("like it since the last such line)"));

  // The name a program gives in its hello is its own text: cut to its bound and escaped.
  auto connection = connectLocal(local.path);
  ASSERT_TRUE(connection) << connection.error().description();
  auto client = ProtocolClient::make(*connection, hello(1, 3, std::string(300, 'n') + "\nINFO forged"));
  ASSERT_TRUE(client->welcomeBlocking(std::chrono::seconds(20)));
  client->close();
  ASSERT_TRUE(local.harness.log.waitFor(" welcome level="));
  const std::string line = *local.harness.log.find(" welcome level=");
  EXPECT_NE(line.find(" name=" + std::string(80, 'n') + "… kind="), std::string::npos) << line;
  EXPECT_EQ(line.find("forged"), std::string::npos) << line;
}

TEST(LocalDictationTest, AnotherUserIsClosedAtAccept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as nobody";
  ListenerHarness local;
  ASSERT_TRUE(local.listener->start());
  // Let the other user reach the socket at all; the uid check is what must stop it.
  fs::permissions(local.folder.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(fs::path(local.path).parent_path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(local.path, fs::perms::all);
  EXPECT_EQ(output("setpriv --reuid=65534 --regid=65534 --clear-groups " + helloScript(local.path)), "closed\n");
  EXPECT_TRUE(local.harness.log.waitFor("LOCAL tamsel-link.sock: refused 1 connection at accept: peer rejected: uid 65534 is not this user's"));
  EXPECT_FALSE(local.harness.log.find("LOCAL accepted"));
}

}  // namespace
}  // namespace tamsel::link::testing
