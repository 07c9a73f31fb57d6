#pragma once
// ScriptedAudio: a microphone for tests of the enrollment flow and screen. The test sets its level,
// how many samples each look at the new samples brings while recording, and how many stop hands out;
// it counts its starts.
#include <cstddef>
#include <functional>
#include <vector>

#include "app/vocabulary/enrollment/enrollment_audio.h"

namespace tamsel::app::enrollment::testing {

class ScriptedAudio final : public EnrollmentAudio {
 public:
  void start() override {
    if (recording) return;
    recording = true;
    ++starts;
    tell();
  }
  std::vector<float> stop() override {
    if (!recording) return {};
    recording = false;
    tell();
    return std::vector<float>(stopSamples, 0.5f);
  }
  std::vector<float> newSamples() override { return recording ? std::vector<float>(tickSamples, loud) : std::vector<float>{}; }
  bool isRecording() const override { return recording; }
  float level() const override { return loud; }
  void setChanged(std::function<void()> changed) override { changed_ = std::move(changed); }
  void setLevel(float level) {
    loud = level;
    tell();
  }

  bool recording = false;
  int starts = 0;
  float loud = 0;
  std::size_t stopSamples = 16000;
  std::size_t tickSamples = 0;

 private:
  void tell() const {
    if (changed_) changed_();
  }
  std::function<void()> changed_;
};

}  // namespace tamsel::app::enrollment::testing
