// The termination signals' watcher: every signal sent to the process reaches it with its sender,
// whichever thread the kernel gave it to (each case in a child process, so that the mask stays there).
#include "platform/os/termination_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace tamsel::platform {
namespace {

using namespace std::chrono_literals;

TEST(TerminationSignals, Names) {
  EXPECT_EQ(terminationSignalName(SIGHUP), "SIGHUP");
  EXPECT_EQ(terminationSignalName(SIGINT), "SIGINT");
  EXPECT_EQ(terminationSignalName(SIGTERM), "SIGTERM");
  EXPECT_EQ(terminationSignalName(10), "signal 10");
}

// A library's thread started before main leaves the signals unblocked; one sent to it still reaches
// the watcher instead of ending the process (in a child process, so that the mask stays there).
TEST(TerminationSignals, SignalToAThreadThatDoesNotBlockThemIsStillWatched) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's handler keeps a signal on the thread it landed on until that thread next calls
  // into the runtime: the stray thread, asleep in its wait, never hands it to the watcher.
  GTEST_SKIP() << "ThreadSanitizer owns the signals' delivery";
#endif
  EXPECT_EXIT(
      {
        std::promise<void> unblocked;
        std::promise<void> release;
        std::thread stray([&] {
          auto set = sigset_t{};
          sigemptyset(&set);
          sigaddset(&set, SIGTERM);
          pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
          unblocked.set_value();
          release.get_future().wait();
        });
        unblocked.get_future().wait();
        blockTerminationSignals();
        std::promise<TerminationSignal> seen;
        watchTerminationSignals([](std::function<void()> work) { work(); },
                                [&seen](TerminationSignal signal) { seen.set_value(signal); });
        pthread_kill(stray.native_handle(), SIGTERM);
        auto got = seen.get_future();
        bool watched = false;
        if (got.wait_for(10s) == std::future_status::ready) {
          const auto signal = got.get();
          // The handler's path carries the sender too.
          watched = signal.number == SIGTERM && signal.sender == ::getpid();
        }
        release.set_value();
        stray.join();
        std::_Exit(watched ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A signal sent to the process wakes the watcher's signalfd and the unblocked thread alike; when that
// thread takes it first the signalfd has nothing left to read, and the signal must still arrive through
// the stray pipe. Which of the two wins is up to the scheduler, so many signals are sent.
TEST(TerminationSignals, SignalsToTheProcessAreAllWatchedWhicheverThreadTakesThem) {
  EXPECT_EXIT(
      {
        std::promise<void> unblocked;
        std::atomic<bool> done{false};
        std::thread stray([&] {
          auto set = sigset_t{};
          sigemptyset(&set);
          sigaddset(&set, SIGTERM);
          pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
          unblocked.set_value();
          while (!done) std::this_thread::yield();
        });
        unblocked.get_future().wait();
        blockTerminationSignals();
        std::mutex lock;
        std::condition_variable changed;
        int seen = 0;
        watchTerminationSignals([](std::function<void()> work) { work(); }, [&](TerminationSignal signal) {
          std::lock_guard held(lock);
          if (signal.number == SIGTERM && signal.sender == ::getpid()) ++seen;
          changed.notify_all();
        });
        bool watched = true;
        for (int round = 1; round <= 300 && watched; ++round) {
          ::kill(::getpid(), SIGTERM);
          std::unique_lock held(lock);
          watched = changed.wait_for(held, 10s, [&] { return seen == round; });
        }
        done = true;
        stray.join();
        std::_Exit(watched ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tamsel::platform
