#pragma once
// AlignedWord: one word unit the forced aligner timed, seconds from the start of the clip. Apart from
// forced_aligner.h so that the cue builder, which pairs display units with these, needs no model headers.
#include <string>
#include <tuple>

#include "protocol/wire/fields.h"

namespace tamsel::engine {

struct AlignedWord {
  std::string text;
  double start = 0;
  double end = 0;
  bool operator==(const AlignedWord&) const = default;
  static constexpr auto fields() {
    return std::tuple{protocol::field("text", &AlignedWord::text), protocol::field("start", &AlignedWord::start),
                      protocol::field("end", &AlignedWord::end)};
  }
};

}  // namespace tamsel::engine
