#pragma once
// On Linux: reads an HEVC configuration record and strips its parameter sets from samples for fragmented MP4.
// LocalAirPlayHEVCSamples: one HEVC decoder configuration record ("hvcC" payload) read with its
// parameter sets, and the stripping of those sets from samples: an "hvc1" sample entry carries
// every VPS, SPS and PPS in its record and none in the samples. A sample that carries a set the
// record does not know is refused. Pure values; any thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "player/cast/hls_repackager_failure.h"

namespace tamsel::player {

namespace hevc {

using Failure = LocalAirPlayRepackagerFailure;
using Bytes = std::vector<std::uint8_t>;
// A whole NAL unit (header included) as a hashable byte string.
using Unit = std::string;

inline constexpr std::size_t maxRecordBytes = 1 << 20;
inline constexpr std::size_t maxParameterSets = 1024;
inline constexpr std::size_t maxSampleBytes = 64 << 20;
inline constexpr std::size_t maxSampleUnits = 100000;
inline constexpr int vps = 32, sps = 33, pps = 34;

// The failures the HEVC and fragment readers give most: a fragment unlike the one announced, a limit passed.
inline std::unexpected<Failure> incompatible() { return std::unexpected(Failure::of(Failure::Kind::incompatibleFragment)); }
inline std::unexpected<Failure> overLimit() { return std::unexpected(Failure::of(Failure::Kind::resourceLimit)); }

// The big-endian 16-bit field at `at` (the caller has checked that it fits).
inline std::size_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::size_t(bytes[at]) << 8) | bytes[at + 1];
}

inline int unitType(std::uint8_t firstByte) { return (firstByte >> 1) & 0x3f; }
inline bool isParameterSet(int type) { return type == vps || type == sps || type == pps; }
inline bool isPicture(int type) { return type <= 31; }

// A record's layout: where each array starts and ends, and its parameter sets.
struct Record {
  struct Array {
    std::size_t begin = 0;  // the array's first byte (completeness and type)
    std::size_t end = 0;
    int type = 0;
  };
  int lengthSize = 4;
  std::vector<Array> arrays;
  std::unordered_set<Unit> parameterSets;
};
// incompatibleFragment for any break of the layout, resourceLimit beyond 1024 parameter sets.
std::expected<Record, Failure> parseRecord(std::span<const std::uint8_t> record);

// Calls `unit` with each NAL unit of a sample (its length field excluded) and the offset of its
// length field; resourceLimit over 64 MiB or 100000 units, incompatibleFragment for a length below
// 2 or past the end. Stops with the callback's failure.
std::expected<void, Failure> forEachUnit(std::span<const std::uint8_t> sample, int lengthSize,
                                         const std::function<std::expected<void, Failure>(std::span<const std::uint8_t>)>& unit);

inline Unit unitOf(std::span<const std::uint8_t> bytes) { return Unit(bytes.begin(), bytes.end()); }

}  // namespace hevc

class LocalAirPlayHEVCSamples {
 public:
  using Failure = LocalAirPlayRepackagerFailure;
  static std::expected<LocalAirPlayHEVCSamples, Failure> make(std::span<const std::uint8_t> configuration);

  // The sample without the parameter sets the record carries; none when it had none (the sample
  // stays as it is). incompatibleFragment for a set the record lacks or a sample of sets only.
  std::expected<std::optional<hevc::Bytes>, Failure> removingParameterSets(std::span<const std::uint8_t> sample) const;

  const hevc::Bytes& configuration() const { return configuration_; }
  int lengthSize() const { return lengthSize_; }
  const std::unordered_set<hevc::Unit>& parameterSets() const { return parameterSets_; }

 private:
  LocalAirPlayHEVCSamples(hevc::Bytes configuration, hevc::Record record)
      : configuration_(std::move(configuration)), lengthSize_(record.lengthSize),
        parameterSets_(std::move(record.parameterSets)) {}
  hevc::Bytes configuration_;
  int lengthSize_;
  std::unordered_set<hevc::Unit> parameterSets_;
};

}  // namespace tamsel::player
