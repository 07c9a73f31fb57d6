#include "engine/offline/head_word_timer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/base/check.h"
#include "engine/timing/head_word_timer_log.h"
#include "engine/timing/timing_decode.h"

namespace tamsel::engine {

namespace {

constexpr double samplesPerSecond = 16000.0;
constexpr int64_t samplesPerFrame = 160;
constexpr int64_t framesPerChunk = 100, rowsPerChunk = 13, framesPerRow = 8;
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// Rows of equal-width float vectors as one float32 array [rows, width].
mx::array stacked(const std::vector<const std::vector<float>*>& rows) {
  const auto width = rows.empty() ? 0 : rows.front()->size();
  std::vector<float> flat(rows.size() * width);
  for (size_t i = 0; i < rows.size(); ++i) std::memcpy(flat.data() + i * width, rows[i]->data(), width * sizeof(float));
  return mx::array(flat.begin(), {static_cast<int32_t>(rows.size()), static_cast<int32_t>(width)}, mx::float32);
}

}  // namespace

HeadWordTimer::HeadWordTimer(std::shared_ptr<const TimingHead> head, std::shared_ptr<const TokenByteTable> tokenBytes)
    : head_(std::move(head)), bytes_(std::move(tokenBytes)), capture_(std::make_shared<TimingCapture>()) {}

HeadWordTimer::RowClock HeadWordTimer::clock(int64_t row, int64_t melFrames, int64_t scheduledEnd) const {
  const int64_t chunk = row / rowsPerChunk, k = row % rowsPerChunk;
  const int64_t m0 = chunk * framesPerChunk + k * framesPerRow;
  const int64_t m1 = std::min({chunk * framesPerChunk + framesPerChunk, m0 + framesPerRow, melFrames});
  const int64_t a = m0 * samplesPerFrame;
  int64_t b = std::min(scheduledEnd, m1 * samplesPerFrame);
  if (b <= a) b = a + 1;
  const auto pieces = sourceMap.spans({a, b});
  double weighted = 0, total = 0;
  bool continuous = true;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const auto [start, count] = pieces[i];
    weighted += static_cast<double>(count) * (static_cast<double>(start) + static_cast<double>(count) / 2.0);
    total += static_cast<double>(count);
    if (i + 1 < pieces.size() && start + count != pieces[i + 1].first) continuous = false;
  }
  return {weighted / std::max(total, 1.0) / samplesPerSecond, static_cast<double>(pieces.front().first) / samplesPerSecond,
          continuous};
}

std::optional<std::vector<int>> HeadWordTimer::runs(std::span<const RowClock> clocks) {
  if (!TimingDecode::spansWithinSpeech.load()) return std::nullopt;
  std::vector<int> labels;
  labels.reserve(clocks.size());
  for (size_t i = 0; i < clocks.size(); ++i) {
    if (i == 0) {
      labels.push_back(0);
      continue;
    }
    const bool joined = clocks[i - 1].continuous && clocks[i].continuous && clocks[i].start - clocks[i - 1].start <= runGap;
    labels.push_back(joined ? labels.back() : labels.back() + 1);
  }
  return labels;
}

int64_t HeadWordTimer::transcriptBegin(std::span<const std::int32_t> tokens, int64_t s) {
  TAMSEL_CHECK(s >= 0, "HeadWordTimer: textStart and from are not negative");
  const auto p = static_cast<size_t>(std::min<int64_t>(s, static_cast<int64_t>(tokens.size())));
  const auto marker = std::find(tokens.begin() + static_cast<std::ptrdiff_t>(p), tokens.end(), transcriptStart);
  return marker == tokens.end() ? static_cast<int64_t>(p) : marker - tokens.begin() + 1;
}

std::vector<WordUnit> HeadWordTimer::unitsFrom(std::span<const std::int32_t> tokens, int64_t t0, bool finished) const {
  std::vector<WordUnit> units = WordUnits::units(tokens.subspan(static_cast<size_t>(t0)), *bytes_, finished);
  for (WordUnit& u : units) {
    u.first += t0;
    u.last += t0;
  }
  return units;
}

std::optional<std::vector<float>> HeadWordTimer::query(std::span<const std::int32_t> tokens, const WordUnit& unit) const {
  const auto textState = [&](int64_t index) -> const std::vector<float>* {
    auto found = capture_->text().find(index);
    if (found == capture_->text().end() || found->second.token != tokens[static_cast<size_t>(index)]) return nullptr;
    return &found->second.state;
  };
  const std::vector<float>* before = unit.first - 1 >= 0 ? textState(unit.first - 1)
                                                          : (capture_->scaffold() ? &*capture_->scaffold() : nullptr);
  const std::vector<float>* last = textState(unit.last);
  if (!before || !last) return std::nullopt;
  std::vector<float> joined(*before);
  joined.insert(joined.end(), last->begin(), last->end());
  return joined;
}

std::optional<HeadWordTimer::Scored> HeadWordTimer::score(const std::vector<std::vector<float>>& queries,
                                                          std::pair<int64_t, int64_t> audioRows,
                                                          const mx::array& encoderRows, int64_t melFrames,
                                                          int64_t scheduledEnd) const {
  TAMSEL_CHECK(audioRows.first <= audioRows.second && encoderRows.ndim() == 3 && encoderRows.shape(0) == 1 &&
                   encoderRows.shape(1) == audioRows.second - audioRows.first,
               "HeadWordTimer: one encoder row [1, rows, E] per audio row of the window");
  Scored scored;
  std::vector<const std::vector<float>*> states;
  for (int64_t r = audioRows.first; r < audioRows.second; ++r) {
    auto found = capture_->audio().find(r);
    if (found == capture_->audio().end()) return std::nullopt;
    states.push_back(&found->second);
    scored.clocks.push_back(clock(r, melFrames, scheduledEnd));
  }
  if (std::none_of(scored.clocks.begin(), scored.clocks.end(), [](const RowClock& c) { return c.continuous; }))
    return std::nullopt;
  const auto rows = static_cast<int32_t>(states.size());
  std::vector<const std::vector<float>*> q;
  for (const auto& query : queries) q.push_back(&query);
  std::vector<uint8_t> maskValues;
  for (const RowClock& c : scored.clocks) {
    maskValues.push_back(c.continuous ? 1 : 0);
    scored.centers.push_back(c.center);
  }
  const mx::array mask = mx::astype(mx::array(maskValues.begin(), {rows}, mx::uint8), mx::bool_);
  const mx::array encoder = mx::astype(mx::reshape(encoderRows, {rows, encoderRows.shape(2)}), mx::float32);
  mx::array out;  // [W, 2, T]
  try {
    out = mx::contiguous((*head_)(stacked(q), stacked(states), encoder, mask));
  } catch (const mx::Error& error) {
    // A head made for another decoder's widths times nothing; the words keep the times they have.
    headWordTimerLog().error(std::string("timing head does not fit the decoder: ") + error.what());
    return std::nullopt;
  }
  const float* data = out.data<float>();
  for (size_t w = 0; w < queries.size(); ++w) {
    const float* word = data + w * 2 * static_cast<size_t>(rows);
    scored.scores.push_back({std::vector<float>(word, word + rows), std::vector<float>(word + rows, word + 2 * rows)});
  }
  return scored;
}

void HeadWordTimer::maskStartBefore(std::vector<float>& start, const std::vector<double>& centers, double limit) {
  for (size_t r = 0; r < start.size(); ++r)
    if (centers[r] < limit - timeTolerance) start[r] = minusInfinity;
}

void HeadWordTimer::maskEndAfter(std::vector<float>& end, const std::vector<double>& centers, double limit) {
  for (size_t r = 0; r < end.size(); ++r)
    if (centers[r] > limit + timeTolerance) end[r] = minusInfinity;
}

std::optional<HeadWordTimer::Times> HeadWordTimer::timesOf(const Item& item) {
  return item.frozen ? item.delivered : item.estimate;
}

void HeadWordTimer::observe(std::span<const std::int32_t> tokens, int64_t finalized, std::pair<int64_t, int64_t> audioRows,
                            const mx::array& encoderRows, int64_t melFrames, int64_t scheduledEnd, bool finish) {
  const std::vector<WordUnit> units = unitsFrom(tokens, transcriptBegin(tokens, textStart), finish);
  std::vector<std::string> words;
  for (const WordUnit& u : units) words.push_back(u.word);
  capture_->prune(audioRows.first, static_cast<int64_t>(tokens.size()));

  std::vector<std::optional<std::vector<float>>> queries;
  for (const WordUnit& u : units) queries.push_back(u.complete ? query(tokens, u) : std::nullopt);
  std::vector<std::optional<Times>> predictions(units.size());

  // Retirement: a word whose first estimate starts before the audio the window still holds.
  std::vector<bool> retiredHere(units.size(), false);
  std::optional<double> minStart;
  for (int64_t r = audioRows.first; r < audioRows.second; ++r) {
    const RowClock c = clock(r, melFrames, scheduledEnd);
    if (c.continuous) minStart = std::min(minStart.value_or(c.start), c.start);
  }
  size_t common = 0;
  while (common < live_.size() && common < words.size() && words[common] == live_[common].word) ++common;
  if (minStart) {
    for (size_t j = 0; j < common; ++j) {
      if (live_[j].firstEstimate && live_[j].firstEstimate->first < *minStart) retired_.insert(live_[j].id);
      if (retired_.contains(live_[j].id)) retiredHere[j] = true;
    }
  }

  std::vector<size_t> pending;
  for (size_t j = 0; j < units.size(); ++j)
    if (queries[j] && !retiredHere[j] && static_cast<int64_t>(j) >= frozenCount_) pending.push_back(j);

  if (!pending.empty()) {
    std::vector<std::vector<float>> q;
    for (size_t j : pending) q.push_back(*queries[j]);
    if (auto scored = score(q, audioRows, encoderRows, melFrames, scheduledEnd)) {
      const auto labels = runs(scored->clocks);
      // Groups of consecutive positions, each kept between its neighbours' times.
      for (size_t g = 0; g < pending.size();) {
        size_t h = g + 1;
        while (h < pending.size() && pending[h] == pending[h - 1] + 1) ++h;
        std::vector<std::vector<std::vector<float>>> group(scored->scores.begin() + static_cast<std::ptrdiff_t>(g),
                                                           scored->scores.begin() + static_cast<std::ptrdiff_t>(h));
        const auto prev = static_cast<int64_t>(pending[g]) - 1;
        if (prev >= 0 && prev < static_cast<int64_t>(common))
          if (auto t = timesOf(live_[static_cast<size_t>(prev)])) maskStartBefore(group.front()[0], scored->centers, t->second);
        const size_t next = pending[h - 1] + 1;
        if (next < common)
          if (auto t = timesOf(live_[next])) maskEndAfter(group.back()[1], scored->centers, t->first);
        if (auto spans = TimingDecode::monotoneSpans(group, TimingDecode::zeroSpanPenalty, labels); spans && !spans->empty())
          for (size_t i = 0; i < spans->size(); ++i)
            predictions[pending[g + i]] = Times{scored->centers[static_cast<size_t>((*spans)[i].first)],
                                                scored->centers[static_cast<size_t>((*spans)[i].second)]};
        g = h;
      }
    }
  }

  update(words, predictions, finalized, units, finish);

  if (frozenCount_ > 0) {
    const auto f = static_cast<size_t>(frozenCount_);
    const int64_t keepFrom = f < units.size() ? units[f].first - 1 : units[f - 1].last;
    capture_->pruneTextBefore(keepFrom);
  }
}

void HeadWordTimer::update(const std::vector<std::string>& words, const std::vector<std::optional<Times>>& predictions,
                           int64_t finalizedTokens, const std::vector<WordUnit>& units, bool finish) {
  size_t c = 0;
  while (c < live_.size() && c < words.size() && words[c] == live_[c].word) ++c;
  if (static_cast<int64_t>(c) < frozenCount_) {
    headWordTimerLog().error("finalized word " + live_[c].word + " revised to " + (c < words.size() ? words[c] : "nothing"));
    frozenCount_ = static_cast<int64_t>(c);
  }
  live_.resize(c);
  for (size_t j = c; j < words.size(); ++j) {
    Item item;
    item.id = nextID_++;
    item.word = words[j];
    live_.push_back(std::move(item));
  }
  for (size_t j = 0; j < live_.size() && j < units.size(); ++j) live_[j].tokenEnd = units[j].last + 1;

  int64_t ready = 0;
  while (ready < static_cast<int64_t>(units.size()) && units[static_cast<size_t>(ready)].complete &&
         units[static_cast<size_t>(ready)].last < finalizedTokens)
    ++ready;
  int64_t end = std::max(ready, frozenCount_);

  for (size_t j = 0; j < live_.size() && j < predictions.size(); ++j) {
    Item& item = live_[j];
    if (item.frozen || !predictions[j]) continue;
    if (static_cast<int64_t>(j) < end && item.estimate) continue;  // about to freeze: keeps its times
    if (!item.firstEstimate) item.firstEstimate = predictions[j];
    if (holdFirstEstimate && item.estimate) continue;
    item.estimate = predictions[j];
  }
  if (finish) end = static_cast<int64_t>(live_.size());
  for (int64_t j = frozenCount_; j < end; ++j) {
    Item& item = live_[static_cast<size_t>(j)];
    item.frozen = true;
    item.delivered = item.estimate;
  }
  frozenCount_ = end;
}

std::optional<HeadWordTimer::Times> HeadWordTimer::newestWordSpan(std::span<const std::int32_t> tokens, int64_t from,
                                                                  std::pair<int64_t, int64_t> audioRows,
                                                                  const mx::array& encoderRows, int64_t melFrames,
                                                                  int64_t scheduledEnd, int64_t jointWords) {
  std::vector<WordUnit> complete;
  for (WordUnit& u : unitsFrom(tokens, transcriptBegin(tokens, std::max(from, textStart)), false))
    if (u.complete) complete.push_back(std::move(u));
  if (complete.empty()) return std::nullopt;
  const int64_t newest = complete.back().last;
  if (lastTimedWordEnd >= newest) return std::nullopt;
  lastTimedWordEnd = newest;

  std::vector<std::vector<float>> joint;
  const auto take = static_cast<size_t>(std::clamp<int64_t>(jointWords, 0, static_cast<int64_t>(complete.size())));
  for (size_t k = 0; k < take; ++k) {
    auto q = query(tokens, complete[complete.size() - 1 - k]);
    if (!q) break;
    joint.insert(joint.begin(), std::move(*q));
  }
  if (joint.empty()) return std::nullopt;
  auto scored = score(joint, audioRows, encoderRows, melFrames, scheduledEnd);
  if (!scored) return std::nullopt;
  if (jointWords >= static_cast<int64_t>(complete.size()) && joint.size() == complete.size() && frozenCount_ >= 1)
    if (const auto& delivered = live_[static_cast<size_t>(frozenCount_ - 1)].delivered)
      maskStartBefore(scored->scores.front()[0], scored->centers, delivered->second);
  auto spans = TimingDecode::monotoneSpans(scored->scores, TimingDecode::zeroSpanPenalty, runs(scored->clocks));
  if (!spans || spans->empty()) return std::nullopt;
  return Times{scored->centers[static_cast<size_t>(spans->back().first)],
               scored->centers[static_cast<size_t>(spans->back().second)]};
}

std::vector<LiveWord> HeadWordTimer::words() const {
  std::vector<LiveWord> out;
  for (const Item& item : live_) {
    const std::optional<Times> t = timesOf(item);
    out.push_back({.id = item.id,
                   .word = item.word,
                   .start = t ? std::optional(t->first) : std::nullopt,
                   .end = t ? std::optional(t->second) : std::nullopt,
                   .frozen = item.frozen,
                   .firstStart = item.firstEstimate ? std::optional(item.firstEstimate->first) : std::nullopt,
                   .tokenEnd = item.tokenEnd});
  }
  return out;
}

}  // namespace tamsel::engine
