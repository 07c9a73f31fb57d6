#pragma once
// Measures from a thread of its own how long the main thread takes to answer a ping, and logs a
// stall of 500 ms or more once, with the label of the main-thread work that was running, and again
// when it ends. Main-thread work labels itself through during() and mark().
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/os/clock.h"

namespace tamsel::input_method {

class MainStallWatchdog {
 public:
  static constexpr std::int64_t stallThresholdNs = 500'000'000;
  static constexpr std::chrono::milliseconds tickPeriod{250};

  // `main` queues work on the main thread; `clock` is the uptime the stall is measured on.
  MainStallWatchdog(std::function<void(std::function<void()>)> main, platform::Clock& clock,
                    std::function<void(const std::string&)> log);
  ~MainStallWatchdog();
  MainStallWatchdog(const MainStallWatchdog&) = delete;
  MainStallWatchdog& operator=(const MainStallWatchdog&) = delete;

  // Starts the thread "tamsel-ime-stall-watchdog", which ticks every 0.25 s on `clock`.
  void start();
  template <class Body>
  decltype(auto) during(const std::string& label, Body&& body) {
    auto previous = exchangeLabel(label);
    struct Restore {
      MainStallWatchdog& self;
      std::string previous;
      ~Restore() { self.exchangeLabel(previous); }
    } restore{*this, std::move(previous)};
    return body();
  }
  void mark(const std::string& label) { exchangeLabel(label); }
  // One tick of the watchdog thread; tests call it on a driven clock.
  void tick();

 private:
  std::string exchangeLabel(std::string label);
  void pong();

  const std::function<void(std::function<void()>)> main_;
  platform::Clock& clock_;
  const std::function<void(const std::string&)> log_;
  std::mutex lock_;
  std::string current_ = "idle";
  std::optional<std::int64_t> pingSentAt_;
  bool stallLogged_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tamsel::input_method
