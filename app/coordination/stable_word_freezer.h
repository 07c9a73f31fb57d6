#pragma once
// StableWordFreezer: decides that the leading words of a provisional transcript have stopped
// changing, for applications that take dictated text only as real text (commit-only). Words that
// stayed the same in every partial of the last `stabilitySeconds` freeze, except the last word of
// the text, which may still be growing; frozen words never change or disappear afterwards, even when
// the recogniser's text shrinks below them. A word is a run of characters other than U+0020.
// Plain data of the consumer task that owns it; the caller supplies the time.
#include <string>
#include <string_view>
#include <vector>

#include "app/capture/capture_records.h"

namespace tamsel::app::coordination {

class StableWordFreezer {
 public:
  explicit StableWordFreezer(double stabilitySeconds) : stabilitySeconds_(stabilitySeconds) {}

  // The text with the frozen words forced onto its first words; unchanged while nothing is frozen.
  std::string aligned(std::string_view text) const;
  // Records a partial seen at `now` (seconds of uptime), freezes what became stable, and answers the
  // text to present with its frozen UTF-16 count.
  capture::LiveText apply(const capture::LiveText& live, double now);

  const std::vector<std::string>& frozenWords() const { return frozenWords_; }

  static std::vector<std::string> words(std::string_view text);
  static std::int64_t utf16Length(std::string_view text);

 private:
  struct Entry {
    double at = 0;
    std::vector<std::string> words;
  };
  double stabilitySeconds_;
  std::vector<std::string> frozenWords_;
  std::vector<Entry> history_;
};

}  // namespace tamsel::app::coordination
