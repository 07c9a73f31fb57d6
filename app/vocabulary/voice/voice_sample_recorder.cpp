#include "app/vocabulary/voice/voice_sample_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/async/sleep.h"

namespace tamsel::app::vocabulary {

using platform::async::Async;

std::string describe(const VoiceRecordingFailure& failure) {
  return std::visit([](const auto& error) { return error.description(); }, failure);
}

std::shared_ptr<VoiceSampleRecorder> VoiceSampleRecorder::make(Environment environment) {
  return std::shared_ptr<VoiceSampleRecorder>(new VoiceSampleRecorder(std::move(environment)));
}

VoiceSampleRecorder::VoiceSampleRecorder(Environment environment)
    : environment_(std::move(environment)), lastAudio_(environment_.clock.now()) {}

VoiceSampleRecorder::~VoiceSampleRecorder() {
  // A sheet closed without finishing: the engine would otherwise feed this channel for good.
  unregister();
  if (consumer_) consumer_->cancel();
  if (watchdog_) watchdog_->cancel();
}

double VoiceSampleRecorder::levelOf(std::span<const float> chunk) {
  if (chunk.empty()) return 0;
  float squares = 0;
  for (float sample : chunk) squares += sample * sample;
  const float rms = std::sqrt(squares / static_cast<float>(chunk.size()));
  return std::clamp((20 * std::log10(std::max(static_cast<double>(rms), 0.000001)) + 50) / 50, 0.0, 1.0);
}

std::expected<void, VoiceRecordingFailure> VoiceSampleRecorder::start(bool keep) {
  if (isListening_) finish();
  auto engine = environment_.engine ? environment_.engine() : nullptr;
  if (!engine) return std::unexpected(VoiceRecordingError::couldNotStart());
  const auto t0 = environment_.clock.now();
  if (engine->state() != capture::AudioEngine::State::warm) {
    if (auto warm = engine->warmUpForCapture(); !warm) return std::unexpected(warm.error());
  }
  inputName_ = defaultMicrophone;
  if (const auto active = engine->activeInputDeviceUID()) {
    for (const auto& device : engine->inputDevices())
      if (device.uid == *active) inputName_ = device.name;
  }
  const auto newId = platform::Uuid::random();
  auto pipeline = std::make_shared<capture::SamplePipeline>();
  samples_.clear();
  vad_ = environment_.makeTracker ? environment_.makeTracker() : std::nullopt;
  speechEnded_ = false;
  id_ = newId;
  isListening_ = true;
  isRecording_ = keep;
  engine->startCapture(newId, pipeline);
  stalled_ = false;
  lastAudio_ = environment_.clock.now();
  startWatchdog();
  startConsumer(std::move(pipeline));
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.0f ms",
                std::chrono::duration<double, std::milli>(environment_.clock.now() - t0).count());
  if (environment_.log) environment_.log("VOCAB-VOICE: recording from " + inputName_ + " on dictation's audio engine, started in " + elapsed);
  changed();
  return {};
}

void VoiceSampleRecorder::record() {
  samples_.clear();
  vad_ = environment_.makeTracker ? environment_.makeTracker() : std::nullopt;
  speechEnded_ = false;
  isRecording_ = true;
  changed();
}

std::vector<float> VoiceSampleRecorder::finish() {
  unregister();
  if (consumer_) consumer_->cancel();
  consumer_.reset();
  if (watchdog_) watchdog_->cancel();
  watchdog_.reset();
  isListening_ = false;
  isRecording_ = false;
  level_ = 0;
  peak_ = 0;
  changed();
  return samples_;
}

void VoiceSampleRecorder::unregister() {
  if (id_) {
    // stopCapture removes the registration under the engine's lock, then finishes the channel.
    if (auto engine = environment_.engine ? environment_.engine() : nullptr) engine->stopCapture(*id_);
  }
  id_.reset();
}

void VoiceSampleRecorder::startWatchdog() {
  std::weak_ptr<VoiceSampleRecorder> weak = weak_from_this();
  platform::Clock& clock = environment_.clock;
  watchdog_ = platform::async::spawn(environment_.main, [weak, &clock]() -> Async<void> {
    while (!platform::async::isCancelled()) {
      co_await platform::async::sleep(watchdogTick, clock);  // a cancelled sleep still checks once
      auto self = weak.lock();
      if (!self || !self->isListening_) break;
      if (clock.now() - self->lastAudio_ > stallAfter && !self->stalled_) {
        self->stalled_ = true;
        if (self->environment_.log)
          self->environment_.log("VOCAB-VOICE: no audio from " + self->inputName_ + " for 1 s, recording=" +
                                 (self->isRecording_ ? "true" : "false"));
        self->changed();
      }
    }
  });
}

void VoiceSampleRecorder::startConsumer(std::shared_ptr<capture::SamplePipeline> pipeline) {
  std::weak_ptr<VoiceSampleRecorder> weak = weak_from_this();
  consumer_ = platform::async::spawn(environment_.main, [weak, pipeline]() -> Async<void> {
    std::vector<float> chunk;
    while (co_await pipeline->stream().next()) {
      chunk.clear();
      for (const auto& array : pipeline->drain()) chunk.insert(chunk.end(), array.samples().begin(), array.samples().end());
      auto self = weak.lock();
      if (!self || chunk.empty()) continue;
      self->take(chunk);
    }
  });
}

void VoiceSampleRecorder::take(std::span<const float> chunk) {
  lastAudio_ = environment_.clock.now();
  level_ = levelOf(chunk);
  float largest = 0;
  for (float sample : chunk) largest = std::max(largest, std::abs(sample));
  peak_ = std::max(peak_ * peakDecay, static_cast<double>(largest));
  if (isRecording_) {
    samples_.insert(samples_.end(), chunk.begin(), chunk.end());
    if (vad_ && endSilence_) {
      vad_->feed(chunk);
      if (vad_->speechConfirmed()) {
        const auto total = vad_->totalSamples();
        const auto voicedEnd = vad_->lastVoicedSampleEnd();
        const auto silence = voicedEnd ? std::max<std::int64_t>(0, total - *voicedEnd) : total;
        if (*endSilence_ * sampleRate <= static_cast<double>(silence) && !speechEnded_) speechEnded_ = true;
      }
    }
  }
  changed();
}

void VoiceSampleRecorder::changed() { listeners_.tell(); }

}  // namespace tamsel::app::vocabulary
