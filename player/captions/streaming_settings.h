#pragma once
// StreamingSettings: nineteen tuning knobs of the streaming captioner that change without a
// rebuild: sixteen fields of StreamingCaptionerConfig, two process-wide engine switches and the
// choice of timing head. A knob's value comes from the launch overrides when they hold its key
// (a text that must read wholly as a number), else from the standard user defaults; a knob with no
// value leaves the engine's default in place.
//
// The player applies this machine's knobs (apply, with chooseHead first); the link applies the
// values a peer sent (applyValues), which are outside input: each knob has a ceiling well above
// every option and engine default, and a peer's value above it, or a negative one for a seconds or
// integer knob, is ignored like an unreadable one. From any source, a value that is not finite, or
// an integer knob's value outside the signed 64-bit range, is never cast: the knob has no value and
// its label reads "no value".
//
// No lock: the host fills the overrides before captions start. The engine switches and the
// fallback head cache are process-wide; the cache is guarded so two providers may choose at once.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/captions/streaming_captioner_records.h"
#include "engine/offline/offline_asr.h"
#include "engine/streaming/inference_service.h"
#include "platform/defaults/user_defaults.h"
#include "player/captions/launch_overrides.h"

namespace tamsel::player {

class StreamingSettings {
 public:
  enum class Conversion { seconds, integer, toggle, laneRows, engineSwitch };

  struct Knob {
    std::string_view key;
    std::string_view title;
    std::vector<double> options;
    std::string_view unit;  // "s", "tokens", "on/off" or empty
    Conversion conversion;
    double ceiling;  // a peer's value above this is ignored (switches: no ceiling)

    std::string_view id() const { return key; }
    // "off"/"on" for on/off knobs; else the number ("10", "0.5") and the unit; "no value" for a
    // number that cannot be a value of the knob.
    std::string label(double value) const;
    // A value the knob can hold: finite, and within 64 bits for an integer knob.
    bool representable(double value) const;
  };

  static const Knob pulse, right, audio, text, maxTokens, warmup, brannet, lookahead, stop, stopTranslation,
      sentences, cadence, minDraft, translationWords, holdFirst, spansWithinSpeech, batchedKernel, laneRows,
      fallbackHead;
  // The nineteen knobs in the settings view's order.
  static const std::vector<const Knob*>& all();

  // `defaults`: the process's standard suite.
  StreamingSettings(std::shared_ptr<platform::UserDefaults> defaults, const LaunchOverrides& overrides);

  std::optional<double> value(const Knob& knob) const;
  // Absent removes the stored value; an override keeps winning.
  void set(const Knob& knob, std::optional<double> value) const;

  // This machine's knobs into the configuration, and the two engine switches.
  void apply(engine::StreamingCaptionerConfig& config) const;
  // A peer's values (key → decimal text) into the configuration; the engine switches and the
  // stored settings are not touched, unknown keys ignored, values past a knob's bounds ignored.
  static void applyValues(engine::StreamingCaptionerConfig& config, const std::map<std::string, std::string>& values);
  // This machine's knob values as decimal text ("10.0"), for sending to a peer.
  std::map<std::string, std::string> values() const;
  // One line describing the configuration the knobs produce (sets the engine switches).
  std::string summary() const;
  // Sets the service's timing head: the cross034 fallback head beside the pack's files when the
  // `fallbackHead` knob is exactly 1 and it loads, else the pack's own. Returns the line saying which.
  std::string chooseHead(engine::InferenceService& service, const engine::OfflineASR& asr) const;

 private:
  std::shared_ptr<platform::UserDefaults> defaults_;
  const LaunchOverrides& overrides_;
};

// A text that reads wholly as a decimal number (a leading "+" allowed), else none.
std::optional<double> parseKnobNumber(std::string_view text);

}  // namespace tamsel::player
