#pragma once
// RewindDecodePolicy: how a session's rewind decoding behaves, with its two presets and a one-line text
// form that settings store and logs print ("stamps,lookback=0,text=64,rewind=1.0,runaway=25.0,freeze=4.2").
// The session creator reads `textSlots` (the ring's text capacity); apply(to:) copies the rest into a lane's
// pulse loop.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

  // The policy a text describes; none for any text outside the grammar (never anything worse).
  static std::optional<RewindDecodePolicy> parse(std::string_view text);
  // The text form; parsing it gives this policy back (the depth reads back as 16 while re-decoding is off).
  std::string description() const;
  // Copies every field but textSlots into the loop; absent optionals clear the loop's values.
  void apply(class PulseLoop& loop) const;

  bool operator==(const RewindDecodePolicy&) const = default;
};

std::string_view name(RewindDecodePolicy::Repetition repetition);
std::optional<RewindDecodePolicy::Repetition> repetitionNamed(std::string_view text);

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
