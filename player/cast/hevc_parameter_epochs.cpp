#include "player/cast/hevc_parameter_epochs.h"

#include <algorithm>
#include <string>
#include <utility>

namespace tamsel::player {

namespace {

using Failure = LocalAirPlayRepackagerFailure;

std::unexpected<Failure> unsupported(std::string detail) {
  return std::unexpected(Failure::unsupportedConfiguration(std::move(detail)));
}
using hevc::overLimit;

int typeOf(const hevc::Unit& unit) { return hevc::unitType(static_cast<std::uint8_t>(unit[0])); }

bool fits(const std::vector<hevc::Unit>& inBand, const LocalAirPlayHEVCSamples& epoch) {
  return std::all_of(inBand.begin(), inBand.end(), [&](const hevc::Unit& unit) { return epoch.parameterSets().contains(unit); });
}

}  // namespace

std::expected<hevc::Bytes, Failure> LocalAirPlayHEVCConfigurations::normalized(std::span<const std::uint8_t> record) {
  const auto parsed = hevc::parseRecord(record);
  if (!parsed) return std::unexpected(parsed.error());
  hevc::Bytes copy(record.begin(), record.end());
  for (const auto& array : parsed->arrays) {
    if (hevc::isParameterSet(array.type)) copy[array.begin] |= 0x80;
  }
  return copy;
}

std::expected<LocalAirPlayHEVCConfigurations, Failure> LocalAirPlayHEVCConfigurations::make(
    std::span<const std::uint8_t> configuration) {
  auto record = normalized(configuration);
  if (!record) return std::unexpected(record.error());
  auto samples = LocalAirPlayHEVCSamples::make(*record);
  if (!samples) return std::unexpected(samples.error());
  return LocalAirPlayHEVCConfigurations(std::move(*record), std::move(*samples));
}

std::expected<std::size_t, Failure> LocalAirPlayHEVCConfigurations::selection(std::span<const std::uint8_t> sample,
                                                                              std::optional<std::size_t> current,
                                                                              bool keyframe, bool discover) {
  std::vector<hevc::Unit> inBand;  // distinct, in their order
  bool picture = false;
  auto walked = hevc::forEachUnit(sample, samples_.front().lengthSize(),
                                  [&](std::span<const std::uint8_t> unit) -> std::expected<void, Failure> {
    const int type = hevc::unitType(unit[0]);
    if (hevc::isParameterSet(type)) {
      if (picture) return unsupported("parameter sets after a picture in one packet");
      hevc::Unit bytes = hevc::unitOf(unit);
      if (std::find(inBand.begin(), inBand.end(), bytes) == inBand.end()) inBand.push_back(std::move(bytes));
      if (inBand.size() > hevc::maxParameterSets) return overLimit();
    } else if (hevc::isPicture(type)) {
      picture = true;
    }
    return {};
  });
  if (!walked) return std::unexpected(walked.error());

  if (current && *current < samples_.size() && fits(inBand, samples_[*current])) return *current;
  if (inBand.empty() && samples_.size() == 1) return 0;
  std::vector<std::size_t> candidates;
  for (std::size_t epoch = 0; epoch < samples_.size(); ++epoch) {
    if (fits(inBand, samples_[epoch])) candidates.push_back(epoch);
  }
  if (inBand.empty()) return unsupported("ambiguous random-access parameter sets");
  if (candidates.size() == 1) {
    if (!current || keyframe) return candidates.front();
    return unsupported("configuration change outside a keyframe");
  }
  if (candidates.size() > 1) return unsupported("ambiguous random-access parameter sets");
  if (!discover) return unsupported("unknown or missing random-access parameter sets");
  return discoverEpoch(inBand);
}

std::expected<std::size_t, Failure> LocalAirPlayHEVCConfigurations::discoverEpoch(const std::vector<hevc::Unit>& inBand) {
  bool kinds[3] = {false, false, false};
  std::vector<const hevc::Unit*> pictureSets;
  std::size_t sharedInBand = 0;
  for (const auto& unit : inBand) {
    kinds[typeOf(unit) - hevc::vps] = true;
    if (typeOf(unit) == hevc::pps) pictureSets.push_back(&unit);
  }
  if (!kinds[0] || !kinds[1] || !kinds[2]) return unsupported("unknown or missing random-access parameter sets");
  const auto& first = samples_.front().parameterSets();
  std::size_t firstShared = 0, firstPictureSets = 0;
  for (const auto& unit : first) (typeOf(unit) == hevc::pps ? firstPictureSets : firstShared)++;
  bool sameShared = true;
  for (const auto& unit : inBand) {
    if (typeOf(unit) == hevc::pps) continue;
    ++sharedInBand;
    sameShared = sameShared && first.contains(unit);
  }
  if (!sameShared || sharedInBand != firstShared || pictureSets.size() != 1 || firstPictureSets != 1) {
    return unsupported("only unambiguous PPS epochs with identical VPS/SPS are supported");
  }
  if (configurations_.size() >= maxEpochs) return overLimit();
  const hevc::Unit& pictureSet = *pictureSets.front();
  if (pictureSet.size() > 65535) return overLimit();

  const hevc::Bytes& base = configurations_.front();
  const auto layout = hevc::parseRecord(base);
  if (!layout) return std::unexpected(layout.error());
  hevc::Bytes record(base.begin(), base.begin() + 23);
  for (const auto& array : layout->arrays) {
    if (array.type == hevc::pps) {
      record.insert(record.end(), {0xA2, 0x00, 0x01, std::uint8_t(pictureSet.size() >> 8), std::uint8_t(pictureSet.size())});
      record.insert(record.end(), pictureSet.begin(), pictureSet.end());
    } else {
      record.insert(record.end(), base.begin() + array.begin, base.begin() + array.end);
    }
  }
  if (record.size() > hevc::maxRecordBytes) return overLimit();
  auto samples = LocalAirPlayHEVCSamples::make(record);
  if (!samples) return std::unexpected(samples.error());
  configurations_.push_back(std::move(record));
  samples_.push_back(std::move(*samples));
  return configurations_.size() - 1;
}

void LocalAirPlayHEVCConfigurations::swapWithFirst(std::size_t epoch) {
  if (epoch == 0 || epoch >= configurations_.size()) return;
  std::swap(configurations_[0], configurations_[epoch]);
  std::swap(samples_[0], samples_[epoch]);
}

}  // namespace tamsel::player
