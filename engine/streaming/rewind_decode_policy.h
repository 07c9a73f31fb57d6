#pragma once
// RewindDecodePolicy: how a session's rewind decoding behaves, with its two presets. The session
// creator reads `textSlots` (the ring's text capacity); the text form and apply(to:) come with the
// pulse loop's settings.
#include <cstdint>
#include <optional>

namespace tamsel::engine {

struct RewindDecodePolicy {
  enum class Repetition { strict, relaxed, off };

  bool preserveStamps = false;
  int64_t stallRedecodeAfter = 0;
  int64_t stallRedecodeDepth = 16;
  Repetition repetition = Repetition::off;
  std::optional<int64_t> audioLookback;
  std::optional<double> rewindSeconds;
  std::optional<double> runawayTokensPerSecond;
  int64_t textSlots = 45;
  std::optional<double> freezeSeconds;
  int64_t frozenContext = 0;

  // The values of init().
  static const RewindDecodePolicy& baseline();
  // Stamps kept, look-back 0, rewind 1.0 s, runaway 25 tokens/s, 64 text slots, freeze 4.2 s.
  static const RewindDecodePolicy& rewindDefault();

  bool operator==(const RewindDecodePolicy&) const = default;
};

inline const RewindDecodePolicy& RewindDecodePolicy::baseline() {
  static const RewindDecodePolicy policy{};
  return policy;
}

inline const RewindDecodePolicy& RewindDecodePolicy::rewindDefault() {
  static const RewindDecodePolicy policy{.preserveStamps = true,
                                         .audioLookback = 0,
                                         .rewindSeconds = 1.0,
                                         .runawayTokensPerSecond = 25.0,
                                         .textSlots = 64,
                                         .freezeSeconds = 4.2};
  return policy;
}

}  // namespace tamsel::engine
