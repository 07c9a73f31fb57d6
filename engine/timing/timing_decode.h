#pragma once
// Monotone span decoding: turns each word's start and end scores over the audio frames into one
// (start, end) frame pair per word, all in order, by dynamic programming over the frames.
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

namespace tamsel::engine::TimingDecode {

// What a word whose start and end frame coincide costs (every caller passes this).
inline constexpr float zeroSpanPenalty = 2.0f;

// Whether the streaming word timer keeps each word inside one speech run. Process-wide, set by the
// caption settings and read at every decode; a decode may see the old value once.
inline std::atomic<bool> spansWithinSpeech{true};

// words[w][0] holds word w's start score per frame, words[w][1] its end score; F is the length of
// the first word's first row. `runs`, when given, holds one run number per frame.
//
// The result maximises the sum over words of start[s] + end[e] (minus the penalty when s = e) under
// s ≤ e, each word starting at or after the frame where the previous one ends (a frame may be shared)
// and, with runs, s and e in the same run. Ties go to the earliest start for a given end, the earliest
// end for the last word, and the latest end of the previous word. Cost W · F².
//
// No words, or a first word without rows, give an empty list; nothing when no path has a finite
// score (every frame masked, say). Every word must have two rows of at least F entries, and `runs` at
// least F entries.
std::optional<std::vector<std::pair<int, int>>> monotoneSpans(const std::vector<std::vector<std::vector<float>>>& words,
                                                              float zeroSpanPenalty,
                                                              const std::optional<std::vector<int>>& runs);

}  // namespace tamsel::engine::TimingDecode
