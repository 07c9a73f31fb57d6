#pragma once
// EnrollmentRecorder: the enrollment's own microphone capture, apart from dictation's capture engine:
// a capture stream of the default source, each block mixed to mono and converted to 16 kHz, kept in
// a buffer that the flow reads incrementally while recording goes on. It publishes whether it records
// and the peak of the latest block, and on stop hands out the recording normalised to a peak of 0.97.
//
// Threads: start, stop, newSamples and the readers run on the main thread; the block callback runs on
// the stream's render thread. `mutex_` guards `buffer_` and `feedCursor_` and is held only for the
// append, the take-out and the stop's copy; no callback runs under it. `level` is written on the
// main thread only: the render thread posts it there, holding the recorder weakly.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/capture/aligned_converter.h"
#include "app/vocabulary/enrollment/enrollment_audio.h"
#include "platform/async/executor.h"
#include "platform/audio_device/audio_capture_stream.h"
#include "platform/audio_device/audio_device_catalog.h"

namespace tamsel::app::enrollment {

class EnrollmentRecorder final : public EnrollmentAudio, public std::enable_shared_from_this<EnrollmentRecorder> {
 public:
  using OpenCapture = std::function<std::expected<std::unique_ptr<platform::AudioCaptureStream>, platform::AudioError>(
      platform::CaptureCallbacks callbacks)>;
  struct Environment {
    OpenCapture open;                               // a stream of the default source, not yet started
    platform::async::Executor main;                 // where `level` is published
    std::function<void(const std::string&)> log;    // one "ENROLL: …" line of the "APP" log
  };
  static constexpr double sampleRate = 16000;
  static constexpr float normalisedPeak = 0.97f;
  static constexpr float silentPeak = 0.0001f;  // at or below: handed out without gain

  static std::shared_ptr<EnrollmentRecorder> make(Environment environment);
  // Opens the catalog's default input (the catalog must outlive the recorder).
  static OpenCapture defaultSource(const platform::AudioDeviceCatalog& catalog);
  ~EnrollmentRecorder() override;
  EnrollmentRecorder(const EnrollmentRecorder&) = delete;
  EnrollmentRecorder& operator=(const EnrollmentRecorder&) = delete;

  void start() override;
  std::vector<float> stop() override;
  std::vector<float> newSamples() override;
  bool isRecording() const override { return isRecording_; }
  float level() const override { return level_; }
  void setChanged(std::function<void()> changed) override { changed_ = std::move(changed); }

  // Every sample times target ÷ peak; unchanged when empty or its peak is at most `silentPeak`.
  static std::vector<float> peakNormalized(std::vector<float> samples, float target);

 private:
  explicit EnrollmentRecorder(Environment environment) : environment_(std::move(environment)) {}
  void process(const platform::AudioBlock& block);  // render thread
  void publishLevel(float level);
  void changed() const;

  Environment environment_;
  bool isRecording_ = false;
  float level_ = 0;
  std::function<void()> changed_;
  std::unique_ptr<platform::AudioCaptureStream> stream_;
  // Render thread only while a stream runs; made anew by every start.
  std::optional<capture::AlignedConverter> converter_;
  std::vector<float> mono_, converted_;
  std::mutex mutex_;
  std::vector<float> buffer_;    // every converted sample of the current recording
  std::size_t feedCursor_ = 0;   // how much of `buffer_` newSamples has handed out
};

}  // namespace tamsel::app::enrollment
