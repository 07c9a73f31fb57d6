#include "app/coordination/session_capture.h"

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace tamsel::app::coordination {

using capture::AudioChunk;
using capture::SampleArray;

namespace {

template <class Value>
std::string formatted(const char* format, Value value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string flag(bool value) { return value ? "true" : "false"; }

std::int64_t totalSize(const std::vector<SampleArray>& batches) {
  std::int64_t total = 0;
  for (const auto& batch : batches) total += static_cast<std::int64_t>(batch.size());
  return total;
}

}  // namespace

SessionCapture::SessionCapture(Stage stage, engine::VoiceActivityTracker tracker)
    : stage_(std::move(stage)), tracker_(std::move(tracker)) {}

platform::async::Async<void> SessionCapture::run(std::shared_ptr<SessionCapture> capture) {
  auto ch0 = capture->stage_.ch0;
  while (co_await ch0->stream().next()) {
    if (capture->handleWakeUp(ch0->drain())) co_return;
  }
  capture->handleStreamEnd();
}

bool SessionCapture::handleWakeUp(std::vector<SampleArray> batches) {
  if (stage_.continuation && captured_.empty() && !batches.empty()) {
    logContinuationFirstBatch(stage_.logs, stage_.sessionID, *stage_.continuation, totalSize(batches), *stage_.uptime);
  }
  for (std::size_t i = 0; i < batches.size(); ++i) {
    const auto samples = batches[i].samples();
    captured_.insert(captured_.end(), samples.begin(), samples.end());
    stage_.ch1->send(AudioChunk{AudioChunk::Samples{std::vector<float>(samples.begin(), samples.end())}});
    tracker_.feed(samples);
    if (!request_) {
      request_ = stage_.drainSignal->get();
      if (!request_) continue;
      voicingAtRequest_ = tracker_.voicing();
    }
    postRequestBatches_ += 1;
    postRequestSamples_ += static_cast<std::int64_t>(samples.size());
    std::string reason;
    if (request_->mode.kind == capture::EndMode::Kind::cancel) {
      reason = "cancel";
    } else if (!tracker_.voicing()) {
      reason = "voice-ended";
    } else if (postRequestSamples_ >= postRequestLimit) {
      reason = "deadman";
    } else {
      continue;
    }
    stop(std::move(reason), std::vector<SampleArray>(batches.begin() + static_cast<std::ptrdiff_t>(i) + 1, batches.end()));
    return true;
  }
  recordCounts();
  return false;
}

void SessionCapture::recordCounts() {
  const auto size = static_cast<std::int64_t>(captured_.size());
  stage_.diag->update([&](SessionDiag::Snapshot& s) {
    s.capturedSamples = size;
    s.totalSamples = size;
  });
}

void SessionCapture::stop(std::string reason, std::vector<SampleArray> carry) {
  const auto size = static_cast<std::int64_t>(captured_.size());
  stage_.diag->update([&](SessionDiag::Snapshot& s) {
    s.drainBuffers = postRequestBatches_;
    s.drainSamples = postRequestSamples_;
    s.capturedSamples = size;
    s.totalSamples = size;
  });
  const std::string id8 = shortID(stage_.sessionID);
  stage_.logs.write("SESSION drain: id=" + id8 + " mode=" + std::string(endModeText(request_->mode)) + " reason=" + reason +
                    " postRequestSamples=" + std::to_string(postRequestSamples_) + " voicingAtRequest=" +
                    flag(voicingAtRequest_) + " trailingSilenceSamples=" + std::to_string(tracker_.trailingSilenceSamples()) +
                    " speechConfirmed=" + flag(tracker_.speechConfirmed()));

  // At most one session moves a given hand-off; a loser stops its capture as without one.
  const auto& handoff = request_->handoff;
  const bool handingOff = handoff && handoff->claim();
  if (handingOff) {
    const auto moved = stage_.audioEngine->handOffCapture(stage_.sessionID, *stage_.ch0, carry, *handoff);
    const std::int64_t lost = moved.deliveredToPredecessor - size - moved.lateSamples - moved.carriedSamples;
    stage_.logs.write("CONVERSE handoff session=" + id8 + " next=" + shortID(handoff->sessionID) + " reason=" + reason +
                      " predecessorSamples=" + std::to_string(size) + " carriedSamples=" +
                      std::to_string(moved.carriedSamples) + " lateSamples=" + std::to_string(moved.lateSamples) +
                      " deliveredToPredecessor=" + std::to_string(moved.deliveredToPredecessor) +
                      " lostSamples=" + std::to_string(lost) + " nextRegistered=" + flag(moved.nextRegistered));
  }
  logCapturedAudio(stage_.logs, captured_, stage_.sessionID, "drain");
  if (stage_.audioRecord) stage_.audioRecord->set(captured_);
  stage_.ch1->send(AudioChunk{AudioChunk::End{request_->mode}});
  stage_.ch1->finish();
  if (!handingOff) stage_.audioEngine->stopCapture(stage_.sessionID);  // the carry is dropped
}

void SessionCapture::handleStreamEnd() {
  for (const auto& batch : stage_.ch0->drain()) {
    const auto samples = batch.samples();
    captured_.insert(captured_.end(), samples.begin(), samples.end());
    stage_.ch1->send(AudioChunk{AudioChunk::Samples{std::vector<float>(samples.begin(), samples.end())}});
  }
  recordCounts();
  logCapturedAudio(stage_.logs, captured_, stage_.sessionID, "abort");
  if (stage_.audioRecord) stage_.audioRecord->set(captured_);
}

void SessionCapture::logContinuationFirstBatch(const SessionLogs& logs, const platform::Uuid& sessionID,
                                               const capture::CaptureHandoff& handoff, std::int64_t batchSamples,
                                               platform::Clock& uptime) {
  const std::string head = "CONVERSE next first-sample session=" + shortID(sessionID) + " predecessor=" +
                           shortID(handoff.predecessorID) + " handedOffSamples=";
  const auto transfer = handoff.recorded();
  if (!transfer) {
    logs.write(head + "none (fallback capture) firstBatchSamples=" + std::to_string(batchSamples));
    return;
  }
  const auto now = static_cast<double>(uptime.now().time_since_epoch().count());
  const double bufferedMs = (now - static_cast<double>(transfer->uptimeNanoseconds)) / 1e6;
  logs.write(head + std::to_string(transfer->samples) + " firstBatchSamples=" + std::to_string(batchSamples) +
             " bufferedMs=" + formatted("%.1f", bufferedMs));
}

std::uint64_t SessionCapture::fingerprint(std::span<const float> samples) {
  static_assert(std::endian::native == std::endian::little, "the fingerprint reads the samples' stored bytes");
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
  for (std::size_t i = 0; i < samples.size_bytes(); ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

void SessionCapture::logCapturedAudio(const SessionLogs& logs, std::span<const float> samples,
                                      const platform::Uuid& sessionID, std::string_view ending) {
  logs.write("SESSION wav-hash: id=" + shortID(sessionID) + " samples=" + std::to_string(samples.size()) + " hash=0x" +
             formatted("%llx", static_cast<unsigned long long>(fingerprint(samples))) + " (" + std::string(ending) + ")");
}

}  // namespace tamsel::app::coordination
