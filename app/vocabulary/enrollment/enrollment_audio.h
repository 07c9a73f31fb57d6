#pragma once
// EnrollmentAudio: what the enrollment flow listens with. `EnrollmentRecorder` is the microphone's;
// tests hand the flow one of their own.
#include <functional>
#include <vector>

namespace tamsel::app::enrollment {

class EnrollmentAudio {
 public:
  virtual ~EnrollmentAudio() = default;
  // Starts capture; nothing while recording. A failure is logged and leaves it idle.
  virtual void start() = 0;
  // Ends capture and hands out the whole recording, peak-normalised; empty when idle.
  virtual std::vector<float> stop() = 0;
  // The samples (16 kHz mono) recorded since the previous call or since start().
  virtual std::vector<float> newSamples() = 0;
  virtual bool isRecording() const = 0;
  // The largest magnitude of the latest block (0 at silence, 1 at full scale).
  virtual float level() const = 0;
  // Told on the main thread after `isRecording` or `level` changed.
  virtual void setChanged(std::function<void()> changed) = 0;
};

}  // namespace tamsel::app::enrollment
