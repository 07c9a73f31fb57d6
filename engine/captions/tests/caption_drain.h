#pragma once
// Test support for the caption engines: reading their segment streams to the end on a main actor.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/captions/caption_engine.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"

namespace tamsel::engine::testing {

using platform::async::AsyncStream;

// The captioners' input: samples a second.
inline constexpr int64_t kRate = 16000;

struct Drained {
  std::vector<CaptionedSegment> segments;
  std::optional<std::string> error;
};

// Reads streams on a main actor of its own until each ends (or has given `most` segments, after which
// the reader drops it).
inline std::vector<Drained> drain(std::vector<AsyncStream<CaptionedSegment>> streams, size_t most = SIZE_MAX,
                                  const std::function<void()>& whileWaiting = {}) {
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  std::vector<Drained> out(streams.size());
  std::vector<platform::async::Task<void>> tasks;
  for (size_t i = 0; i < streams.size(); ++i) {
    auto held = std::make_shared<std::optional<AsyncStream<CaptionedSegment>>>(std::move(streams[i]));
    Drained* into = &out[i];
    tasks.push_back(platform::async::spawn(main.executor(), [held, into, most]() -> platform::async::Async<void> {
      try {
        while (into->segments.size() < most) {
          auto segment = co_await (*held)->next();
          if (!segment) break;
          into->segments.push_back(std::move(*segment));
        }
      } catch (const CaptionError& error) {
        into->error = error.message;
      }
      held->reset();  // the reader is gone: the run hears of it
    }));
  }
  if (whileWaiting) whileWaiting();
  const bool done = main.runUntil(
      [&] { return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.isFinished(); }); },
      std::chrono::minutes(3));
  EXPECT_TRUE(done);
  return out;
}

}  // namespace tamsel::engine::testing
