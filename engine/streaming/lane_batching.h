#pragma once
// Lane batching: how the lanes of one session that pulse together share their decoder forwards. Each
// round takes the next pending forward of every lane still pulsing and runs them as one batched decoder
// call (batched), one call per lane (serial), or batched and also each alone on a copy of its cache,
// recording how far the two differ (checked). LaneRound and LaneForwardCheck are the diagnostic records
// of a round and of one lane's comparison.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::engine {

// Raw values "batched", "serial", "checked".
enum class LaneBatching { batched, serial, checked };
std::string_view rawValue(LaneBatching mode);
std::optional<LaneBatching> laneBatchingNamed(std::string_view text);

struct LaneRound {
  int64_t lanes = 0;  // lanes with a forward in the round
  int64_t rows = 0;   // the largest row count among them
  bool prefill = false;
  bool shared = false;  // one batched call
  double seconds = 0;
  double buildSeconds = 0;
  bool operator==(const LaneRound&) const = default;
  // {"lanes", "rows", "prefill", "shared", "seconds", "buildSeconds"}.
  std::string json() const;
  static std::optional<LaneRound> fromJSON(std::string_view text);
};

struct LaneForwardCheck {
  int64_t lane = 0;  // index in the session's lanes, −1 when not there
  int64_t lanes = 0;
  int64_t rows = 0;
  bool prefill = false;
  float maxAbs = 0;           // largest difference of the batched and lone hidden rows
  int64_t disagreements = 0;  // rows whose greedy choice differs
  std::optional<float> gap;   // over those rows, the least (lone top − lone score of the batched choice)
  bool operator==(const LaneForwardCheck&) const = default;
  // {"lane", "lanes", "rows", "prefill", "maxAbs", "disagreements", "gap"}; "gap" left out when absent.
  std::string json() const;
  static std::optional<LaneForwardCheck> fromJSON(std::string_view text);
};

}  // namespace tamsel::engine
