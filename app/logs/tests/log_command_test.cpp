// The log command as a subprocess (the probe calls it as the program entry will) over a prepared log and
// rotated file in a private installation and data folder, and its "--since" forms in process.
#include "app/logs/tamsel_log_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/bundle_info.h"
#include "common/tamsel_log.h"
#include "platform/os/user_folders.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

extern char** environ;

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// A program started with pipes for standard output and error, in a private environment.
struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;
};

Child start(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> args(argv), env(environment);
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("XDG_") && !std::string_view(*e).starts_with("TZ=")) env.emplace_back(*e);
  std::vector<char*> a, v;
  for (auto& s : args) a.push_back(s.data());
  for (auto& s : env) v.push_back(s.data());
  a.push_back(nullptr), v.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, a[0], &actions, nullptr, a.data(), v.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]), close(err[1]);
  child.out = out[0], child.err = err[0];
  return child;
}

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(got));
  close(fd);
  return text;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string usageText(const std::string& program) {
  return "usage: " + program +
         " logs [--since 10m|2h|HH:MM] [--grep REGEX] [--tail N] [--follow] [--path]\n"
         "  --since   only lines at or after this (a duration back from now, or a local time today)\n"
         "  --grep    only lines matching this regular expression\n"
         "  --tail    only the last N matching lines\n"
         "  --follow  keep printing new lines (Ctrl-C to stop)\n"
         "  --path    print the log file's path and exit";
}

// "2026-03-05T09:07:02.004512+00:00  INFO APP: <message>" at `at` in UTC (the probe runs with TZ=UTC).
std::string line(Clock::time_point at, const std::string& message) {
  const time_t t = Clock::to_time_t(at);
  tm utc{};
  gmtime_r(&t, &utc);
  return common::logLine(common::formatTimestamp({utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                                  utc.tm_min, utc.tm_sec, 4512000, 0}),
                         "APP", message);
}

class LogCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path install = folder_.path() / "bin";
    fs::create_directories(install);
    program_ = install / "Tamsel";
    fs::copy_file(platform::testing::buildPath(TAMSEL_LOG_COMMAND_PROBE), program_);
    std::ofstream(install / common::bundleInfoFileName)
        << R"({"TamselFlavor":"release","TamselIDPrefix":"org.tamsel","TamselAppGroup":"group.test",)"
        << R"("CFBundleShortVersionString":"1.0","CFBundleVersion":"1","TamselGitSHA":"abc"})";
    log_ = folder_.path() / "data/tamsel/group.test/tamsel.log";
    ASSERT_TRUE(platform::ensurePrivateFolder(log_.parent_path()).has_value());
    rotated_ = log_.string() + ".1";
  }

  std::vector<std::string> environment() const {
    return {"XDG_DATA_HOME=" + (folder_.path() / "data").string(), "TZ=UTC"};
  }
  Outcome run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), program_.string());
    const Child child = start(arguments, environment());
    Outcome result;
    result.out = drain(child.out);
    result.err = drain(child.err);
    waitpid(child.pid, &result.status, 0);
    return result;
  }
  void write(const fs::path& path, const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

  platform::testing::TempFolder folder_{"log-command"};
  fs::path program_, log_, rotated_;
};

TEST_F(LogCommandTest, OptionsAndErrors) {
  const auto now = Clock::now();
  write(rotated_, line(now, "R1 SESSION old") + "\n" + line(now, "R2"));
  write(log_, line(now, "L1 SESSION a") + line(now, "L2") + "\n\n" + line(now, "L3 SESSION b") + "bad \xff byte\n");
  const std::string all = line(now, "R1 SESSION old") + line(now, "R2") + line(now, "L1 SESSION a") + line(now, "L2") +
                          line(now, "L3 SESSION b") + "bad \xEF\xBF\xBD byte\n";
  const std::string usage = usageText("Tamsel");
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string out;    // for status 0
    std::string error;  // the report's first line, for status 2
  } cases[] = {
      {{"logs"}, 0, all, ""},
      {{"logs", "--path"}, 0, log_.string() + "\n", ""},
      {{"logs", "--path", "--bogus"}, 0, log_.string() + "\n", ""},
      {{"logs", "--help", "--bogus"}, 0, usage + "\n", ""},
      {{"logs", "-h"}, 0, usage + "\n", ""},
      {{"logs", "--grep", "SESSION"}, 0, line(now, "R1 SESSION old") + line(now, "L1 SESSION a") + line(now, "L3 SESSION b"), ""},
      {{"logs", "--grep", "session"}, 0, "", ""},  // case-sensitive
      {{"logs", "--grep", "R1", "--grep", "L\\d SESSION"}, 0, line(now, "L1 SESSION a") + line(now, "L3 SESSION b"), ""},
      {{"logs", "--grep", "--tail"}, 0, "", ""},  // the value is the next argument, whatever it is
      {{"logs", "--tail", "2"}, 0, line(now, "L3 SESSION b") + "bad \xEF\xBF\xBD byte\n", ""},
      {{"logs", "--tail", "+9"}, 0, all, ""},
      {{"logs", "--bogus", "--help"}, 2, "", "logs: unknown option --bogus"},
      {{"logs", "today"}, 2, "", "logs: unknown option today"},
      {{"logs", "--tail", "0"}, 2, "", "logs: --tail: 0?"},
      {{"logs", "--tail", "x"}, 2, "", "logs: --tail: x?"},
      {{"logs", "--tail", "-3"}, 2, "", "logs: --tail: -3?"},
      {{"logs", "--tail"}, 2, "", "logs: --tail needs a value"},
      {{"logs", "--since"}, 2, "", "logs: --since needs a value"},
      {{"logs", "--since", "5"}, 2, "", "logs: --since: 5?"},
      {{"logs", "--grep", "("}, 2, "", "logs: --grep: bad regex"},
      {{"logs", "--tail", "0", "--path"}, 2, "", "logs: --tail: 0?"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.arguments) label += a + " ";
    const Outcome r = run(c.arguments);
    ASSERT_TRUE(WIFEXITED(r.status)) << label;
    EXPECT_EQ(WEXITSTATUS(r.status), c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    if (c.status == 2) {
      EXPECT_EQ(r.err, c.error + "\n" + usage + "\n") << label;
    }
  }
  // Not a logs command: the entry goes on to its other modes (this program has none).
  for (const auto& arguments : {std::vector<std::string>{}, {"Logs"}, {"--path"}}) {
    const Outcome r = run(arguments);
    EXPECT_EQ(WEXITSTATUS(r.status), 3);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(LogCommandTest, TailCountsTheLinesThatPassBothFilters) {
  const auto now = Clock::now();
  std::string old, recent;
  for (int i = 0; i < 4; ++i) old += line(now - std::chrono::hours(2), "old SESSION " + std::to_string(i));
  for (int i = 0; i < 5; ++i) recent += line(now - std::chrono::seconds(30), "recent SESSION " + std::to_string(i)) +
                                        line(now - std::chrono::seconds(20), "recent other " + std::to_string(i));
  write(rotated_, old);
  write(log_, recent + "  a continuation line without a time\n");
  EXPECT_EQ(run({"logs", "--since", "10m", "--grep", "SESSION", "--tail", "3"}).out,
            line(now - std::chrono::seconds(30), "recent SESSION 2") + line(now - std::chrono::seconds(30), "recent SESSION 3") +
                line(now - std::chrono::seconds(30), "recent SESSION 4"));
  // Lines without a time are kept whatever since says; the old ones are not.
  EXPECT_EQ(run({"logs", "--since", "0.25h", "--tail", "2"}).out,
            line(now - std::chrono::seconds(20), "recent other 4") + "  a continuation line without a time\n");
  EXPECT_EQ(run({"logs", "--since", "3h", "--tail", "1", "--grep", "old"}).out,
            line(now - std::chrono::hours(2), "old SESSION 3"));
  // A later --since replaces the earlier one.
  EXPECT_EQ(run({"logs", "--since", "1m", "--since", "3h", "--grep", "old", "--tail", "9"}).out, old);
}

// Reads what a following program prints until `done` holds of it or 20 s pass.
bool readUntil(int fd, std::string& text, const std::function<bool(const std::string&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return done(text);
    text.append(buffer, size_t(got));
  }
  return true;
}

// Bytes the process has read so far (/proc/PID/io "rchar").
int64_t bytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    int64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return -1;
}

TEST_F(LogCommandTest, FollowPrintsWholeNewLinesAcrossARotationUntilInterrupted) {
  write(rotated_, "KEEP rotated\n");
  write(log_, "KEEP listed\nskip listed\n");
  const std::vector<std::string> arguments{program_.string(), "logs", "--grep", "KEEP", "--follow"};
  const Child child = start(arguments, environment());
  ASSERT_GT(child.pid, 0);
  std::string out;
  ASSERT_TRUE(readUntil(child.out, out, [](const std::string& t) { return t == "KEEP rotated\nKEEP listed\n"; })) << out;

  const auto append = [&](const std::string& text) {
    // Another process appends, as the programs do (the text is a printf format: backslash-n, a line feed).
    platform::testing::runCommand("printf '" + text + "' >> '" + log_.string() + "'");
  };
  append("KEEP one\\nskip two\\n");
  ASSERT_TRUE(readUntil(child.out, out, [](const std::string& t) { return t.ends_with("KEEP one\n"); })) << out;

  // Half a line: the follower reads it (its read count passes the bytes appended, nothing else being
  // unread) but prints nothing until its line feed arrives.
  const auto appendAndWaitForRead = [&](const std::string& text, int64_t bytes) {
    const int64_t before = bytesRead(child.pid);
    append(text);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bytesRead(child.pid) < before + bytes && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return bytesRead(child.pid) >= before + bytes;
  };
  ASSERT_TRUE(appendAndWaitForRead("KEEP half", 9));
  append(" and the rest\\n");
  ASSERT_TRUE(readUntil(child.out, out, [](const std::string& t) { return t.ends_with("KEEP half and the rest\n"); }))
      << out;
  EXPECT_EQ(out, "KEEP rotated\nKEEP listed\nKEEP one\nKEEP half and the rest\n");
  ASSERT_TRUE(appendAndWaitForRead("skip this\\nKEEP split", 20));

  // Rotation, as the writer does it: the line is finished, the file moved aside and a fresh, shorter one
  // begun at once. The follower finishes the line it had half read, then reads the fresh file.
  platform::testing::runCommand("printf ' line\\n' >> '" + log_.string() + "' && mv '" + log_.string() + "' '" +
                                rotated_.string() + "' && printf 'KEEP fresh\\n' > '" + log_.string() + "'");
  ASSERT_TRUE(readUntil(child.out, out, [](const std::string& t) { return t.ends_with("KEEP fresh\n"); })) << out;
  EXPECT_EQ(out, "KEEP rotated\nKEEP listed\nKEEP one\nKEEP half and the rest\nKEEP split line\nKEEP fresh\n");

  ASSERT_EQ(kill(child.pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  close(child.out), close(child.err);
}

// The C library's zone for one case, restored afterwards.
class Zone {
 public:
  explicit Zone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~Zone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

Clock::time_point utc(int year, int month, int day, int hour, int minute, int second = 0) {
  tm fields{};
  fields.tm_year = year - 1900, fields.tm_mon = month - 1, fields.tm_mday = day;
  fields.tm_hour = hour, fields.tm_min = minute, fields.tm_sec = second;
  return Clock::from_time_t(timegm(&fields));
}

TEST(LogCommandSinceTest, AcceptedAndRefusedForms) {
  using namespace std::chrono_literals;
  const Zone zone("Europe/Berlin");
  const auto now = utc(2026, 6, 10, 12, 0, 0) + 250ms;  // 14:00:00.25 CEST
  const struct {
    const char* text;
    std::optional<Clock::time_point> moment;
  } cases[] = {
      {"90s", now - 90s},
      {"10m", now - 10min},
      {"1.5h", now - 90min},
      {"0.25h", now - 15min},
      {"+2e1s", now - 20s},
      {"-10m", now + 10min},
      {"9:30", utc(2026, 6, 10, 7, 30)},
      {"09:30", utc(2026, 6, 10, 7, 30)},
      {"23:59", utc(2026, 6, 10, 21, 59)},
      {"10:x:30", utc(2026, 6, 10, 8, 30)},
      {":10::30:", utc(2026, 6, 10, 8, 30)},
      {"10", std::nullopt},
      {"2d", std::nullopt},
      {"9:30:15", std::nullopt},
      {"yesterday", std::nullopt},
      {"s", std::nullopt},
      {"1 m", std::nullopt},
      {"infm", std::nullopt},
      {"24:00", std::nullopt},
      {"9:60", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TamselLogCommand::parseSince(c.text, now), c.moment) << c.text;

  // A time the day skips moves to the end of the gap; one it repeats takes the first.
  EXPECT_EQ(TamselLogCommand::parseSince("2:30", utc(2026, 3, 29, 10, 0)), utc(2026, 3, 29, 1, 0));
  EXPECT_EQ(TamselLogCommand::parseSince("2:30", utc(2026, 10, 25, 10, 0)), utc(2026, 10, 25, 0, 30));

  EXPECT_EQ(TamselLogCommand::lineMoment("2026-06-10T14:00:05.123456+02:00  INFO APP: x"), utc(2026, 6, 10, 12, 0, 5));
  for (const char* text : {"2026-06-10 14:00:05", "2026-13-10T14:00:05", "2026-02-29T14:00:05", "2026-06-10T14:00",
                           "  continuation", "2026-06-1aT14:00:05"})
    EXPECT_EQ(TamselLogCommand::lineMoment(text), std::nullopt) << text;
}

}  // namespace
}  // namespace tamsel::app
