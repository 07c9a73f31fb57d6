#include "app/coordination/session_recognition.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::app::coordination {

using capture::AudioChunk;
using capture::TranscriptEvent;
using engine::adapter::StreamingUpdate;

namespace {

std::int64_t microsecondsSince(platform::Clock& clock, platform::Clock::Instant since) {
  return std::chrono::duration_cast<std::chrono::microseconds>(clock.now() - since).count();
}

std::string trimmed(const std::string& text) {
  constexpr const char* space = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

platform::async::Async<void> SessionRecognition::run(SessionRecognition stage) {
  bool firstTextLogged = false;
  while (co_await stage.ch1->stream().next()) {
    auto chunks = stage.ch1->drain();
    if (co_await stage.handle(std::move(chunks), firstTextLogged)) co_return;
  }
  // The end can arrive without a wake-up of its own when it races with the channel's finish.
  auto rest = stage.ch1->drain();
  co_await stage.handle(std::move(rest), firstTextLogged);
}

platform::async::Async<bool> SessionRecognition::handle(std::vector<capture::AudioChunk> chunks, bool& firstTextLogged) {
  SessionRecognition& stage = *this;
  auto& clock = *stage.uptime;
  const std::string id8 = shortID(stage.sessionID);
  const std::string id = stage.sessionID.uuidString();
  {
    std::vector<float> buffer;
    std::optional<capture::EndMode> endMode;
    for (auto& chunk : chunks) {
      if (auto* samples = std::get_if<AudioChunk::Samples>(&chunk.value)) {
        buffer.insert(buffer.end(), samples->samples.begin(), samples->samples.end());
      } else {
        endMode = std::get<AudioChunk::End>(chunk.value).mode;
      }
    }
    if (!buffer.empty()) {
      const auto feedStart = clock.now();
      const auto fed = static_cast<std::int64_t>(buffer.size());
      std::expected<std::optional<StreamingUpdate>, engine::adapter::QwenEngineError> update;
      if (endMode) {
        update = co_await stage.engine->feedFinalizing(stage.session, std::move(buffer));
      } else {
        update = co_await stage.engine->feed(stage.session, std::move(buffer));
      }
      if (!update) {
        const std::string message = update.error().description();
        stage.logs.write("SESSION: feed FATAL — engine errored, aborting: " + message);
        stage.logs.error("[" + id + "] feed error: " + message);
        if (auto open = stage.asrSessionRef->take()) co_await stage.engine->abandonSession(*open);
        stage.ch2->send(TranscriptEvent{TranscriptEvent::Error{message}});
        stage.ch2->finish();
        co_return true;
      }
      const auto feedUs = microsecondsSince(clock, feedStart);
      stage.diag->update([&](SessionDiag::Snapshot& s) {
        s.feeds += 1;
        s.lastFeedUs = feedUs;
        s.totalFeedUs += feedUs;
        s.fedSamples += fed;
      });
      if (const std::optional<StreamingUpdate>& partial = *update) {
        if (!firstTextLogged && !partial->text.empty()) {
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - stage.startTime).count();
          stage.logs.write("START TIMING: session=" + id8 + " first text " + std::to_string(ms) +
                           " ms after the dictation key; vocabulary " + partial->primer.value_or("off"));
          firstTextLogged = true;
        }
        stage.diag->update([&](SessionDiag::Snapshot& s) {
          if (partial->detectedLanguage) s.detectedLanguage = *partial->detectedLanguage;
          if (partial->sched) {
            s.queuedSamples = partial->sched->queuedSamples;
            s.lastPulseSamples = partial->sched->lastPulseSamples;
            s.pulseCount = partial->sched->pulseCount;
            s.adaptive = partial->sched->adaptive;
          }
        });
        stage.ch2->send(TranscriptEvent{TranscriptEvent::Partial{capture::LiveText{partial->text, partial->frozenUTF16}}});
      }
    }
    if (!endMode) co_return false;

    const auto finaliseStart = clock.now();
    auto result = co_await stage.engine->finish(stage.session);
    if (!result) {
      const std::string message = result.error().description();
      stage.logs.write("SESSION: finish FATAL — engine errored at finalize: " + message);
      stage.logs.error("[" + id + "] finish error: " + message);
    }
    stage.asrSessionRef->take();
    const auto finalizeUs = microsecondsSince(clock, finaliseStart);
    std::string finalText;
    std::vector<engine::adapter::TranscriptSegment> segments;
    if (result) {
      finalText = trimmed(result->text);
      segments = result->segments;
    }
    stage.segmentsRef->set(std::move(segments));
    if (result && !result->correctionEdits.empty()) {
      stage.correctionOutputRef->set(
          CorrectionService::Output{result->correctionSessionId, finalText, finalText, result->correctionEdits});
      stage.logs.info("[" + id + "] Corrected " + std::to_string(result->correctionEdits.size()) + " span(s): \"" +
                      stage.logs.excerpt(finalText) + "\"");
    }
    stage.diag->update([&](SessionDiag::Snapshot& s) {
      s.finalizeUs = finalizeUs;
      s.finalText = finalText;
      if (result && !result->detectedLanguage.empty()) s.detectedLanguage = result->detectedLanguage;
    });
    stage.logs.info("[" + id + "] Finalized: \"" + stage.logs.excerpt(finalText) + "\"");
    stage.ch2->send(TranscriptEvent{TranscriptEvent::Done{finalText, *endMode}});
    stage.ch2->finish();
    co_return true;
  }
}

}  // namespace tamsel::app::coordination
