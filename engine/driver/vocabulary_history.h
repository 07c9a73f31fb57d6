#pragma once
// VocabularyHistory: spoken takes of vocabulary words, each sped up and joined with short silences,
// with their text ("word one, word two."). It primes a dictation and is stored with its recording.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::engine {

struct VocabularyHistory {
  static constexpr float speed = 2.0f;  // every take is sped up by this
  static constexpr double gap = 0.1;    // seconds of silence between takes

  std::vector<std::string> words{};
  std::string text{};
  std::vector<float> audio{};  // 16 kHz

  struct Clip {
    std::string spelling{};
    std::filesystem::path file{};
  };
  // Takes that cannot be read, are not 16 kHz WAVE files or cannot be stretched are left out; none
  // when no take is left.
  static std::optional<VocabularyHistory> join(const std::vector<Clip>& clips);
  // The words of a history text: one trailing "." dropped, the rest split at every ", ".
  static std::vector<std::string> wordsOf(std::string_view text);
};

}  // namespace tamsel::engine
