#pragma once
// DictationDriver: one dictation on the inference service. It opens the primed session with the setup's
// settings, optionally speeds the live audio up (the live speed) before the service hears it, keeps the
// dictation's bookkeeping, and after every new pulse builds a DictationPulse for the dictation's
// recording and an optional observer. It runs on its caller's thread and has no locks.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "engine/audio/streaming_time_stretch.h"
#include "engine/driver/dictation_pulse.h"
#include "engine/driver/dictation_recording.h"
#include "engine/driver/dictation_setup.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/pulse_loop.h"
#include "engine/streaming/streaming_session.h"

namespace tamsel::engine {

// A live speed the time stretch cannot run at (not a finite number above 0).
struct LiveSpeedError {
  std::string message;
  const std::string& description() const { return message; }
};
using DictationStartError = std::variant<SessionCreationError, LiveSpeedError>;
std::string description(const DictationStartError& error);

class DictationDriver {
 public:
  using PulseObserver = std::function<void(const DictationPulse&, const TranscriptSnapshot&)>;
  using EncoderPassObserver = std::function<void(const EncoderPassTrace&, const std::optional<PulseResult>&)>;
  using RecordingFactory = std::function<std::shared_ptr<DictationRecording>(const DictationPolicies&)>;

  // Opens the session; the service must outlive the driver. A refused live speed changes nothing; a
  // session the service refuses leaves the service's pause rows already replaced by the setup's.
  static std::expected<std::shared_ptr<DictationDriver>, DictationStartError> make(InferenceService& service,
                                                                                   DictationSetup setup);

  DictationDriver(const DictationDriver&) = delete;
  DictationDriver& operator=(const DictationDriver&) = delete;

  // 16 kHz mono samples; a failed append changes no counter and records nothing.
  std::expected<TranscriptSnapshot, InferenceError> append(std::span<const float> samples);
  // The last append, finish() following at once: with the catch-up, a road still behind leaves the
  // append's last decode to the final pass.
  std::expected<TranscriptSnapshot, InferenceError> appendFinalizing(std::span<const float> samples);
  // Ends the audio; notes exactly one final pulse and ends the recording's audio.
  std::expected<TranscriptSnapshot, InferenceError> finish();
  // Forgets the session in the service; the driver's fields stay readable.
  void remove();

  // Builds the policies, lets `open` make a recording with them and keeps what it returns (also none).
  std::shared_ptr<DictationRecording> record(std::optional<std::string> pack, const RecordingFactory& open);
  DictationPolicies policies(std::optional<std::string> pack) const;
  static DictationPolicies policies(const DictationSetup& setup, const InferenceService& service,
                                    std::optional<std::string> pack);
  // The weights digest recorded in a pack folder, if any.
  static std::optional<std::string> weightsSHA256(const std::filesystem::path& pack);

  const DictationSetup& setup() const { return setup_; }
  const platform::Uuid& id() const { return id_; }
  int64_t fed() const { return fed_; }
  const std::shared_ptr<DictationRecording>& recording() const { return recording_; }
  std::shared_ptr<StreamingSession> session() const;
  // The session's lane-0 pulse loop; none once the session is gone.
  const PulseLoop* pulseLoop() const;

  PulseObserver onPulse;
  EncoderPassObserver onEncoderPass;

 private:
  DictationDriver(InferenceService& service, DictationSetup setup);
  void notePulse(const TranscriptSnapshot& snapshot, bool final);

  InferenceService& service_;
  const DictationSetup setup_;
  platform::Uuid id_{};
  int64_t fed_ = 0;
  std::optional<StreamingTimeStretch> stretch_;
  std::shared_ptr<DictationRecording> recording_;
  int64_t pulses_ = 0;
  std::optional<int64_t> lastRewind_;
  std::optional<std::string> lastStop_;
};

}  // namespace tamsel::engine
