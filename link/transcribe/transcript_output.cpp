#include "link/transcribe/transcript_output.h"

#include <cstdint>
#include <map>

#include "engine/captions/cue_builder.h"
#include "engine/captions/subtitle_formats.h"

namespace tamsel::link {
namespace {

// The words in order, each at its latest times: a later window may retime words an earlier one
// committed (by their index in the whole transcript).
std::vector<engine::TimedWord> timedWords(const std::vector<protocol::WindowResult>& windows) {
  std::vector<engine::TimedWord> words;
  std::map<std::uint64_t, std::size_t> byIndex;
  for (const auto& window : windows) {
    for (const auto& retiming : window.retimed) {
      if (const auto found = byIndex.find(retiming.index); found != byIndex.end()) {
        words[found->second].start = retiming.start.seconds();
        words[found->second].end = retiming.end.seconds();
      }
    }
    if (window.words.empty() && !window.text.empty()) {
      auto spread = engine::CueBuilder::spreadWords(window.text, window.range.start.seconds(), window.range.end.seconds());
      words.insert(words.end(), spread.begin(), spread.end());
    }
    for (const auto& word : window.words) {
      byIndex[word.index] = words.size();
      words.push_back({word.text, word.start.seconds(), word.end.seconds(), false});
    }
  }
  return words;
}

}  // namespace

std::string transcriptText(const std::vector<protocol::WindowResult>& windows, TranscriptFormat format,
                           const std::optional<engine::CaptionLanguage>& language) {
  if (format == TranscriptFormat::text) {
    std::string text;
    for (const auto& window : windows)
      if (!window.text.empty()) text += window.text + "\n";
    return text;
  }
  const auto words = timedWords(windows);
  const std::optional<double> until = windows.empty() ? std::nullopt : std::optional(windows.back().range.end.seconds());
  const auto cues = engine::CueBuilder::cues(words, engine::CueRules::forLanguage(language), until, false);
  return format == TranscriptFormat::srt ? engine::SubtitleFormats::srt(cues) : engine::SubtitleFormats::vtt(cues);
}

}  // namespace tamsel::link
