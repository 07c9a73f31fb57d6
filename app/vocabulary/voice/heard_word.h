#pragma once
// A half-open span of a take's samples (16 kHz), and one word the speech engine heard in a take with
// its span in the whole take (not in the transcribed clip): the word edit sheet makes them from the
// engine's timed text, the imprint editor draws them.
#include <cstdint>
#include <string>

namespace tamsel::app::vocabulary {

struct SampleRange {
  std::int64_t lower = 0;
  std::int64_t upper = 0;  // exclusive
  bool operator==(const SampleRange&) const = default;
};

struct HeardWord {
  std::string word;
  SampleRange range;
  bool operator==(const HeardWord&) const = default;
};

}  // namespace tamsel::app::vocabulary
