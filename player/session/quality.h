#pragma once
// The quality menu of a server title: play the file unchanged, or have the server transcode it down
// to a capped bitrate from a fixed ladder.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::player {

struct Quality {
  enum class Kind { original, capped };
  Kind kind = Kind::original;
  // Bits per second: the source's when known (original), the cap (capped).
  std::optional<std::int64_t> bitrate{};
  bool operator==(const Quality&) const = default;
  auto operator<=>(const Quality&) const = default;

  static Quality original(std::optional<std::int64_t> bitrate) { return {Kind::original, bitrate}; }
  static Quality capped(std::int64_t bitrate) { return {Kind::capped, bitrate}; }
  static constexpr std::int64_t ladder[] = {20'000'000, 8'000'000, 4'000'000, 2'000'000, 1'000'000};

  // The original, then every cap below the source's bitrate (all of them when it is unknown).
  static std::vector<Quality> choices(std::optional<std::int64_t> original);
  // "8 Mb/s", "2.5 Mb/s": no decimals when whole or at least 10, else one.
  static std::string rate(std::int64_t bitrate);
  // "4 Mb/s (transcoded)", "Original (direct play) · 3.2 Mb/s".
  std::string title() const;
  bool isOriginal() const { return kind == Kind::original; }
};

}  // namespace tamsel::player
