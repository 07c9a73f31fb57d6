#include "swipe/tap_decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/base/check.h"
#include "protocol/wire/json_coding.h"
#include "swipe/key_sequence.h"

namespace tamsel::swipe {
namespace {

constexpr std::size_t kKeys = 26;
constexpr int kLongestCompletion = 6;  // letters beyond the taps
constexpr float kFirstKeyFloor = -8;   // a first tap must score above this on a word's first key
constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// A word abandoned once its running tap score falls below this after `taps` taps.
float abandonBelow(std::size_t taps) { return -4.0f * static_cast<float>(taps) - 9; }

// At most `limit` entries, best first; an equal score goes after those already held.
class BoundedList {
 public:
  explicit BoundedList(std::size_t limit) : limit_(limit) {}
  void offer(std::int32_t word, float score) {
    if (entries_.size() >= limit_ && !(score > entries_.back().second)) return;
    const auto at = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.second < score; });
    entries_.insert(at, {word, score});
    if (entries_.size() > limit_) entries_.pop_back();
  }
  const std::vector<std::pair<std::int32_t, float>>& entries() const { return entries_; }

 private:
  std::size_t limit_;
  std::vector<std::pair<std::int32_t, float>> entries_;
};

}  // namespace

std::expected<TapDecoder::Params, protocol::DecodeError> TapDecoder::Params::decode(std::string_view json) {
  return protocol::decodeText<Params>(json);
}

std::expected<std::string, platform::JSONWriteError> TapDecoder::Params::encode() const {
  return platform::plainJSON(protocol::encode(*this));
}

TapDecoder::TapDecoder(const Lexicon& lexicon, const Params& params, const platform::Clock& clock)
    : params(params), lexicon_(lexicon), clock_(clock) {
  index(0);
}

bool TapDecoder::setOffsets(std::optional<TapOffsets> offsets) {
  if (offsets && (offsets->sumX.size() < kKeys || offsets->sumY.size() < kKeys || offsets->count.size() < kKeys))
    return false;
  offsets_ = std::move(offsets);
  cachedOffsets_.clear();
  return true;
}

void TapDecoder::index(std::size_t first) {
  const auto count = static_cast<std::size_t>(lexicon_.count());
  letters_.reserve(count * 8);
  for (std::size_t w = first; w < count; ++w) {
    const KeySequence letters = letterKeys(lexicon_.word(static_cast<int>(w)));
    letters_.insert(letters_.end(), letters.begin(), letters.end());
    TAMSEL_CHECK(letters_.size() <= std::numeric_limits<std::int32_t>::max(), "tap index above 2^31 letters");
    letterStart_.push_back(static_cast<std::uint32_t>(letters_.size()));
    if (!letters.empty())
      buckets_[static_cast<std::int64_t>(letters.size()) * 26 + letters.front()].push_back(
          static_cast<std::int32_t>(w));
  }
}

float TapDecoder::tapScore(Vec2 tap, std::uint8_t key) const {
  const Vec2 c = centers_[key];
  const auto [ox, oy] = cachedOffsets_.empty() ? std::pair(params.offsetX, params.offsetY) : cachedOffsets_[key];
  const float dx = (tap.x - (c.x + ox)) / params.sigmaX, dy = (tap.y - (c.y + oy)) / params.sigmaY;
  return -0.5f * (dx * dx + dy * dy);
}

float TapDecoder::oneEditScore(std::span<const Vec2> taps, std::uint32_t start, std::size_t length) const {
  const std::size_t n = taps.size();
  const std::uint8_t* letters = letters_.data() + start;
  float best = kMinusInfinity;
  if (length == n + 1) {
    for (std::size_t a = 0; a < length; ++a) {  // letter a has no tap
      float sum = -params.omissionCost;
      for (std::size_t letter = 0, i = 0; letter < length; ++letter) {
        if (letter != a) sum += tapScore(taps[i++], letters[letter]);
      }
      best = std::max(best, sum);
    }
  } else if (n == length + 1) {
    for (std::size_t j = 0; j < n; ++j) {  // tap j belongs to no letter
      float sum = -params.insertionCost;
      for (std::size_t i = 0, letter = 0; i < n; ++i) {
        if (i != j) sum += tapScore(taps[i], letters[letter++]);
      }
      best = std::max(best, sum);
    }
  }
  return best;
}

TapDecoder::Result TapDecoder::decode(std::span<const Vec2> taps, const KeyboardGeometry& geometry,
                                      std::optional<std::string_view> previous,
                                      std::optional<std::span<const float>> languages, int topK,
                                      const std::optional<ContextMix>& context) {
  const platform::Clock::Instant started = clock_.now();
  Result result;
  centers_.clear();
  for (const auto& key : geometry.keys) centers_.push_back(key ? key->center() : Vec2{NAN, NAN});
  if (cachedOffsets_.empty() && offsets_) {
    for (std::size_t k = 0; k < kKeys; ++k)
      cachedOffsets_.push_back(offsets_->offset(static_cast<std::int64_t>(k), params.offsetX, params.offsetY));
  }
  if (letterStart_.size() <= static_cast<std::size_t>(lexicon_.count())) index(letterStart_.size() - 1);

  KeySequence literalKeys;
  for (const Vec2 tap : taps) {
    literalKeys.push_back(static_cast<std::uint8_t>(geometry.nearestKey(tap)));
    result.literal += static_cast<char>('a' + literalKeys.back());
  }
  const auto finish = [&] {
    result.elapsed = clock_.now() - started;
    return std::move(result);
  };
  const std::size_t n = taps.size();
  if (n == 0 || topK < 1) return finish();

  const std::optional<int> previousId = previous ? lexicon_.index(*previous) : std::nullopt;
  const std::vector<float> langLog = languages ? languageLogWeights(*languages) : std::vector<float>{};
  // (without context, with context): the lexicon's value plus the language term, then mixed.
  const auto lmTerms = [&](std::int32_t w) {
    const float o = lexicon_.lmLogProb(w, previousId);
    float g = 0;
    if (languages) {
      const std::uint32_t mask = lexicon_.languages(w);
      g = kMinusInfinity;
      for (std::size_t i = 0; i < std::min<std::size_t>(32, langLog.size()); ++i) {
        if (mask >> i & 1u) g = std::max(g, langLog[i]);
      }
      if (g == kMinusInfinity) g = langLog.empty() ? 0.0f : *std::max_element(langLog.begin(), langLog.end());
    }
    const float v = context ? context->mix(w, o) : o;
    return std::pair(o + g, g + v);
  };

  BoundedList words(static_cast<std::size_t>(topK)), completions(static_cast<std::size_t>(topK));
  std::optional<std::pair<std::int32_t, float>> contextFree;
  const auto offerContextFree = [&](std::int32_t w, float score) {
    if (context && (!contextFree || score > contextFree->second)) contextFree.emplace(w, score);
  };
  const auto bucket = [&](std::size_t length, std::uint8_t first) -> const std::vector<std::int32_t>* {
    const auto found = buckets_.find(static_cast<std::int64_t>(length) * 26 + first);
    return found == buckets_.end() ? nullptr : &found->second;
  };
  for (std::uint8_t c = 0; c < kKeys; ++c) {
    if (!std::isfinite(centers_[c].x) || !(tapScore(taps[0], c) > kFirstKeyFloor)) continue;
    for (std::size_t length = n; length <= n + kLongestCompletion; ++length) {
      const auto* ids = bucket(length, c);
      if (!ids) continue;
      for (const std::int32_t w : *ids) {
        const std::uint8_t* letters = letters_.data() + letterStart_[static_cast<std::size_t>(w)];
        float sum = 0;
        bool kept = true;
        for (std::size_t i = 0; i < n && kept; ++i) {
          sum += tapScore(taps[i], letters[i]);
          kept = !(sum < abandonBelow(i));
        }
        if (!kept) continue;
        const auto [a, b] = lmTerms(w);
        if (length == n) {
          words.offer(w, sum + params.lmWeight * b);
          offerContextFree(w, sum + params.lmWeight * a);
        } else {
          completions.offer(w, sum + params.lmWeight * b);
        }
      }
    }
    for (const std::size_t length : {n + 1, n - 1}) {
      if (length < 2) continue;
      const auto* ids = bucket(length, c);
      if (!ids) continue;
      for (const std::int32_t w : *ids) {
        const float u = oneEditScore(taps, letterStart_[static_cast<std::size_t>(w)], length);
        if (u < abandonBelow(n)) continue;
        const auto [a, b] = lmTerms(w);
        words.offer(w, u + params.lmWeight * b);
        offerContextFree(w, u + params.lmWeight * a);
      }
    }
  }

  float s = 0;
  for (std::size_t i = 0; i < n; ++i) s += tapScore(taps[i], literalKeys[i]);
  bool isProtected = false;
  float literalFree = s + params.lmWeight * params.unknownPrior;
  result.literalScore = literalFree;
  if (const auto l = lexicon_.index(result.literal)) {
    result.literalInLexicon = true;
    const auto [a, b] = lmTerms(*l);
    result.literalScore = s + params.lmWeight * b;
    literalFree = s + params.lmWeight * a;
    isProtected = params.wordFloor < lexicon_.logPrior(*l);
  }
  const auto correct = [&](const std::optional<std::pair<std::int32_t, float>>& top,
                           float literalScore) -> std::optional<std::string> {
    if (!top) return std::nullopt;
    const float margin = isProtected ? params.wordMargin : params.margin;
    if (!(margin < top->second - literalScore)) return std::nullopt;
    const auto w = static_cast<std::size_t>(top->first);
    const bool sameKeys = std::equal(letters_.begin() + letterStart_[w], letters_.begin() + letterStart_[w + 1],
                                     literalKeys.begin(), literalKeys.end());
    if (sameKeys && result.literalInLexicon) return std::nullopt;
    return lexicon_.word(top->first);
  };
  const auto& list = words.entries();
  result.correction = correct(list.empty() ? std::nullopt : std::optional(list.front()), result.literalScore);
  if (!context) {
    result.correctionWithoutContext = result.correction;
  } else {
    result.correctionWithoutContext = correct(contextFree, literalFree);
    if (contextFree && (list.empty() || list.front().first != contextFree->first))
      result.topWithoutContext = lexicon_.word(contextFree->first);
  }
  for (const auto& [w, score] : list) result.words.push_back({lexicon_.word(w), score});
  for (const auto& [w, score] : completions.entries()) result.completions.push_back(lexicon_.word(w));
  return finish();
}

void TapDecoder::learn(std::span<const Vec2> taps, std::string_view word, const KeyboardGeometry& geometry) {
  const KeySequence letters = letterKeys(word);
  if (letters.size() != taps.size()) return;
  TapOffsets learned = offsets_.value_or(TapOffsets{});
  for (std::size_t i = 0; i < taps.size(); ++i) {
    const auto& key = geometry.keys[letters[i]];
    if (!key) continue;
    const Vec2 c = key->center();
    learned.learn(letters[i], taps[i].x - c.x, taps[i].y - c.y);
  }
  offsets_ = std::move(learned);
  cachedOffsets_.clear();
}

}  // namespace tamsel::swipe
