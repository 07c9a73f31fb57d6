#include "player/cast/hevc_parameter_sets.h"

namespace tamsel::player {

namespace hevc {

std::expected<Record, Failure> parseRecord(std::span<const std::uint8_t> record) {
  if (record.size() < 23 || record.size() > maxRecordBytes || record[0] != 1) return incompatible();
  Record parsed;
  parsed.lengthSize = (record[21] & 3) + 1;
  std::size_t at = 23;
  bool seen[3] = {false, false, false};
  for (std::size_t array = 0; array < record[22]; ++array) {
    if (record.size() - at < 3) return incompatible();
    Record::Array layout{at, 0, record[at] & 0x3f};
    const std::size_t units = be16(record, at + 1);
    at += 3;
    for (std::size_t i = 0; i < units; ++i) {
      if (record.size() - at < 2) return incompatible();
      const std::size_t length = be16(record, at);
      at += 2;
      if (length < 2 || length > record.size() - at) return incompatible();
      const auto unit = record.subspan(at, length);
      const int type = unitType(unit[0]);
      if (type != layout.type) return incompatible();
      if (isParameterSet(type)) {
        seen[type - vps] = true;
        parsed.parameterSets.insert(unitOf(unit));
        if (parsed.parameterSets.size() > maxParameterSets) return overLimit();
      }
      at += length;
    }
    layout.end = at;
    parsed.arrays.push_back(layout);
  }
  if (at != record.size() || !seen[0] || !seen[1] || !seen[2]) return incompatible();
  return parsed;
}

std::expected<void, Failure> forEachUnit(std::span<const std::uint8_t> sample, int lengthSize,
                                         const std::function<std::expected<void, Failure>(std::span<const std::uint8_t>)>& unit) {
  if (sample.size() > maxSampleBytes) return overLimit();
  const auto size = static_cast<std::size_t>(lengthSize);
  std::size_t at = 0, count = 0;
  while (at < sample.size()) {
    if (count++ == maxSampleUnits) return overLimit();
    if (sample.size() - at < size) return incompatible();
    std::size_t length = 0;
    for (std::size_t i = 0; i < size; ++i) length = (length << 8) | sample[at + i];
    at += size;
    if (length < 2 || length > sample.size() - at) return incompatible();
    if (auto visited = unit(sample.subspan(at, length)); !visited) return visited;
    at += length;
  }
  return {};
}

}  // namespace hevc

std::expected<LocalAirPlayHEVCSamples, LocalAirPlayHEVCSamples::Failure> LocalAirPlayHEVCSamples::make(
    std::span<const std::uint8_t> configuration) {
  auto record = hevc::parseRecord(configuration);
  if (!record) return std::unexpected(record.error());
  return LocalAirPlayHEVCSamples(hevc::Bytes(configuration.begin(), configuration.end()), std::move(*record));
}

std::expected<std::optional<hevc::Bytes>, LocalAirPlayHEVCSamples::Failure> LocalAirPlayHEVCSamples::removingParameterSets(
    std::span<const std::uint8_t> sample) const {
  // First pass: check every unit and see whether anything goes; the copy is made only then.
  bool drops = false, keeps = false;
  auto checked = hevc::forEachUnit(sample, lengthSize_, [&](std::span<const std::uint8_t> unit) -> std::expected<void, Failure> {
    if (!hevc::isParameterSet(hevc::unitType(unit[0]))) {
      keeps = true;
      return {};
    }
    if (!parameterSets_.contains(hevc::unitOf(unit))) return std::unexpected(Failure::of(Failure::Kind::incompatibleFragment));
    drops = true;
    return {};
  });
  if (!checked) return std::unexpected(checked.error());
  if (!keeps) return std::unexpected(Failure::of(Failure::Kind::incompatibleFragment));
  if (!drops) return std::optional<hevc::Bytes>();
  hevc::Bytes kept;
  kept.reserve(sample.size());
  const auto lengthSize = static_cast<std::size_t>(lengthSize_);
  hevc::forEachUnit(sample, lengthSize_, [&](std::span<const std::uint8_t> unit) -> std::expected<void, Failure> {
    if (!hevc::isParameterSet(hevc::unitType(unit[0]))) kept.insert(kept.end(), unit.data() - lengthSize, unit.data() + unit.size());
    return {};
  });
  return std::optional<hevc::Bytes>(std::move(kept));
}

}  // namespace tamsel::player
