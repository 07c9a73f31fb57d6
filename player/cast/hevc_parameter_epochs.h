#pragma once
// On Linux: the HEVC parameter-set epochs of a local title repackaged as HLS for a UPnP renderer.
// LocalAirPlayHEVCConfigurations: the parameter-set epochs of one HEVC title. Every epoch shares the
// VPS and SPS of the stream's own record and has a single PPS of its own; a sample's in-band
// parameter sets name its epoch, which may change only at a keyframe. Epoch i is sample description
// i + 1 of the canonical "init.mp4". A value for one repackaging, used from one thread.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "player/cast/hevc_parameter_sets.h"

namespace tamsel::player {

class LocalAirPlayHEVCConfigurations {
 public:
  using Failure = LocalAirPlayRepackagerFailure;
  static constexpr std::size_t maxEpochs = 8;

  // The record with the completeness bit set on its VPS, SPS and PPS arrays, every other byte as it is.
  static std::expected<hevc::Bytes, Failure> normalized(std::span<const std::uint8_t> record);
  // One epoch: the stream's record, normalised.
  static std::expected<LocalAirPlayHEVCConfigurations, Failure> make(std::span<const std::uint8_t> configuration);

  // The epoch of a sample, given the previous sample's epoch; with `discover`, a keyframe carrying
  // the shared VPS and SPS and a new PPS adds an epoch. A failure leaves the value unchanged.
  std::expected<std::size_t, Failure> selection(std::span<const std::uint8_t> sample, std::optional<std::size_t> current,
                                                bool keyframe, bool discover);
  // Makes `epoch` the first, so that epoch 0 is the one the title starts with.
  void swapWithFirst(std::size_t epoch);

  const std::vector<hevc::Bytes>& configurations() const { return configurations_; }
  const std::vector<LocalAirPlayHEVCSamples>& samples() const { return samples_; }

 private:
  LocalAirPlayHEVCConfigurations(hevc::Bytes configuration, LocalAirPlayHEVCSamples samples)
      : configurations_{std::move(configuration)}, samples_{std::move(samples)} {}
  std::expected<std::size_t, Failure> discoverEpoch(const std::vector<hevc::Unit>& inBand);

  std::vector<hevc::Bytes> configurations_;
  std::vector<LocalAirPlayHEVCSamples> samples_;
};

}  // namespace tamsel::player
