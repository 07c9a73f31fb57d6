#include "swipe/dunric_vocabulary.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include <nlohmann/json.hpp>

#include "ime-model/text/unicode_text.h"

namespace tamsel::swipe {
namespace {

namespace unicode = ime_model::unicode;
constexpr std::size_t kMostWords = 100000;
constexpr std::size_t kLongestWord = 256;  // UTF-8 bytes
constexpr std::int32_t kFirstWordId = 3;

// Lower case without apostrophes, straight or curly.
std::string normalizedForm(std::string_view word) {
  std::string out = unicode::lowercased(word);
  for (const std::string_view mark : {std::string_view("'"), std::string_view("\u2019")}) {
    for (std::size_t at; (at = out.find(mark)) != std::string::npos;) out.erase(at, mark.size());
  }
  return out;
}

bool wellFormedWord(std::string_view word) {
  if (word.empty() || word.size() > kLongestWord) return false;
  for (const std::string_view c : unicode::graphemes(word)) {
    if (unicode::isWhitespace(c) || unicode::isLineBreak(c)) return false;
  }
  return true;
}

protocol::DecodeError decodeError(protocol::DecodeError::Kind kind, std::string path, std::string message) {
  return {kind, std::move(path), std::move(message)};
}

}  // namespace

std::expected<DunricVocabulary, DunricVocabulary::Error> DunricVocabulary::fromData(
    std::span<const std::uint8_t> data) {
  using Kind = protocol::DecodeError::Kind;
  const auto json = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (json.is_discarded()) return std::unexpected(decodeError(Kind::invalidJSON, "", "not one JSON document"));
  if (!json.is_object()) return std::unexpected(decodeError(Kind::typeMismatch, "", "expected an object"));
  DunricVocabulary v;
  std::array<std::vector<std::optional<float>>, 2> logp;
  const char* keys[] = {"words", "logp_en", "logp_fr"};
  for (const char* key : keys) {
    const auto member = json.find(key);
    if (member == json.end())
      return std::unexpected(decodeError(Kind::keyNotFound, "", std::string("no value for key \"") + key + "\""));
    if (!member->is_array()) return std::unexpected(decodeError(Kind::typeMismatch, key, "expected an array"));
    for (std::size_t i = 0; i < member->size(); ++i) {
      const auto& item = (*member)[i];
      const std::string path = std::string(key) + "[" + std::to_string(i) + "]";
      if (key == keys[0]) {
        if (!item.is_string()) return std::unexpected(decodeError(Kind::typeMismatch, path, "expected a string"));
        v.words_.push_back(item.get<std::string>());
      } else if (item.is_null()) {
        logp[key == keys[1] ? 0 : 1].emplace_back();
      } else if (item.is_number()) {
        logp[key == keys[1] ? 0 : 1].emplace_back(item.get<float>());
      } else {
        return std::unexpected(decodeError(Kind::typeMismatch, path, "expected a number or null"));
      }
    }
  }

  const auto invalid = std::unexpected(Failure::invalidVocabulary);
  const std::size_t n = v.words_.size();
  if (n < 1 || n > kMostWords) return invalid;
  std::set<std::string> seen;  // canonically equivalent spellings are one word
  for (const std::string& word : v.words_) {
    if (!seen.insert(unicode::nfc(word)).second) return invalid;
  }
  if (!std::all_of(v.words_.begin(), v.words_.end(), [](const std::string& w) { return wellFormedWord(w); }))
    return invalid;
  if (logp[0].size() != n || logp[1].size() != n) return invalid;
  for (const auto& list : logp) {
    if (std::any_of(list.begin(), list.end(), [](const auto& p) { return p && !std::isfinite(*p); })) return invalid;
  }
  for (const auto& list : logp) {
    if (std::none_of(list.begin(), list.end(), [](const auto& p) { return p.has_value(); })) return invalid;
  }

  v.rowWords_.resize(kFirstWordId);
  for (int l = 0; l < 2; ++l) {
    auto& rows = v.toRow_[static_cast<std::size_t>(l)];
    rows.assign(n + kFirstWordId, 2);
    std::iota(rows.begin(), rows.begin() + kFirstWordId, 0);
    v.starts_[static_cast<std::size_t>(l)] = static_cast<std::int64_t>(v.rowWords_.size());
    for (std::size_t p = 0; p < n; ++p) {
      if (!logp[static_cast<std::size_t>(l)][p]) continue;
      rows[p + kFirstWordId] = static_cast<std::int32_t>(v.rowWords_.size());
      v.rowWords_.emplace_back(v.words_[p]);
    }
    v.counts_[static_cast<std::size_t>(l)] =
        static_cast<std::int64_t>(v.rowWords_.size()) - v.starts_[static_cast<std::size_t>(l)];
  }
  for (std::size_t p = 0; p < n; ++p) {
    const auto id = static_cast<std::int32_t>(p) + kFirstWordId;
    v.index_.emplace(v.words_[p], id);
    v.normalized_.emplace(normalizedForm(v.words_[p]), id);  // the first keeps its place
  }
  return v;
}

std::array<std::int32_t, 3> DunricVocabulary::contextRows(const std::optional<std::vector<std::string>>& before,
                                                          std::int64_t language) const {
  if ((language != 0 && language != 1) || !before) return {0, 0, 0};
  std::array<std::int32_t, 3> ids{1, 1, 1};
  const std::size_t take = std::min<std::size_t>(3, before->size());
  for (std::size_t i = 0; i < take; ++i) {
    const std::string& word = (*before)[before->size() - take + i];
    std::int32_t id = 2;
    if (const auto found = index_.find(unicode::lowercased(word)); found != index_.end()) {
      id = found->second;
    } else if (const auto folded = normalized_.find(normalizedForm(word)); folded != normalized_.end()) {
      id = folded->second;
    }
    ids[3 - take + i] = id;
  }
  for (std::int32_t& id : ids) id = toRow_[static_cast<std::size_t>(language)][static_cast<std::size_t>(id)];
  return ids;
}

bool DunricVocabulary::contains(std::string_view word, std::int64_t language) const {
  if (language != 0 && language != 1) return false;
  const auto found = index_.find(unicode::lowercased(word));
  return found != index_.end() &&
         toRow_[static_cast<std::size_t>(language)][static_cast<std::size_t>(found->second)] > 2;
}

std::expected<std::vector<Candidate>, DunricVocabulary::Failure> DunricVocabulary::candidates(
    std::span<const float> logits, std::int64_t language, std::int64_t topK, const Lookup& lookup) const {
  if ((language != 0 && language != 1) || logits.size() != rowWords_.size() || topK < 1 ||
      !std::all_of(logits.begin(), logits.end(), [](float v) { return std::isfinite(v); }))
    return std::unexpected(Failure::invalidVocabulary);
  const auto l = static_cast<std::size_t>(language);
  std::vector<std::int64_t> rows(static_cast<std::size_t>(counts_[l]));
  std::iota(rows.begin(), rows.end(), starts_[l]);
  std::stable_sort(rows.begin(), rows.end(), [&](std::int64_t a, std::int64_t b) {
    return logits[static_cast<std::size_t>(a)] > logits[static_cast<std::size_t>(b)];
  });
  std::vector<Candidate> out;
  for (const std::int64_t row : rows) {
    if (static_cast<std::int64_t>(out.size()) >= topK) break;
    const std::string& word = *rowWords_[static_cast<std::size_t>(row)];
    const auto hostIndex = lookup(word);
    if (!hostIndex) continue;
    out.push_back(Candidate{word, *hostIndex, logits[static_cast<std::size_t>(row)], 0, 0, 0});
  }
  return out;
}

}  // namespace tamsel::swipe
