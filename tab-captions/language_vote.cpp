#include "tab-captions/language_vote.h"

#include <algorithm>

namespace tamsel::tab_captions {

std::optional<engine::CaptionLanguage> LanguageVote::cast(const std::optional<engine::CaptionLanguage>& language) {
  if (!language) return std::nullopt;
  recent_.push_back(*language);
  if (static_cast<int>(recent_.size()) > window_) recent_.erase(recent_.begin(), recent_.end() - window_);
  const engine::CaptionLanguage* leader = nullptr;
  long leaderCount = 0;
  for (const auto& candidate : recent_) {
    const long votes = std::count(recent_.begin(), recent_.end(), candidate);
    if (votes > leaderCount) {
      leader = &candidate;
      leaderCount = votes;
    }
  }
  const bool wins = leaderCount >= minimum_ &&
                    static_cast<double>(leaderCount) >= share_ * static_cast<double>(recent_.size()) &&
                    (!winner_ || winner_->name != leader->name);
  if (!wins) return std::nullopt;
  winner_ = *leader;
  return winner_;
}

std::string LanguageVote::summary() const {
  if (!winner_) return "no winner, " + std::to_string(recent_.size()) + " segments";
  return winner_->name + " " + std::to_string(std::count(recent_.begin(), recent_.end(), *winner_)) + "/" +
         std::to_string(recent_.size());
}

}  // namespace tamsel::tab_captions
