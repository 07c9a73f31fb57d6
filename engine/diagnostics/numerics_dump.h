#pragma once
// NumericsDump: the process-wide numerics-dump file that lets two runs of the recogniser be compared
// line by line. When the environment variable TAMSEL_NUMERICS_DUMP holds a path, the first use creates
// that file empty (replacing an old one) and every write() appends one JSON object and a line feed;
// otherwise there is no dump and writes do nothing. Callers test enabled() before building a line.
//
// hash(float array) is hash(bytes) of the floats' little-endian bytes (the form the streaming session's
// "session" line uses for its primer audio).
//
// Thread-safe: the serial number and the file are guarded by one lock.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mx/mx.h"

namespace tamsel::engine {

class NumericsDump {
 public:
  static constexpr const char* environmentVariable = "TAMSEL_NUMERICS_DUMP";

  struct Candidate {
    int32_t token = 0;
    float logit = 0;
    bool operator==(const Candidate&) const = default;
  };

  // One line; "n" and "kind" are always written, the others only when set. JSON keys are the field names.
  struct Line {
    int64_t n = 0;  // set by write()
    std::string kind;
    std::optional<std::string> primerAudio{}, prefix{};
    std::optional<int64_t> prefixRows{}, pass{};
    std::optional<std::vector<std::string>> mel{};
    std::optional<std::string> out{};
    std::optional<std::vector<int64_t>> handed{};
    std::optional<int64_t> index{}, rows{};
    std::optional<std::string> hidden{}, logits{};
    std::optional<std::vector<std::vector<Candidate>>> top{}, top32{};

    // The line's JSON text without the line feed (plain sorted form).
    std::string json() const;
  };

  // Whether the dump file is open (opens it on the first call).
  static bool enabled();
  // Numbers the line with the next serial (1, 2, …), writes it and a line feed. A line that cannot be
  // encoded is dropped, its serial used up. Nothing when the dump is off.
  static void write(Line line);

  // Per row of `array` reshaped to rows × last axis as float32: the k largest entries, largest first.
  static std::vector<std::vector<Candidate>> top(const mx::array& array, int64_t k);

  // 64-bit FNV-1a of the bytes, lower-case hexadecimal without leading zeros ("abc" → "e71fa2190541574b").
  static std::string hash(std::span<const uint8_t> bytes);
  static std::string hash(std::span<const float> values);
};

}  // namespace tamsel::engine
