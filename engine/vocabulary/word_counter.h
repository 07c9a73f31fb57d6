#pragma once
// Counts a vocabulary word in a dictated text: the spelling trimmed of white space and line ends,
// matched literally and case-insensitively, not preceded or followed by a Unicode letter or number
// (so "Kafka's" counts, "Kafkaesque" does not). Text and spelling are compared in NFC, so a
// decomposed é matches a precomposed one and "cafe" does not match inside a decomposed "café". Each spelling's pattern is compiled once for the
// process and shared (ICU patterns are immutable); each counter makes its own matchers.
#include <cstdint>
#include <memory>
#include <string_view>

namespace tamsel::engine::vocabulary {

class WordCounter {
 public:
  explicit WordCounter(std::string_view text);
  ~WordCounter();
  WordCounter(const WordCounter&) = delete;
  WordCounter& operator=(const WordCounter&) = delete;

  // Non-overlapping matches of `spelling` in the text; 0 for a spelling that is only white space
  // or whose pattern does not compile.
  std::int64_t count(std::string_view spelling) const;

 private:
  struct Text;
  std::unique_ptr<Text> text_;
};

}  // namespace tamsel::engine::vocabulary
