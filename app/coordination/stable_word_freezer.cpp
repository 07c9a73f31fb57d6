#include "app/coordination/stable_word_freezer.h"

#include <algorithm>

namespace tamsel::app::coordination {

namespace {

std::string joined(const std::vector<std::string>& words, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += words[i];
  }
  return text;
}

}  // namespace

std::vector<std::string> StableWordFreezer::words(std::string_view text) {
  std::vector<std::string> found;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = std::min(text.find(' ', at), text.size());
    if (end > at) found.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return found;
}

std::int64_t StableWordFreezer::utf16Length(std::string_view text) {
  std::int64_t units = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences lie outside the Basic Multilingual Plane
  }
  return units;
}

std::string StableWordFreezer::aligned(std::string_view text) const {
  if (frozenWords_.empty()) return std::string(text);
  auto result = frozenWords_;
  const auto incoming = words(text);
  for (std::size_t i = frozenWords_.size(); i < incoming.size(); ++i) result.push_back(incoming[i]);
  return joined(result, result.size());
}

capture::LiveText StableWordFreezer::apply(const capture::LiveText& live, double now) {
  const std::string alignedText = aligned(live.text);
  const auto current = words(alignedText);
  history_.push_back(Entry{now, current});
  while (history_.size() >= 2 && history_[1].at <= now - stabilitySeconds_) history_.erase(history_.begin());

  if (now - history_.front().at >= stabilitySeconds_ && current.size() >= 2) {
    std::size_t stable = 0;
    for (; stable + 1 < current.size(); ++stable) {
      const bool agreed = std::all_of(history_.begin(), history_.end(), [&](const Entry& entry) {
        return stable < entry.words.size() && entry.words[stable] == current[stable];
      });
      if (!agreed) break;
    }
    if (stable > frozenWords_.size()) frozenWords_.assign(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(stable));
  }

  const std::int64_t carried = alignedText == live.text ? live.frozenUTF16 : 0;
  std::int64_t computed = 0;
  if (!frozenWords_.empty()) {
    computed = utf16Length(joined(frozenWords_, frozenWords_.size()));
    if (current.size() > frozenWords_.size()) computed += 1;
  }
  return capture::LiveText{alignedText, std::max(computed, carried)};
}

}  // namespace tamsel::app::coordination
