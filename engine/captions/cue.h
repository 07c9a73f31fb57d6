#pragma once
// The two records every caption is built from: a timed display word and a subtitle cue. Plain values;
// their JSON forms go through protocol/wire/json_coding.h (an absent lineWords is left out).
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/wire/fields.h"

namespace tamsel::engine {

// One display unit (a word with its punctuation, or one ideograph) with its span in seconds.
struct TimedWord {
  std::string text;
  double start = 0;
  double end = 0;
  bool joined = false;  // attaches to the previous unit without a space; never the first of a text

  bool operator==(const TimedWord&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    return std::tuple{field("text", &TimedWord::text), field("start", &TimedWord::start), field("end", &TimedWord::end),
                      field("joined", &TimedWord::joined)};
  }
};

// One subtitle cue: shown from start to end, its lines top to bottom.
struct Cue {
  double start = 0;
  double end = 0;
  std::vector<std::string> lines;
  // Per line, the timed words shown on it: kept on request, or given by word attachment.
  std::optional<std::vector<std::vector<TimedWord>>> lineWords;

  // The lines joined with one space.
  std::string text() const;

  bool operator==(const Cue&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    return std::tuple{field("start", &Cue::start), field("end", &Cue::end), field("lines", &Cue::lines),
                      field("lineWords", &Cue::lineWords)};
  }
};

}  // namespace tamsel::engine
