#include "swipe/lexicon.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/base/check.h"

namespace tamsel::swipe {

namespace {
constexpr float kRemoved = -std::numeric_limits<float>::infinity();
}

std::optional<Lexicon::Origin> Lexicon::originOf(std::uint8_t raw) {
  if (raw == 0) return Origin::general;
  if (raw == 1) return Origin::personal;
  return std::nullopt;
}

Lexicon::Lexicon(SwipePack pack) : pack_(std::move(pack)), packCount_(pack_.wordCount()) {}

std::string Lexicon::word(int id) const {
  if (id < packCount_) return pack_.word(id);
  return oWords_[static_cast<std::size_t>(id - packCount_)];
}

std::span<const std::uint8_t> Lexicon::keys(int id) const {
  if (id < packCount_) return pack_.keys(id);
  return oKeys_[static_cast<std::size_t>(id - packCount_)];
}

float Lexicon::logPrior(int id) const {
  if (id < packCount_) {
    const auto boost = boosted_.find(id);
    return boost != boosted_.end() ? boost->second : pack_.prior(id);
  }
  return oPrior_[static_cast<std::size_t>(id - packCount_)];
}

Lexicon::Origin Lexicon::origin(int id) const {
  if (id >= packCount_) return Origin::personal;
  return personal_.contains(id) ? Origin::personal : Origin::general;
}

std::uint32_t Lexicon::languages(int id) const { return id < packCount_ ? pack_.languages(id) : 0u; }

float Lexicon::languagePrior(int id, int slot) const { return id < packCount_ ? pack_.languagePrior(id, slot) : 0.0f; }

float Lexicon::logPriorAtRank(long long rank) const {
  TAMSEL_CHECK(packCount_ > 0 && rank >= 0, "logPrior(atRank:) needs a non-empty pack and a rank of 0 or more");
  std::vector<float> priors(static_cast<std::size_t>(packCount_));
  for (int i = 0; i < packCount_; ++i) priors[static_cast<std::size_t>(i)] = pack_.prior(i);
  std::sort(priors.begin(), priors.end(), std::greater<>());
  return priors[static_cast<std::size_t>(std::min<long long>(rank, packCount_ - 1))];
}

std::optional<int> Lexicon::index(std::string_view spelling) const {
  const std::string lower = lowercased(spelling);
  if (const auto found = oIndex_.find(lower); found != oIndex_.end()) return found->second;
  return pack_.index(lower);
}

float Lexicon::lmLogProb(int word, std::optional<int> previous) const {
  const float prior = logPrior(word);
  if (!previous || *previous >= packCount_ || pack_.pairCount() == 0) return prior;
  const std::uint32_t following = pack_.followingCount(*previous);
  if (following == 0) return prior;
  const double c = word < packCount_ ? static_cast<double>(pack_.pairCountOf(static_cast<std::uint32_t>(*previous),
                                                                             static_cast<std::uint32_t>(word)))
                                     : 0.0;
  const double beta = bigramWeight;
  return static_cast<float>(std::log(c * beta / following + std::exp(static_cast<double>(prior)) * (1 - beta)));
}

float Lexicon::languageTerm(int word, std::span<const float> langLog) const {
  const std::uint32_t bits = languages(word);
  const bool packWord = word < packCount_;
  float best = -std::numeric_limits<float>::infinity();
  for (std::size_t slot = 0; slot < langLog.size() && slot <= 31; ++slot) {
    if ((bits >> slot & 1u) == 0) continue;
    // Slots past the pack's three have no per-language prior: they count as a language the word lacks.
    const float languagePriorOfSlot =
        slot < 3 ? pack_.languagePrior(word, static_cast<int>(slot)) : kAbsentLanguagePrior;
    const float v = langLog[slot] + (packWord ? languagePriorOfSlot : 0.0f);
    best = std::max(best, v);
  }
  const auto largest = [&] { return langLog.empty() ? 0.0f : *std::max_element(langLog.begin(), langLog.end()); };
  if (best == -std::numeric_limits<float>::infinity()) return largest();
  if (isBoosted(word)) return largest();
  return best - pack_.prior(word);
}

bool Lexicon::add(std::string_view spelling, float logPrior, Origin origin) {
  if (const auto id = index(spelling)) {
    if (*id < packCount_) {
      if (logPrior > this->logPrior(*id)) boosted_[*id] = logPrior;
      if (origin == Origin::personal) personal_.insert(*id);
      return true;
    }
    const auto slot = static_cast<std::size_t>(*id - packCount_);
    if (logPrior > oPrior_[slot]) oPrior_[slot] = logPrior;
    if (origin == Origin::personal) oWords_[slot] = std::string(spelling);
    return true;
  }
  auto keys = keySequence(spelling);
  if (!keys) return false;
  const std::string lower = lowercased(spelling);
  int id = -1;
  for (const int dead : oDead_) {
    if (lowercased(oWords_[static_cast<std::size_t>(dead - packCount_)]) == lower) {
      id = dead;
      break;
    }
  }
  if (id >= 0) {
    oDead_.erase(id);
    const auto slot = static_cast<std::size_t>(id - packCount_);
    oWords_[slot] = std::string(spelling);
    oPrior_[slot] = logPrior;
    oKeys_[slot] = std::move(*keys);
  } else {
    TAMSEL_CHECK(count() < std::numeric_limits<std::int32_t>::max(), "overlay ids must fit in 32 signed bits");
    id = count();
    oWords_.emplace_back(spelling);
    oPrior_.push_back(logPrior);
    oKeys_.push_back(std::move(*keys));
  }
  oIndex_[lower] = id;
  oByEnds_[static_cast<std::size_t>(bucketOf(oKeys_[static_cast<std::size_t>(id - packCount_)]))].push_back(id);
  if (origin == Origin::personal) personal_.insert(id);
  return true;
}

bool Lexicon::remove(std::string_view spelling) {
  const auto id = index(spelling);
  if (!id) return false;
  if (*id < packCount_) {
    if (!personal_.contains(*id)) return false;
    boosted_.erase(*id);
    personal_.erase(*id);
    return true;
  }
  const auto slot = static_cast<std::size_t>(*id - packCount_);
  oIndex_.erase(lowercased(oWords_[slot]));
  auto& bucket = oByEnds_[static_cast<std::size_t>(bucketOf(oKeys_[slot]))];
  std::erase(bucket, *id);
  personal_.erase(*id);
  oPrior_[slot] = kRemoved;
  oDead_.insert(*id);
  return true;
}

void Lexicon::merge(const engine::vocabulary::PersonalVocabulary& vocabulary, float logPrior) {
  for (const auto& entry : vocabulary.entries) {
    if (entry.swipe == false) continue;
    float prior = logPrior;
    if (entry.weight) prior = logPrior + static_cast<float>(std::log(*entry.weight <= 0.01 ? 0.01 : *entry.weight));
    add(entry.spelling, prior, Origin::personal);
  }
}

std::vector<float> languageLogWeights(std::span<const float> weights) {
  constexpr float kLeastLanguageWeight = 0.0001f;
  std::vector<float> logs;
  logs.reserve(weights.size());
  for (const float w : weights) logs.push_back(std::log(std::max(w, kLeastLanguageWeight)));
  return logs;
}

}  // namespace tamsel::swipe
