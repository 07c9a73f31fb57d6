#pragma once
// VocabularyLearning: a record that learns words from repetition. Three picks of a word with no gap
// above 60 days make it learned; learned words keep a last-use time (touch) and are forgotten after
// 60 days without use (expire), as are pending words whose last pick is older than that. Keys are
// the vocabulary's word keys (word_key.h). The record reads and writes nothing; its host decides
// what learning means and where the record is kept. Nothing in this system calls it yet.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/vocabulary/personal_vocabulary.h"
#include "engine/vocabulary/vocabulary_date.h"

namespace tamsel::engine::vocabulary {

struct VocabularyLearning {
  static constexpr double window = 5'184'000;  // seconds: longest gap that keeps a run, and a pending word's life
  static constexpr double forget = 5'184'000;  // seconds: longest time a learned word stays unused
  static constexpr std::int64_t picks = 3;

  struct Pending {
    std::string spelling;  // of the latest pick
    std::int64_t count = 0;
    Date last;
    bool operator==(const Pending&) const = default;
  };
  struct Pick {
    std::int64_t count = 0;
    bool learned = false;
    bool operator==(const Pick&) const = default;
  };

  std::int64_t schema = 2;
  std::map<std::string, Pending> pending;  // key → run under way
  std::map<std::string, Date> used;        // key → learned, last used

  Pick pick(std::string_view spelling, Date now);
  void touch(std::string_view spelling, Date now);
  // Forgets what is too old at `now`; the keys of the learned words forgotten.
  std::vector<std::string> expire(Date now);

  // {"schema", "pending", "used"}, dates in the vocabulary's form. Reading: "schema" and "used" may
  // be missing; "pending" is read only from schema 2 on; the record is always schema 2.
  nlohmann::json encoded() const;
  static std::expected<VocabularyLearning, VocabularyError> decode(const nlohmann::json& value);

  bool operator==(const VocabularyLearning&) const = default;
};

}  // namespace tamsel::engine::vocabulary
