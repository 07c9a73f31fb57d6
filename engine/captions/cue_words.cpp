// Timing display units: from forced-aligner words by position, from recogniser word spans through a
// longest common subsequence of lexical pieces, and attaching timed words to cues built without them.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/captions/cue_builder.h"
#include "engine/captions/unicode_text.h"
#include "engine/offline/media_log.h"
#include "engine/offline/word_units.h"

namespace tamsel::engine::CueBuilder {

std::vector<TimedWord> words(std::string_view text, std::span<const AlignedWord> aligned, double offset) {
  const auto found = units(text);
  std::vector<TimedWord> out;
  if (found.size() == aligned.size()) {
    for (std::size_t k = 0; k < found.size(); ++k) {
      out.push_back({found[k].text, offset + aligned[k].start, offset + std::max(aligned[k].start, aligned[k].end),
                     found[k].joined});
    }
    return out;
  }
  char line[128];
  std::snprintf(line, sizeof line, "aligner returned %ld words for %ld display units; words dropped",
                static_cast<long>(aligned.size()), static_cast<long>(found.size()));
  mediaLog(line);
  const std::size_t paired = std::min(found.size(), aligned.size());
  for (std::size_t k = 0; k < paired; ++k) {
    out.push_back({found[k].text, offset + aligned[k].start, offset + aligned[k].end, found[k].joined});
  }
  return out;
}

std::vector<std::pair<int64_t, int64_t>> lcsPairs(std::span<const std::string> a, std::span<const std::string> b) {
  std::vector<std::pair<int64_t, int64_t>> pairs;
  if (a.empty() || b.empty()) return pairs;
  std::vector<std::string> left, right;
  for (const auto& s : a) left.push_back(unicode::nfc(s));
  for (const auto& s : b) right.push_back(unicode::nfc(s));
  const std::size_t n = a.size(), m = b.size();
  std::vector<int64_t> table((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> int64_t& { return table[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      at(i, j) = left[i] == right[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (left[i] == right[j]) {
      pairs.emplace_back(static_cast<int64_t>(i), static_cast<int64_t>(j));
      ++i;
      ++j;
    } else if (at(i + 1, j) < at(i, j + 1)) {
      ++j;
    } else {
      ++i;  // on a tie the element of a is skipped
    }
  }
  return pairs;
}

std::vector<TimedWord> words(std::string_view text, std::span<const WordSpan> spans, double offset, double end) {
  const auto found = units(text);
  std::vector<std::string> pieces;
  std::vector<std::size_t> pieceUnit;
  for (std::size_t u = 0; u < found.size(); ++u) {
    for (auto& piece : WordUnits::lexical(found[u].text)) {
      pieces.push_back(std::move(piece));
      pieceUnit.push_back(u);
    }
  }
  std::vector<std::string> spanWords;
  for (const auto& span : spans) spanWords.push_back(span.word);

  struct Interval {
    double start, end;
  };
  std::vector<std::optional<Interval>> intervals(found.size());
  bool any = false;
  for (const auto& [p, s] : lcsPairs(pieces, spanWords)) {
    const auto& span = spans[static_cast<std::size_t>(s)];
    const Interval got{offset + span.start, offset + std::max(span.start, span.end)};
    auto& slot = intervals[pieceUnit[static_cast<std::size_t>(p)]];
    slot = slot ? Interval{std::min(slot->start, got.start), std::max(slot->end, got.end)} : got;
    any = true;
  }
  if (!any) return spreadWords(text, offset, end);

  std::vector<TimedWord> out;
  for (std::size_t j = 0; j < found.size();) {
    if (intervals[j]) {
      out.push_back({found[j].text, intervals[j]->start, intervals[j]->end, found[j].joined});
      ++j;
      continue;
    }
    std::size_t k = j;
    while (k < found.size() && !intervals[k]) ++k;
    const bool timedAfter = k < found.size();
    const double t = j > 0 ? out.back().end : std::min(offset, intervals[k]->start);
    const double v = timedAfter ? intervals[k]->start : std::max(end, t);
    const double step = (v - t) / static_cast<double>(k - j);
    for (std::size_t m = 0; j + m < k; ++m) {
      const auto& unit = found[j + m];
      out.push_back({unit.text, t + static_cast<double>(m) * step, t + static_cast<double>(m + 1) * step, unit.joined});
    }
    j = k;
  }
  return out;
}

void attachWords(std::vector<Cue>& cues, std::span<const WordSpan> spans, double offset, double end) {
  if (cues.empty()) return;
  std::string text;
  for (const auto& cue : cues) {
    for (const auto& line : cue.lines) {
      if (!text.empty()) text += ' ';
      text += line;
    }
  }
  const auto timed = words(text, spans, offset, end);
  std::size_t cursor = 0;
  for (auto& cue : cues) {
    std::vector<std::vector<TimedWord>> slices;
    for (const auto& line : cue.lines) {
      const std::size_t count = units(line).size();
      if (cursor + count > timed.size()) return;  // this cue and the later ones keep their words
      slices.emplace_back(timed.begin() + static_cast<std::ptrdiff_t>(cursor),
                          timed.begin() + static_cast<std::ptrdiff_t>(cursor + count));
      cursor += count;
    }
    cue.lineWords = std::move(slices);
  }
}

}  // namespace tamsel::engine::CueBuilder
