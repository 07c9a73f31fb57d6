// Cue layout: line wrapping and line groups, cutting untimed text into cue groups, the least-cost
// segmentation of timed words into cues, and settling of display ends.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "engine/captions/cue_builder.h"
#include "platform/base/check.h"

namespace tamsel::engine::CueBuilder {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

int64_t length(std::span<const TimedWord> words) { return characterCount(join(words)); }

std::vector<std::string> joined(const std::vector<std::vector<TimedWord>>& groups) {
  std::vector<std::string> out;
  out.reserve(groups.size());
  for (const auto& group : groups) out.push_back(join(group));
  return out;
}

// C = maxLineChars × maxLines, which the caller keeps within 64 bits.
int64_t capacity(const CueRules& rules) {
  int64_t product = 0;
  TAMSEL_CHECK(!__builtin_mul_overflow(rules.maxLineChars, rules.maxLines, &product),
               "maxLineChars × maxLines overflows");
  return product;
}

// Whether a run of two or more words is too long for one cue's lines.
bool overflowsLines(std::span<const TimedWord> run, int64_t runLength, const CueRules& rules) {
  return runLength > rules.maxLineChars &&
         static_cast<int64_t>(wrapGroups(run, rules.maxLineChars).size()) > rules.maxLines;
}

}  // namespace

std::vector<std::vector<TimedWord>> wrapGroups(std::span<const TimedWord> words, int64_t width) {
  std::vector<std::vector<TimedWord>> groups;
  if (words.empty()) return groups;
  std::vector<TimedWord> line{words.front()};
  for (const auto& word : words.subspan(1)) {
    std::vector<TimedWord> tried = line;
    tried.push_back(word);
    if (length(tried) > width) {
      groups.push_back(std::move(line));
      line = {word};
    } else {
      line = std::move(tried);
    }
  }
  groups.push_back(std::move(line));
  return groups;
}

std::vector<std::string> wrap(std::span<const TimedWord> words, int64_t width) {
  return joined(wrapGroups(words, width));
}

std::vector<std::vector<TimedWord>> lineGroups(std::span<const TimedWord> words, const CueRules& rules) {
  const int64_t width = rules.maxLineChars;
  if (words.size() <= 1 || length(words) <= width) return {std::vector<TimedWord>(words.begin(), words.end())};
  std::optional<std::size_t> best;
  double bestScore = kInfinity;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const int64_t left = length(words.first(k));
    const int64_t right = length(words.subspan(k));
    if (left > width || right > width) continue;
    double score = 0.1 * static_cast<double>(std::llabs(left - right));
    const auto ends = boundary(words[k - 1].text);
    if (ends == 0) score -= 3;
    if (ends == 1) score -= 2;
    if (right < left) score += 0.5;
    if (words[k].joined) score += 1;
    if (score < bestScore) {
      bestScore = score;
      best = k;
    }
  }
  if (!best) return wrapGroups(words, width);
  return {std::vector<TimedWord>(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(*best)),
          std::vector<TimedWord>(words.begin() + static_cast<std::ptrdiff_t>(*best), words.end())};
}

std::vector<std::string> lines(std::span<const TimedWord> words, const CueRules& rules) {
  return joined(lineGroups(words, rules));
}

std::vector<std::vector<TimedWord>> split(std::span<const TimedWord> words, const CueRules& rules) {
  const int64_t width = rules.maxLineChars;
  const auto whole = std::vector<TimedWord>(words.begin(), words.end());
  const int64_t total = length(words);
  if (words.size() <= 1 || total <= width || static_cast<int64_t>(wrap(words, width).size()) <= rules.maxLines) {
    return {whole};
  }
  const double groupCapacity = static_cast<double>(capacity(rules));
  const double target = static_cast<double>(total) / std::ceil(static_cast<double>(total) / groupCapacity);
  const std::size_t n = words.size();
  std::vector<double> best(n + 1, kInfinity);
  std::vector<std::size_t> from(n + 1, 0);
  best[0] = 0;
  for (std::size_t e = 1; e <= n; ++e) {
    const double endCost = e == n ? 0.0 : [&] {
      const auto ends = boundary(words[e - 1].text);
      return !ends ? 3.0 : *ends == 1 ? 1.0 : 0.0;
    }();
    for (std::size_t s = e; s-- > 0;) {
      const auto group = words.subspan(s, e - s);
      const int64_t groupLength = length(group);
      if (group.size() >= 2 && overflowsLines(group, groupLength, rules)) break;
      if (!std::isfinite(best[s])) continue;
      const double cost = 10 + 0.05 * std::abs(static_cast<double>(groupLength) - target) + endCost;
      if (best[s] + cost < best[e]) {
        best[e] = best[s] + cost;
        from[e] = s;
      }
    }
  }
  std::vector<std::vector<TimedWord>> groups;
  for (std::size_t e = n; e > 0; e = from[e]) {
    groups.emplace_back(words.begin() + static_cast<std::ptrdiff_t>(from[e]),
                        words.begin() + static_cast<std::ptrdiff_t>(e));
  }
  std::ranges::reverse(groups);
  return groups;
}

std::vector<Cue> cues(std::span<const TimedWord> words, const CueRules& rules, std::optional<double> until,
                      bool keepWords) {
  std::vector<Cue> out;
  const std::size_t n = words.size();
  if (n == 0) return out;
  const int64_t cueCapacity = capacity(rules);
  std::vector<std::optional<int64_t>> ends(n);
  for (std::size_t k = 0; k < n; ++k) ends[k] = boundary(words[k].text);

  std::vector<double> cost(n + 1, kInfinity);
  std::vector<std::size_t> from(n + 1, 0);
  cost[0] = 0;
  for (std::size_t f = 1; f <= n; ++f) {
    const TimedWord& last = words[f - 1];
    double pause = 0;
    bool innerSentenceEnd = false;  // some word of w[i..f−2] ends a sentence
    for (std::size_t i = f; i-- > 0;) {
      const bool several = f - i >= 2;
      if (several) {
        const double gap = words[i + 1].start - words[i].end;
        if (ends[i] || gap >= rules.midSentencePause) pause = std::max(pause, gap);
        if (ends[i] == 0) innerSentenceEnd = true;
      }
      const auto candidate = words.subspan(i, f - i);
      const int64_t chars = length(candidate);
      const double spoken = last.end - words[i].start;
      if (several && (chars > cueCapacity || spoken > rules.maxDuration || pause >= rules.splitPause ||
                      overflowsLines(candidate, chars, rules))) {
        break;
      }
      if (!std::isfinite(cost[i])) continue;
      double price;
      if (f < n) {
        const double after = words[f].start - last.end;
        const auto endsWith = ends[f - 1];
        if (!endsWith) {
          price = after >= 0.5 ? 2.0 : after >= 0.25 ? 3.0 : 4.5;
        } else if (*endsWith == 1) {
          price = after >= 0.3 ? 1.5 : 2.0;
        } else {
          price = 1.0;
        }
        if (words[f].joined) price += 1;
        if (chars < 12) price += 1.5;
        if (!endsWith && innerSentenceEnd) price += 2;
      } else {
        price = chars < 12 ? 2.5 : 1.0;
      }
      const double shown = std::max(spoken + rules.linger, rules.minDuration);
      const double rate = static_cast<double>(chars) / shown;
      if (rate > rules.maxCharsPerSecond) price += 0.3 * (rate - rules.maxCharsPerSecond);
      if (cost[i] + price < cost[f]) {
        cost[f] = cost[i] + price;
        from[f] = i;
      }
    }
  }
  for (std::size_t f = n; f > 0; f = from[f]) {
    const auto range = words.subspan(from[f], f - from[f]);
    auto groups = lineGroups(range, rules);
    Cue cue{range.front().start, range.back().end, joined(groups), std::nullopt};
    if (keepWords) cue.lineWords = std::move(groups);
    out.push_back(std::move(cue));
  }
  std::ranges::reverse(out);
  settle(out, rules, until);
  return out;
}

void settle(std::vector<Cue>& cues, const CueRules& rules, std::optional<double> until) {
  for (std::size_t k = 0; k < cues.size(); ++k) {
    const double s = cues[k].start;
    const double e = cues[k].end;
    double end = std::min(s + std::max(rules.maxDuration, e - s), std::max(e + rules.linger, s + rules.minDuration));
    if (k + 1 < cues.size()) {
      end = std::min(end, std::max(e, cues[k + 1].start - rules.minGap));
    } else if (until) {
      end = std::min(end, std::max(e, *until));
    }
    cues[k].end = std::max(s + 0.04, end);
  }
}

std::vector<Cue> cues(std::span<const std::string> texts, std::span<const Cue> timing, const CueRules& rules) {
  TAMSEL_CHECK(texts.size() == timing.size(), "cues(texts:timing:): one timing cue per text");
  std::vector<Cue> out;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    std::vector<TimedWord> words;
    for (auto& unit : units(texts[k])) words.push_back({std::move(unit.text), 0, 0, unit.joined});
    if (words.empty()) continue;
    const auto groups = split(words, rules);
    int64_t total = 0;
    std::vector<int64_t> lengths;
    for (const auto& group : groups) total += lengths.emplace_back(length(group));
    const double span = timing[k].end - timing[k].start;
    double t = timing[k].start;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const double end = t + span * static_cast<double>(lengths[g]) / static_cast<double>(std::max<int64_t>(total, 1));
      out.push_back({t, end, lines(groups[g], rules), std::nullopt});
      t = end;
    }
  }
  return out;
}

}  // namespace tamsel::engine::CueBuilder
