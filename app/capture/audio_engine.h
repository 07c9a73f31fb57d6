#pragma once
// AudioEngine: the application's one microphone capture. It runs one capture stream of the chosen
// input device (platform/audio_device) at the device's rate, keeps a 0.2 s pre-roll ring of the
// newest audio, converts each block once to 16 kHz mono and sends it to every sample channel
// registered under a session id, moves live capture from a finishing session to its continuation,
// and meters every block (smoothed level, held peak, three band levels, momentary loudness). It
// chooses its device through the keep-warm policy's jobs (serial queue "org.tamsel.audio.policy"),
// and plays the microphone back one second late while echo monitoring is on.
//
// Timing of a channel's stream: a registered channel first receives its pre-roll (the ring, oldest
// first, converted by a converter of its own) and then the live blocks; the pre-roll ends exactly
// where the live conversion stands, so the two join with no gap, no duplicate and no fractional
// shift. The live converter runs only while some channel is registered; the first registration
// after a pause keeps its pre-roll converter as the live one.
//
// Threads and locks: the stream's render thread (one callback per block); callers' threads for
// warm-up, cool-down, registration and hand-off. Lock order: `lifecycle_` (recursive: warm-ups and
// cool-downs), then `mutex_` (everything the callback touches: the callback holds it from the ring
// write to the meters and the echo feed, registration and hand-off for their whole work), then a
// channel's or a hand-off's own lock. The stream is opened, started and stopped outside `mutex_`, so
// stopping it never waits on a callback that waits for the lock; the echo stream likewise is opened
// and stopped outside it. A policy job holds `lifecycle_` for its whole run. On the render thread
// nothing is logged and nothing is allocated beyond one converted array per block (and the
// meter's first use of a rate), and one echo write per 2048 delayed samples.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/capture/aligned_converter.h"
#include "app/capture/audio_engine_error.h"
#include "app/capture/audio_frequency_levels.h"
#include "app/capture/capture_handoff.h"
#include "app/capture/momentary_loudness.h"
#include "app/capture/pipeline.h"
#include "app/capture/device_catalog.h"
#include "platform/async/serial_queue.h"
#include "platform/audio_output/audio_output.h"
#include "platform/os/clock.h"
#include "platform/os/uuid.h"

namespace tamsel::app::capture {

class AudioEngine {
 public:
  enum class State { cold, warm };

  // What a hand-off moved.
  struct CaptureHandoffResult {
    std::int64_t deliveredToPredecessor = 0;  // samples offered to the finishing session's registration
    std::int64_t lateSamples = 0;             // drained from its channel (delivered, not yet read)
    std::int64_t carriedSamples = 0;          // handed back (read, not used)
    bool nextRegistered = false;              // false when the continuation's channel was finished
    bool operator==(const CaptureHandoffResult&) const = default;
  };

  // A requested device: absent uid is the default input, absent channel no channel choice; `force`
  // switches even when the choice equals the current one.
  struct DeviceChoice {
    std::optional<std::string> uid;
    std::optional<int> channel;
    bool force = false;
    bool operator==(const DeviceChoice&) const = default;
  };

  // What the input-level events carry: taken under one hold of the engine lock.
  struct MeterReading {
    float level = 0;     // smoothed, 0 to 1 on a 60 dB scale
    float peak = 0;      // largest |sample| since the previous reading
    float loudness = -70;  // momentary, LUFS
    bool operator==(const MeterReading&) const = default;
  };

  static constexpr double preBufferDuration = 0.2;  // seconds of pre-roll
  static constexpr double outputRate = 16000;
  static constexpr std::size_t echoDelaySamples = 16000;  // 1 s at 16 kHz
  static constexpr std::size_t echoScheduleSize = 2048;   // delayed samples per playback write

  // `log` writes one line of the text log (prefix "APP"); `uptime` stamps hand-offs and times
  // switches; `output` plays echo. Touches no device.
  AudioEngine(DeviceCatalog& catalog, platform::AudioOutput& output, std::function<void(std::string_view)> log,
              platform::Clock& uptime);
  ~AudioEngine();  // waits for queued policy jobs, stops echo, cools down
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // The direct warm-up before capture is needed: counts it in directWarmUps(), then warms up
  // (nothing when already warm). A failure leaves the engine cold and releases what it built.
  std::expected<void, AudioEngineError> warmUpForCapture();
  // Stops and releases the stream, empties the ring and resets the meters; channels stay registered.
  void coolDown();

  // Registers `pipeline` under `id`: sends the pre-roll, then live blocks while warm. A finished
  // channel is not registered.
  void startCapture(const platform::Uuid& id, std::shared_ptr<SamplePipeline> pipeline);
  // Unregisters `id` and finishes its channel; an unknown id changes nothing.
  void stopCapture(const platform::Uuid& id);
  // Moves capture from `predecessorID` to the hand-off's channel: the carried arrays (oldest first),
  // then what `drained` still buffers, then live blocks. The caller has claimed the hand-off.
  CaptureHandoffResult handOffCapture(const platform::Uuid& predecessorID, SamplePipeline& drained,
                                      const std::vector<SampleArray>& carry, CaptureHandoff& handoff);

  State state() const;
  // Channels registered for live blocks (sessions capturing now).
  std::size_t registeredCaptureCount() const;
  // Direct warm-ups so far: the ticket of the keep-warm policy.
  int directWarmUps() const;
  // The device's rate at the last warm-up (0 before the first).
  double nativeSampleRate() const;
  // Native frames captured since the last warm-up.
  std::int64_t capturedFrames() const;
  // The momentary loudness of the input in LUFS (the floor, -70, while nothing was measured).
  float loudness() const;

  // Linux has no capture authorisation: a refused stream fails the warm-up instead.
  static bool requestPermission() { return true; }

  // The device choice that warm-ups read (absent: the default input; no channel choice).
  void setSelectedDeviceUIDStorage(std::optional<std::string> uid);
  void setSelectedChannelStorage(std::optional<int> channel);
  // The stored choice (uid and channel, not forced), read under one hold of the lock.
  DeviceChoice selectedDevice() const;

  // Device selection and the keep-warm policy.
  // Stores the choice for the next warm-up; false (nothing changes) for a uid the catalog lacks.
  bool configureDevice(const std::optional<std::string>& uid, std::optional<int> channel);
  // The catalog's inputs, in its order (whether any input exists, whether a uid is listed).
  std::vector<AudioInputDeviceInfo> inputDevices() const { return catalog_.inputDevices(); }
  // The selected device when the catalog lists it, else the catalog's default (maybe none).
  std::optional<std::string> activeInputDeviceUID() const;
  // Queues one policy job and returns at once. `device`: a device to switch to; `warm`: true keeps
  // the input open, false closes it, absent keeps the warmth it had; `ticket`: directWarmUps() as
  // the caller read it when deciding (a later direct warm-up makes the job skip and defer its
  // device); `done` runs on the policy queue after the job.
  void applyPolicy(std::optional<DeviceChoice> device, std::optional<bool> warm, int ticket,
                   std::function<void()> done = {});
  // The device request a skipped job left for the next one.
  std::optional<DeviceChoice> pendingDevice() const;

  // Echo monitoring: the captured 16 kHz stream played back one second late. Errors are logged.
  void startEcho();
  void stopEcho();  // safe while off
  bool echoEnabled() const;

  // The meters. A reading takes level, held peak and loudness and resets the held peak; cold, it
  // answers (0, 0, -70) and changes nothing.
  MeterReading takeMeterReading();
  float currentLevel() const;
  AudioFrequencyLevels frequencyLevels() const;

 private:
  std::expected<void, AudioEngineError> startUnit();
  std::expected<void, AudioEngineError> fail(AudioEngineError error);
  // Stops and drops the stream, then empties the ring, the converter and the meters (cold).
  void releaseUnit();
  void render(const platform::AudioBlock& block);
  // The ring from the first 16 kHz-aligned sample it holds to its end, oldest first.
  std::vector<float> unrollPreRoll() const;
  std::int64_t gridStep() const;
  // The pre-roll at 16 kHz (nothing while cold), converted by `fresh` or a new converter; when the
  // live converter missed blocks, the pre-roll's converter takes its place.
  std::vector<float> convertPreRoll(std::unique_ptr<AlignedConverter> fresh);
  // Whether live blocks convert on from the newest captured sample (always at 16 kHz).
  bool liveIsCurrent() const;
  // One policy job, on the policy queue.
  void runPolicy(std::optional<DeviceChoice> device, std::optional<bool> warm, int ticket);
  // Cools down, stores the choice and answers whether the engine was warm (under lifecycle_).
  bool switchDevice(const DeviceChoice& choice);
  // Under mutex_, on the render thread.
  void meter(std::span<const float> samples);
  void feedEcho(std::span<const float> samples);
  void resetMeters();

  DeviceCatalog& catalog_;
  platform::AudioOutput& output_;
  std::function<void(std::string_view)> log_;
  platform::Clock& uptime_;

  mutable std::recursive_mutex lifecycle_;
  std::unique_ptr<platform::AudioCaptureStream> unit_;  // under lifecycle_; absent while cold

  // Render thread only, and warm-up or cool-down while the stream is stopped: the block, mixed to mono.
  std::vector<float> renderBuffer_;
  std::size_t renderBufferCapacity_ = 4096;

  mutable std::mutex mutex_;
  State state_ = State::cold;
  double nativeSampleRate_ = 0;
  std::vector<float> preBuffer_;       // the ring at the native rate
  std::int64_t preBufferWriteIndex_ = 0;  // samples written since warm-up (not wrapped)
  std::int64_t preBufferCapacity_ = 0;
  std::unique_ptr<AlignedConverter> liveConverter_;  // absent at 16 kHz and while no channel is fed
  std::int64_t liveConverted_ = 0;                   // native samples the live converter has taken, from warm-up
  std::map<platform::Uuid, std::shared_ptr<SamplePipeline>> activePipelines_;
  std::map<platform::Uuid, std::int64_t> deliveredSamples_;
  std::optional<std::string> selectedDeviceUIDStorage_;
  std::optional<int> selectedChannelStorage_;
  MomentaryLoudness loudness_{48000};
  int directWarmUps_ = 0;

  // Meters (under mutex_).
  float currentLevel_ = 0;
  float meterPeak_ = 0;
  float frequencyLowPass_ = 0;
  float frequencyUpperPass_ = 0;
  float smoothedFrequencyDb_[3] = {-60, -60, -60};
  AudioFrequencyLevels frequencyLevels_;
  float smoothedDb_ = -60;

  // Echo (under mutex_).
  bool echoEnabled_ = false;
  std::unique_ptr<platform::PlaybackStream> echoStream_;
  std::vector<float> echoDelayBuffer_;     // the delay ring: echoDelaySamples while on, empty while off
  std::int64_t echoDelayWriteIdx_ = 0;     // samples written since echo started (not wrapped)
  std::vector<float> echoAccum_;           // delayed samples waiting for a playback write

  std::optional<DeviceChoice> pendingDevice_;  // under lifecycle_
  platform::SerialQueue policyQueue_{"org.tamsel.audio.policy"};
};

}  // namespace tamsel::app::capture
