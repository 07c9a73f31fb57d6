#pragma once
// AlignedWord: a word the forced aligner timed, in seconds from the first sample of the aligned audio.
#include <string>

namespace tamsel::engine {

struct AlignedWord {
  std::string text;
  double start = 0;
  double end = 0;
  bool operator==(const AlignedWord&) const = default;
};

}  // namespace tamsel::engine
