#pragma once
// SessionState: the service's record of one session: its voice schedule, audio counters and input
// conversion, its streaming session, the text state of every lane and its capture files. Private to the
// service (the header is shared by its sources and tests).
// The voice schedule's fields are kept by voice_schedule.h.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/streaming/lane_text.h"
#include "engine/streaming/pcm_resampler.h"
#include "engine/streaming/session_capture.h"
#include "engine/streaming/streaming_session.h"
#include "engine/vad/voice_activity_tracker.h"

namespace tamsel::engine {

enum class VoiceScheduleState { waiting, active, parked };
std::string_view name(VoiceScheduleState state);

// Where the first sample of the last released run came from.
struct ScheduleOrigin {
  struct Waiting {
    int64_t trim = 0;
  };
  struct Parked {
    int64_t preRoll = 0;
  };
  struct Active {};
  std::variant<Waiting, Parked, Active> value = Active{};
};

struct VoiceTrace {
  struct Transition {
    int64_t sample = 0;  // source position, 16 kHz
    std::string state;   // "active", "parked" or "active-at-finish"
    bool operator==(const Transition&) const = default;
  };
  int64_t frameSamples = VoiceActivityTracker::frameSamples;
  float threshold = VoiceActivityTracker::defaultThreshold;
  std::vector<float> scores;
  std::vector<Transition> transitions;
  // {"frameSamples", "threshold", "scores", "transitions": [{"sample", "state"}]}
  std::string json() const;
};

struct SessionState {
  SessionState(VoiceActivityTracker tracker, std::shared_ptr<StreamingSession> session, bool writesHeader)
      : voiceActivity(std::move(tracker)),
        session(std::move(session)),
        primary(this->session->lanes.front(), writesHeader) {}

  // primary for 0, an added lane's text otherwise; nullptr when there is none.
  LaneText* lane(int64_t id);
  // primary, then the added lanes by ascending id.
  std::vector<LaneText*> allLanes();

  VoiceActivityTracker voiceActivity;
  VoiceScheduleState voiceScheduleState = VoiceScheduleState::waiting;
  std::vector<float> waitingPCM;
  std::vector<float> parkedPCM;
  int64_t parkedScoreStartFrame = 0;
  std::vector<VoiceTrace::Transition> voiceTransitions;
  int64_t leadingTrimSamples = 0;
  int64_t skippedSamples = 0;
  int64_t scheduledSource16k = 0;
  int64_t sessionFed16k = 0;
  int64_t waitingSourceStart = 0;
  ScheduleOrigin lastScheduleOrigin;
  int64_t wakeups = 0;
  std::shared_ptr<StreamingSession> session;
  std::optional<PCMResampler> resampler;
  std::optional<int64_t> sourceRate;
  int64_t totalSourceSamples = 0;
  bool finished = false;
  LaneText primary;
  std::map<int64_t, LaneText> addedLanes;
  int64_t nextLaneID = 1;
  std::optional<std::vector<float>> pendingSpeechPrimer;
  std::unique_ptr<SessionCapture> capture;  // open while the service's captureDir is set
};

}  // namespace tamsel::engine
