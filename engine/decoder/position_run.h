#pragma once
// PositionRun: a run of new rows at consecutive logical positions, so that rotary embedding treats rows
// whose positions jump (text after audio, rewound rows) with one call per run.
#include <cstdint>
#include <vector>

namespace tamsel::engine {

struct PositionRun {
  int64_t start;  // logical position of the run's first row
  int64_t row;    // index of that row among the forward's new rows
  int64_t count;  // rows in the run

  // Positions 10, 11, 12, 40, 41 give (10, 0, 3) and (40, 3, 2); no positions give no runs.
  static std::vector<PositionRun> runs(const std::vector<int64_t>& positions);

  friend bool operator==(const PositionRun&, const PositionRun&) = default;
};

}  // namespace tamsel::engine
