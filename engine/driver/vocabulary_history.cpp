#include "engine/driver/vocabulary_history.h"

#include "engine/audio/join_audio.h"
#include "engine/audio/time_stretch.h"
#include "engine/audio/wav_file.h"

namespace tamsel::engine {

std::optional<VocabularyHistory> VocabularyHistory::join(const std::vector<Clip>& clips) {
  VocabularyHistory history;
  for (const auto& clip : clips) {
    auto wav = loadWAV(clip.file);
    if (!wav || wav->sampleRate != 16000) continue;
    const auto stretched = timeStretch(wav->samples, speed);
    joinAudio(history.audio, stretched, gap);
    history.words.push_back(clip.spelling);
  }
  if (history.words.empty()) return std::nullopt;
  for (size_t i = 0; i < history.words.size(); ++i) history.text += (i ? ", " : "") + history.words[i];
  history.text += ".";
  return history;
}

std::vector<std::string> VocabularyHistory::wordsOf(std::string_view text) {
  if (text.ends_with(".")) text.remove_suffix(1);
  std::vector<std::string> words;
  for (size_t at = 0;;) {
    const size_t comma = text.find(", ", at);
    words.emplace_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) return words;
    at = comma + 2;
  }
}

}  // namespace tamsel::engine
