// The fatal-signal handlers: a child that crashes on purpose, each way a program dies, leaves its
// line and backtrace in the log file and on standard error, and dies of the same signal.
#include "platform/os/fatal_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

TEST(FatalSignals, LineNamesTheSignalAndThreadAtAnUTCTime) {
  // 1772701622 is 2026-03-05T09:07:02Z (date -u -d @1772701622).
  EXPECT_EQ(fatalSignalLine("APP", "SIGSEGV", "tamsel-capture", 41, 43, 1772701622, 4512),
            "2026-03-05T09:07:02.004512+00:00  INFO APP: FATAL: SIGSEGV on thread \"tamsel-capture\" (pid 41, tid 43); "
            "backtrace follows");
  EXPECT_EQ(fatalSignalLine("IME", "SIGBUS", "x", 1, 1, 951782400, 0).substr(0, 32), "2000-02-29T00:00:00.000000+00:00");
  EXPECT_EQ(fatalSignalName(SIGFPE), "SIGFPE");
  EXPECT_EQ(fatalSignalName(SIGUSR1), "signal " + std::to_string(SIGUSR1));
}

volatile bool gBottomless = true;

int overflow(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return gBottomless ? overflow(depth + 1) + frame[0] : 0;
}

void crashBySegv() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

void crashByBus(const std::filesystem::path& folder) {
  // A page mapped past the end of an empty file: reading it is a bus error.
  const int fd = ::open((folder / "empty").c_str(), O_RDWR | O_CREAT, 0600);
  auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  (void)page[0];
}

void crashByFpe() {
  // Not 1 / x, which GCC computes without dividing.
  volatile int zero = 0;
  volatile int dividend = 7;
  volatile int quotient = dividend / zero;
  (void)quotient;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
void throwThroughNoexcept() noexcept { throw std::runtime_error("nobody caught this"); }
#pragma GCC diagnostic pop

struct Crash {
  const char* name;
  int signal;
  const char* what;  // as the line names it
  bool onMainThread;
  std::function<void(const std::filesystem::path&)> crash;
};

// `text` as an extended regular expression that matches only itself (gtest's death tests match
// standard error with one).
std::string literally(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

class FatalSignalDeath : public ::testing::TestWithParam<Crash> {};

TEST_P(FatalSignalDeath, ChildLeavesItsLineAndBacktraceThenDiesOfTheSameSignal) {
  const Crash& crash = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer lane's build: AddressSanitizer takes SIGSEGV for a report of its own, and
  // UndefinedBehaviorSanitizer stops a division by zero before it traps, so neither reaches us.
  if (crash.signal == SIGSEGV || crash.signal == SIGFPE) GTEST_SKIP() << "the sanitizers own " << crash.what;
#endif
#if defined(__SANITIZE_THREAD__)
  // The thread lane's build: ThreadSanitizer's handler takes every signal first and ends the process
  // with an exit status of its own instead of the signal.
  GTEST_SKIP() << "ThreadSanitizer owns the fatal signals";
#endif
  testing::TempFolder folder("fatal-signals");
  const auto log = folder.path() / "tamsel.log";
  const std::string thread = crash.onMainThread ? "main-crasher" : "crasher";
  const std::string expected = std::string("INFO TEST: FATAL: ") + crash.what + " on thread \"" + thread + "\"";
  // Forked (gtest's "fast" style), so that the child writes to this test's folder.
  EXPECT_EXIT(
      {
        installFatalSignalHandlers("TEST", log);
        if (crash.onMainThread) {
          ::prctl(PR_SET_NAME, "main-crasher", 0, 0, 0);
          crash.crash(folder.path());
        } else {
          std::thread([&] {
            ::prctl(PR_SET_NAME, "crasher", 0, 0, 0);
            crash.crash(folder.path());
          }).join();
        }
        std::_Exit(0);
      },
      ::testing::KilledBySignal(crash.signal), literally(expected));

  std::ifstream file(log);
  std::stringstream text;
  text << file.rdbuf();
  const std::string written = text.str();
  const auto at = written.find(expected);
  ASSERT_NE(at, std::string::npos) << written;
  EXPECT_EQ(written.find(" INFO TEST: FATAL: ", at + 1), std::string::npos) << "one report: " << written;
  // backtrace_symbols_fd's frames follow, one a line ("program(+0x…)[0x…]").
  EXPECT_NE(written.find("[0x", at), std::string::npos) << written;
}

INSTANTIATE_TEST_SUITE_P(
    EachWayToDie, FatalSignalDeath,
    ::testing::Values(Crash{"segv", SIGSEGV, "SIGSEGV", false, [](const auto&) { crashBySegv(); }},
                      Crash{"bus", SIGBUS, "SIGBUS", false, [](const auto& folder) { crashByBus(folder); }},
                      Crash{"ill", SIGILL, "SIGILL", false, [](const auto&) { __builtin_trap(); }},
                      Crash{"fpe", SIGFPE, "SIGFPE", false, [](const auto&) { crashByFpe(); }},
                      Crash{"abort", SIGABRT, "SIGABRT", false, [](const auto&) { std::abort(); }},
                      Crash{"terminate", SIGABRT, "std::terminate (uncaught std::runtime_error: nobody caught this)",
                            false, [](const auto&) { throwThroughNoexcept(); }},
                      // The main thread's overflow is reported from its alternate stack.
                      Crash{"overflow", SIGSEGV, "SIGSEGV", true, [](const auto&) { overflow(0); }}),
    [](const ::testing::TestParamInfo<Crash>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamsel::platform
