#pragma once
// Test support for the caption host and its servers: a scripted live session, a scripted translation
// lane and a scripted segment captioner, each recording what the host asked of it, and a bounded wait
// for what other threads do.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tab-captions/tab_models.h"
#include "platform/testing/eventually.h"

namespace tamsel::tab_captions::testing {

using engine::ASRLanguage;
using engine::CaptionLanguage;

// Sessions answer with a transcript the script makes from the session number and its audio so far.
struct LiveScript {
  std::mutex mutex;
  std::vector<std::optional<ASRLanguage>> opened;
  std::vector<std::int64_t> appended;  // samples per append
  int closed = 0;
  int finished = 0;
  std::function<engine::TranscriptSnapshot(int session, std::int64_t samples)> reply = [](int session, std::int64_t samples) {
    engine::TranscriptSnapshot snapshot;
    snapshot.transcript = "session " + std::to_string(session) + " heard " + std::to_string(samples);
    snapshot.finalizedTranscript = "session";
    snapshot.detectedLanguage = "English";
    return snapshot;
  };

  struct Session final : TabLiveSession {
    LiveScript& script;
    int number;
    std::int64_t samples = 0;
    Session(LiveScript& script, int number) : script(script), number(number) {}
    std::expected<engine::TranscriptSnapshot, std::string> append(std::span<const float> block) override {
      std::lock_guard lock(script.mutex);
      samples += static_cast<std::int64_t>(block.size());
      script.appended.push_back(static_cast<std::int64_t>(block.size()));
      return script.reply(number, samples);
    }
    std::expected<engine::TranscriptSnapshot, std::string> finish() override {
      std::lock_guard lock(script.mutex);
      ++script.finished;
      return script.reply(number, samples);
    }
    void close() override {
      std::lock_guard lock(script.mutex);
      ++script.closed;
    }
  };

  TabLiveFactory factory() {
    return [this](std::optional<ASRLanguage> language, const engine::EncoderStreamPolicy&)
               -> std::expected<std::shared_ptr<TabLiveSession>, std::string> {
      std::lock_guard lock(mutex);
      opened.push_back(language);
      return std::make_shared<Session>(*this, static_cast<int>(opened.size()));
    };
  }
};

struct TranslationScript {
  std::mutex mutex;
  std::vector<std::optional<std::string>> sources;  // the source text of every append
  int cycles = 0;
  int newRuns = 0;
  int opened = 0;

  struct Lane final : TabTranslationLane {
    TranslationScript& script;
    explicit Lane(TranslationScript& script) : script(script) {}
    std::expected<engine::LiveTranslation, std::string> append(std::span<const float>,
                                                               const std::optional<std::string>& source) override {
      std::lock_guard lock(script.mutex);
      script.sources.push_back(source);
      engine::LiveTranslation result;
      result.text = "traduit " + std::to_string(script.sources.size());
      result.stable = 3;
      result.session = 1 + script.cycles;
      return result;
    }
    std::expected<engine::LiveTranslation, std::string> cycle() override {
      std::lock_guard lock(script.mutex);
      ++script.cycles;
      return engine::LiveTranslation{};
    }
    void newRun() override {
      std::lock_guard lock(script.mutex);
      ++script.newRuns;
    }
    void close() override {}
  };

  TabTranslationFactory factory() {
    return [this](auto, auto, const auto&) -> std::expected<std::shared_ptr<TabTranslationLane>, std::string> {
      std::lock_guard lock(mutex);
      ++opened;
      return std::make_shared<Lane>(*this);
    };
  }
};

// A captioner that gives its scripted segments, each once the run's audio has reached its end; its
// threads end when their run's audio is closed and are joined by the test.
struct ScriptedCaptioner final : engine::CaptionEngine {
  std::vector<engine::CaptionedSegment> segments;
  std::mutex mutex;
  std::vector<std::thread> threads;

  platform::async::AsyncStream<engine::CaptionedSegment> captions(std::shared_ptr<const engine::PCMSource> source,
                                                                  int64_t, std::optional<int64_t>) override {
    auto [stream, writer] = platform::async::AsyncStream<engine::CaptionedSegment>::make();
    std::lock_guard lock(mutex);
    threads.emplace_back([source, writer = writer, segments = segments] {
      for (const auto& segment : segments) {
        auto audio = source->samples(0, segment.source.range.end);
        if (!audio || static_cast<int64_t>(audio->size()) < segment.source.range.end) break;
        writer.yield(segment);
      }
      writer.finish();
    });
    return std::move(stream);
  }
  void join() {
    std::lock_guard lock(mutex);
    for (auto& thread : threads) thread.join();
    threads.clear();
  }
};

inline engine::CaptionedSegment segment(double start, double end, std::vector<engine::Cue> cues,
                                 std::optional<CaptionLanguage> language = CaptionLanguage::english()) {
  engine::CaptionedSegment captioned;
  captioned.source.range = {static_cast<int64_t>(start * 16000), static_cast<int64_t>(end * 16000)};
  captioned.source.language = std::move(language);
  captioned.source.text = "text";
  captioned.sourceCues = std::move(cues);
  return captioned;
}

// Waits for work of other threads (the segments task, the server's threads, the client); bounded.
template <class Condition>
void waitFor(Condition condition) {
  ASSERT_TRUE(platform::testing::eventually(condition, std::chrono::seconds(20))) << "timed out";
}

}  // namespace tamsel::tab_captions::testing
