#pragma once
// LiveWord: a timed word of a streaming transcript, as every snapshot carries it. Times are seconds of
// source audio. Its JSON form (protocol/wire/json_coding.h) writes "id", "word" and "frozen" always and
// each optional field only when it has a value.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "protocol/wire/fields.h"

namespace tamsel::engine {

struct LiveWord {
  int64_t id = 0;                      // unique within one timer, never reused
  std::string word;                    // normal form (WordUnits)
  std::optional<double> start;         // frozen: the times kept when it froze; else the current estimate
  std::optional<double> end;           // from the same pair as start
  bool frozen = false;                 // final; its times no longer change
  std::optional<double> firstStart;    // start of the first estimate it ever had
  std::optional<int64_t> tokenEnd;     // index just past its last token in the lane's token list

  bool operator==(const LiveWord&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    return std::tuple{field("id", &LiveWord::id),         field("word", &LiveWord::word),
                      field("start", &LiveWord::start),   field("end", &LiveWord::end),
                      field("frozen", &LiveWord::frozen), field("firstStart", &LiveWord::firstStart),
                      field("tokenEnd", &LiveWord::tokenEnd)};
  }
};

}  // namespace tamsel::engine
