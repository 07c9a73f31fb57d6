#include "app/vocabulary/enrollment/enrollment_recorder.h"

#include <algorithm>
#include <cmath>

namespace tamsel::app::enrollment {

namespace {
constexpr std::size_t reservedSamples = 30 * 16000;  // a long description without growing the buffer
}

std::shared_ptr<EnrollmentRecorder> EnrollmentRecorder::make(Environment environment) {
  return std::shared_ptr<EnrollmentRecorder>(new EnrollmentRecorder(std::move(environment)));
}

EnrollmentRecorder::OpenCapture EnrollmentRecorder::defaultSource(const platform::AudioDeviceCatalog& catalog) {
  return [&catalog](platform::CaptureCallbacks callbacks) {
    return catalog.openCapture(std::nullopt, {}, std::move(callbacks));
  };
}

EnrollmentRecorder::~EnrollmentRecorder() {
  if (stream_) stream_->stop();
}

void EnrollmentRecorder::start() {
  if (isRecording_) return;
  {
    std::lock_guard lock(mutex_);
    buffer_.clear();
    buffer_.reserve(reservedSamples);
    feedCursor_ = 0;
  }
  std::weak_ptr<EnrollmentRecorder> weak = weak_from_this();
  platform::CaptureCallbacks callbacks{
      .onBlock = [weak](const platform::AudioBlock& block) {
        if (auto self = weak.lock()) self->process(block);
      },
      .onEnd = [weak, main = environment_.main](std::optional<platform::AudioError> error) {
        main.post([weak, error] {
          auto self = weak.lock();
          if (self && error) self->environment_.log("ENROLL: capture ended: " + error->description());
        });
      }};
  auto stream = environment_.open(std::move(callbacks));
  if (stream) {
    converter_.emplace((*stream)->format().sampleRate);
    if (auto started = (*stream)->start(); !started) stream = std::unexpected(started.error());
  }
  if (!stream) {
    environment_.log("ENROLL: engine start failed: " + stream.error().description());
    converter_.reset();
    return;
  }
  stream_ = std::move(*stream);
  isRecording_ = true;
  changed();
}

void EnrollmentRecorder::process(const platform::AudioBlock& block) {
  if (!converter_ || block.frames == 0 || block.channels.empty()) return;
  // Mixed down to one channel: a stereo microphone counts both sides.
  mono_.resize(block.frames);
  block.mixToMono(mono_.data());
  converter_->convert(mono_, converted_);
  if (converted_.empty()) return;
  float peak = 0;
  for (float sample : converted_) peak = std::max(peak, std::fabs(sample));
  {
    std::lock_guard lock(mutex_);
    buffer_.insert(buffer_.end(), converted_.begin(), converted_.end());
  }
  environment_.main.post([weak = weak_from_this(), peak] {
    if (auto self = weak.lock()) self->publishLevel(peak);
  });
}

void EnrollmentRecorder::publishLevel(float level) {
  if (!isRecording_) return;  // a block posted before the stop
  level_ = level;
  changed();
}

std::vector<float> EnrollmentRecorder::newSamples() {
  std::lock_guard lock(mutex_);
  if (feedCursor_ >= buffer_.size()) return {};
  std::vector<float> fresh(buffer_.begin() + static_cast<std::ptrdiff_t>(feedCursor_), buffer_.end());
  feedCursor_ = buffer_.size();
  return fresh;
}

std::vector<float> EnrollmentRecorder::stop() {
  if (!isRecording_) return {};
  stream_->stop();  // no block arrives after this
  stream_.reset();
  isRecording_ = false;
  level_ = 0;
  std::vector<float> recording;
  {
    std::lock_guard lock(mutex_);
    recording.assign(buffer_.begin(), buffer_.end());
    buffer_.clear();
  }
  changed();
  return peakNormalized(std::move(recording), normalisedPeak);
}

std::vector<float> EnrollmentRecorder::peakNormalized(std::vector<float> samples, float target) {
  float peak = 0;
  for (float sample : samples) peak = std::max(peak, std::fabs(sample));
  if (samples.empty() || !(peak > silentPeak)) return samples;
  const float gain = target / peak;
  for (float& sample : samples) sample *= gain;
  return samples;
}

void EnrollmentRecorder::changed() const {
  if (changed_) changed_();
}

}  // namespace tamsel::app::enrollment
