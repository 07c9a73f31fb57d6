#pragma once
// The spoken language of a tab, voted on by the languages detected in its recent caption segments:
// a winner only when one language holds at least `minimum` of the last `window` votes and at least
// `share` of them. A winner is never taken away, only replaced by another that passes the same
// test. A value; only the caption host's queue reads and changes it.
#include <optional>
#include <string>
#include <vector>

#include "engine/offline/offline_records.h"

namespace tamsel::tab_captions {

class LanguageVote {
 public:
  LanguageVote(int window, double share, int minimum) : window_(window), share_(share), minimum_(minimum) {}
  // The caption host's vote: 10 segments, 80 %, at least 3.
  static LanguageVote forHost() { return LanguageVote(10, 0.8, 3); }

  // Records one segment's language (an absent one is not counted); the new winner when this vote
  // changed it.
  std::optional<engine::CaptionLanguage> cast(const std::optional<engine::CaptionLanguage>& language);
  // "English 3/3", or "no winner, 0 segments".
  std::string summary() const;

  const std::optional<engine::CaptionLanguage>& winner() const { return winner_; }

 private:
  int window_;
  double share_;
  int minimum_;
  std::vector<engine::CaptionLanguage> recent_;
  std::optional<engine::CaptionLanguage> winner_;
};

}  // namespace tamsel::tab_captions
