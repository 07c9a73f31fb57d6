#include "engine/streaming/pause_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/base/check.h"
#include "platform/base/decimal_text.h"
#include "platform/base/file.h"
#include "platform/os/crypto.h"

namespace tamsel::engine {
namespace {

constexpr double kFrameSeconds = 0.016;  // one 256-sample tracker frame at 16 kHz
constexpr double kMargin = 0.04;         // speech-adjacent seconds kept at either side
constexpr double kEps = 1e-9;

bool within(std::pair<double, double> times, std::pair<double, double> span) {
  return times.first >= span.first - kEps && times.second <= span.second + kEps;
}

int64_t unitEnd(const PauseRowFilter::Unit& unit) {
  if (const auto* row = std::get_if<PauseRowFilter::Row>(&unit)) return row->row + 1;
  return std::get<PauseRowFilter::Pause>(unit).end;
}

}  // namespace

std::expected<PauseRowWeights, PauseRowsError> PauseRowWeights::load(const std::filesystem::path& file,
                                                                     std::optional<int64_t> floorMs) {
  const std::string path = file.string();
  mx::SafetensorsLoad loaded;
  try {
    loaded = mx::load_safetensors(path, mx::Device{mx::Device::cpu});
  } catch (const mx::Error& error) {
    return std::unexpected(PauseRowsError{0, path + ": " + error.what()});
  }
  auto& [arrays, metadata] = loaded;
  const auto vector = arrays.find("pause.vector"), duration = arrays.find("pause.duration");
  if (vector == arrays.end() || duration == arrays.end())
    return std::unexpected(PauseRowsError{1, path + ": no pause.vector / pause.duration"});
  if (!floorMs) {
    const auto text = metadata.find("floor_ms");
    if (text != metadata.end()) floorMs = platform::parseWholeNumber(text->second);
    if (!floorMs) return std::unexpected(PauseRowsError{2, path + ": no floor_ms"});
  }
  if (vector->second.ndim() != 1 || duration->second.shape() != vector->second.shape())
    return std::unexpected(
        PauseRowsError{3, path + ": pause.vector and pause.duration are not one-dimensional vectors of one shape"});
  PauseRowWeights weights = fromArrays(vector->second, duration->second, *floorMs, file.filename().string());
  if (const auto bytes = platform::readFileBytes(file, platform::file_limits::table)) {
    const auto digest = platform::sha256(*bytes);
    weights.sha256 = platform::hexText(digest);
  }
  return weights;
}

std::expected<std::optional<PauseRowWeights>, PauseRowsError> PauseRowWeights::inPack(
    const std::filesystem::path& pack) {
  const auto file = pack / packFile;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  auto weights = load(file);
  if (!weights) return std::unexpected(weights.error());
  return std::optional(std::move(*weights));
}

std::optional<PauseRowWeights> PauseRowWeights::inPackOrNone(const std::filesystem::path& pack) {
  auto weights = inPack(pack);
  if (weights) return std::move(*weights);
  std::fprintf(stderr, "pause rows off: %s\n", weights.error().description().c_str());
  return std::nullopt;
}

PauseRowWeights PauseRowWeights::fromArrays(mx::array vector, mx::array duration, int64_t floorMs,
                                            std::string source, bool dropOnly) {
  TAMSEL_CHECK(vector.ndim() == 1 && duration.shape() == vector.shape(),
               "PauseRowWeights: vector and duration must be one-dimensional of one shape");
  // Copied out of the file's mapping so that the weights outlive it.
  const auto copy = [](const mx::array& a) {
    const std::vector<float> values = mx::astype(a, mx::float32).to_vector<float>();
    return mx::array(values.begin(), a.shape());
  };
  return PauseRowWeights{copy(vector), copy(duration), floorMs, std::move(source), std::nullopt, dropOnly};
}

PauseRowWeights PauseRowWeights::makeDropOnly(int64_t floorMs) {
  return fromArrays(mx::zeros({1}, mx::float32), mx::zeros({1}, mx::float32), floorMs, "drop", true);
}

mx::array PauseRowWeights::pauseRow(double seconds) const {
  const float lnSeconds = float(std::log(std::max(seconds, 0.001)));
  return mx::add(vector, mx::multiply(mx::array(lnSeconds), duration));
}

PauseRowFilter::PauseRowFilter(PauseRowWeights weights, int64_t rowsPerChunk, VoiceActivityTracker vad)
    : weights(std::move(weights)), rowsPerChunk(rowsPerChunk), vad(std::move(vad)) {
  TAMSEL_CHECK(rowsPerChunk >= 1, "PauseRowFilter: chunks without rows");
}

void PauseRowFilter::reset() {
  vad.reset();
  cache_.clear();
  cacheBase_ = decided_ = handed_ = droppedRows_ = 0;
  units_.clear();
}

std::pair<double, double> PauseRowFilter::rowTimes(int64_t row) const {
  const double a = double(row / rowsPerChunk) + double(row % rowsPerChunk) / double(rowsPerChunk);
  return {a, a + 1.0 / double(rowsPerChunk)};
}

PauseRowFilter::Spans PauseRowFilter::spans(bool final) const {
  const std::vector<float>& scores = scoresOverride ? *scoresOverride : vad.scores();
  Spans out;
  const int64_t count = int64_t(scores.size());
  const double lead = double(std::max<int64_t>(weights.floorMs - 40, 0)) / 1000.0;
  for (int64_t s = 0; s < count;) {
    if (scores[size_t(s)] >= 0.5f) {
      ++s;
      continue;
    }
    int64_t e = s;
    while (e < count && scores[size_t(e)] < 0.5f) ++e;
    const double start = double(s) * kFrameSeconds, end = double(e) * kFrameSeconds - kMargin;
    if (start + lead < end) out.spans.emplace_back(start + lead, end);
    if (e == count && !final) out.openStart = start;
    s = e;
  }
  out.scoredEnd = double(count) * kFrameSeconds;
  return out;
}

std::optional<std::pair<int64_t, mx::array>> PauseRowFilter::hand(int64_t start, const mx::array& rows, bool final) {
  const int64_t n = rows.shape(1);
  // 1. The cache: the new rows replace cached ones from start on.
  if (cache_.empty()) cacheBase_ = start;
  TAMSEL_CHECK(start >= cacheBase_, "PauseRowFilter: a hand starts below the cached rows");
  TAMSEL_CHECK(cacheBase_ + int64_t(cache_.size()) >= start, "PauseRowFilter: a hand leaves a gap");
  cache_.resize(size_t(start - cacheBase_), rows);
  for (int64_t i = 0; i < n; ++i)
    cache_.push_back(mx::slice(rows, {0, int32_t(i), 0}, {1, int32_t(i + 1), rows.shape(2)}));
  handed_ = std::max(handed_, start + n);

  // 2–4. Spans, the first unit the hand touches, and the open pause's length.
  const Spans found = spans(final);
  const auto spanOf = [&](std::pair<double, double> times) -> const std::pair<double, double>* {
    for (const auto& span : found.spans)
      if (within(times, span)) return &span;
    return nullptr;
  };
  int64_t firstAffected = int64_t(units_.size());
  for (size_t u = 0; u < units_.size(); ++u)
    if (unitEnd(units_[u]) > start) {
      firstAffected = int64_t(u);
      break;
    }
  if (!units_.empty())
    if (auto* last = std::get_if<Pause>(&units_.back()))
      if (const auto* span = spanOf(rowTimes(last->first))) {
        const double length = span->second - span->first;
        if (std::abs(length - last->seconds) > kEps) {
          last->seconds = length;
          firstAffected = std::min(firstAffected, int64_t(units_.size()) - 1);
        }
      }

  // 5. Decide the rows handed in.
  const int64_t before = int64_t(units_.size());
  const double lead = double(std::max<int64_t>(weights.floorMs - 40, 0)) / 1000.0;
  while (decided_ < handed_) {
    const int64_t j = decided_;
    const auto times = rowTimes(j);
    if (const auto* span = spanOf(times)) {
      if (!weights.dropOnly) {
        auto* last = units_.empty() ? nullptr : std::get_if<Pause>(&units_.back());
        if (last && last->end == j && spanOf(rowTimes(last->first)) == span) {
          last->end = j + 1;
          last->seconds = span->second - span->first;
          firstAffected = std::min(firstAffected, int64_t(units_.size()) - 1);
        } else {
          units_.push_back(Pause{j, j + 1, span->second - span->first});
        }
      }
      ++droppedRows_;
    } else {
      // A row that may still turn out to lie in the open silence's pause waits for more audio.
      if (!final && found.openStart && times.first >= *found.openStart + lead - kEps &&
          times.second > found.scoredEnd - kMargin - kEps)
        break;
      units_.push_back(Row{j});
    }
    decided_ = j + 1;
  }

  // 6–7. The decoder rows from the first changed unit on.
  const int64_t first = std::min(before, firstAffected);
  if (first >= int64_t(units_.size())) return std::nullopt;
  std::vector<mx::array> parts;
  for (size_t u = size_t(first); u < units_.size(); ++u) {
    if (const auto* row = std::get_if<Row>(&units_[u])) {
      TAMSEL_CHECK(row->row >= cacheBase_ && row->row - cacheBase_ < int64_t(cache_.size()),
                   "PauseRowFilter: a row re-emitted after it was trimmed");
      parts.push_back(cache_[size_t(row->row - cacheBase_)]);
    } else {
      const auto& pause = std::get<Pause>(units_[u]);
      parts.push_back(mx::reshape(mx::astype(weights.pauseRow(pause.seconds), rows.dtype()), {1, 1, int32_t(weights.width())}));
    }
  }
  return std::pair{first, mx::concatenate(parts, 1)};
}

int64_t PauseRowFilter::encoderRow(int64_t decoderRow) const {
  if (decoderRow >= int64_t(units_.size())) return decided_;
  const Unit& unit = units_[size_t(std::max<int64_t>(decoderRow, 0))];
  if (const auto* row = std::get_if<Row>(&unit)) return row->row;
  return std::get<Pause>(unit).first;
}

void PauseRowFilter::trim(int64_t row) {
  const int64_t drop = std::min(std::max<int64_t>(row - cacheBase_, 0), int64_t(cache_.size()));
  if (drop <= 0) return;
  cache_.erase(cache_.begin(), cache_.begin() + drop);
  cacheBase_ += drop;
}

}  // namespace tamsel::engine
