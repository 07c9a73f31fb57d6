#pragma once
// TamselServiceVolumeDucker: lowers the output volume while a dictation runs and brings it back
// afterwards. It saves the volume, fades it to a fraction of itself (21 writes, 9 ms apart, smoothstep
// eased), fades or sets it back at the end, and restores it at once when the coordinator stops.
//
// Threads: called on the main thread; all its state and every volume call live on its own serial
// queue, so fade steps never block the caller. Two counters settle races: `beginTicket` (raised by
// every begin, end and restore) cancels a begin still waiting for its delay, `generation` (raised by
// every fade and restore) stops a running fade.
#include <memory>

#include "platform/async/serial_queue.h"
#include "platform/os/clock.h"

namespace tamsel::platform {
class OutputVolume;
}

namespace tamsel::app::coordination {

struct TamselResidentPreferences;

class TamselServiceVolumeDucker {
 public:
  static constexpr platform::Clock::Duration kStepInterval = std::chrono::milliseconds(9);
  static constexpr int kSteps = 20;

  // `volume` must outlive the ducker; `queue` runs every volume call (label "org.tamsel.volume-ducking").
  TamselServiceVolumeDucker(platform::OutputVolume& volume, platform::Clock& clock,
                            platform::SerialQueue queue = platform::SerialQueue("org.tamsel.volume-ducking"));
  // Waits for the work under way to see that it is cancelled; nothing runs on `volume` afterwards.
  ~TamselServiceVolumeDucker();
  TamselServiceVolumeDucker(const TamselServiceVolumeDucker&) = delete;
  TamselServiceVolumeDucker& operator=(const TamselServiceVolumeDucker&) = delete;

  // After `delaySeconds` (the start cue's length), saves the volume and fades it to
  // `dictationVolumeLevel` × itself; nothing when lowering is off or the volume is already ducked.
  void begin(const TamselResidentPreferences& preferences, double delaySeconds);
  // Brings back whatever was saved, at once when ducking is instant or sounds are on.
  void end(const TamselResidentPreferences& preferences);
  // Sets the saved volume directly and returns once it is set. Not to be called on the queue.
  void restoreImmediately();

 private:
  struct State;
  platform::SerialQueue queue_;
  std::shared_ptr<State> state_;
};

}  // namespace tamsel::app::coordination
