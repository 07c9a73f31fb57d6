#pragma once
// flowEnvironment: what the enrollment flow runs on in tests: the test's microphone, output, service,
// clock and main queue; the log goes to `log` (nowhere by default).
#include <functional>
#include <memory>
#include <string>

#include "app/vocabulary/enrollment/continuous_enroll_flow.h"

namespace tamsel::app::enrollment::testing {

inline ContinuousEnrollFlow::Environment flowEnvironment(
    std::shared_ptr<EnrollmentAudio> audio, platform::AudioOutput& output, engine::adapter::STTEngine& service,
    platform::Clock& clock, platform::async::Executor main,
    std::function<void(const std::string&)> log = [](const std::string&) {}) {
  return {.recorder = std::move(audio),
          .output = output,
          .service = service,
          .clock = clock,
          .main = std::move(main),
          .log = std::move(log),
          .hotwordStore = "/nonexistent/hotwords"};
}

}  // namespace tamsel::app::enrollment::testing
