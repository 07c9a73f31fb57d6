#include "engine/driver/recorded_dictation.h"

#include <cmath>

#include "engine/audio/wav_file.h"
#include "platform/base/file.h"

namespace tamsel::engine {
namespace fs = std::filesystem;
namespace {

std::expected<std::optional<std::vector<float>>, RecordedSampleRateError> readWAV(const fs::path& file,
                                                                                 const std::string& name) {
  std::error_code error;
  if (!fs::exists(file, error)) return std::nullopt;
  auto bytes = platform::readFileBytes(file, platform::file_limits::recording);
  if (!bytes) return std::nullopt;
  auto wav = parseWAV(*bytes);
  if (!wav) return std::nullopt;
  if (wav->sampleRate != 16000) return std::unexpected(RecordedSampleRateError{name, wav->sampleRate});
  return std::move(wav->samples);
}

// The journal names the history file; it must stay inside the folder.
bool plainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::string_view RecordedDictation::rawValue(Chunking chunking) {
  switch (chunking) {
    case Chunking::appends: return "appends";
    case Chunking::pulses: return "pulses";
    case Chunking::fixed: return "fixed";
  }
  return "fixed";
}

std::optional<RecordedDictation::Chunking> RecordedDictation::chunkingNamed(std::string_view text) {
  for (auto chunking : {Chunking::appends, Chunking::pulses, Chunking::fixed}) {
    if (rawValue(chunking) == text) return chunking;
  }
  return std::nullopt;
}

RecordedDictation RecordedDictation::read(const fs::path& directory) {
  RecordedDictation recorded{.directory = directory};
  const auto text = platform::readFileText(directory / "events.jsonl", platform::file_limits::table);
  if (!text) return recorded;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty()) continue;
    if (auto record = DictationRecord::parse(line)) recorded.records.push_back(std::move(*record));
  }
  for (const auto& record : recorded.records) {
    if (record.kind == DictationRecord::Kind::session) {
      recorded.session = record;
      break;
    }
  }
  return recorded;
}

std::expected<std::optional<std::vector<float>>, RecordedSampleRateError> RecordedDictation::audio() const {
  return readWAV(directory / "audio.wav", "audio.wav");
}

std::expected<std::optional<std::vector<float>>, RecordedSampleRateError> RecordedDictation::historyAudio() const {
  if (!session || !session->historyAudio || !plainFileName(*session->historyAudio)) return std::nullopt;
  return readWAV(directory / *session->historyAudio, *session->historyAudio);
}

std::expected<std::optional<VocabularyHistory>, RecordedSampleRateError> RecordedDictation::history() const {
  if (!session || !session->historyText || !session->historyAudio) return std::nullopt;
  auto audio = historyAudio();
  if (!audio) return std::unexpected(audio.error());
  if (!*audio) return std::nullopt;
  return VocabularyHistory{.words = VocabularyHistory::wordsOf(*session->historyText),
                           .text = *session->historyText,
                           .audio = std::move(**audio)};
}

RecordedDictation::Appends RecordedDictation::appends(int64_t total) const {
  Appends result;
  std::vector<int64_t> recorded;
  for (const auto& record : records) {
    if (record.appends) recorded.insert(recorded.end(), record.appends->begin(), record.appends->end());
  }
  if (!recorded.empty()) {
    int64_t remaining = total;
    for (int64_t size : recorded) {
      const int64_t piece = std::max<int64_t>(std::min(size, remaining), 0);
      result.sizes.push_back(piece);
      remaining -= piece;
    }
    if (remaining > 0) result.sizes.push_back(remaining);
    result.from = Chunking::appends;
    return result;
  }
  int64_t previous = 0;
  for (const auto& record : records) {
    const bool pulse = record.kind == DictationRecord::Kind::pulse || record.kind == DictationRecord::Kind::final;
    if (!pulse || !record.pulse || !record.audio) continue;
    // Only boundaries within the audio count; this also keeps the rounding in range.
    if (!(*record.audio > 0 && *record.audio * 16000.0 <= static_cast<double>(total) + 1)) continue;
    const auto boundary = static_cast<int64_t>(std::llround(*record.audio * 16000.0));
    if (boundary > previous && boundary <= total) {
      result.sizes.push_back(boundary - previous);
      previous = boundary;
    }
  }
  if (!result.sizes.empty()) {
    if (previous < total) result.sizes.push_back(total - previous);
    result.from = Chunking::pulses;
    return result;
  }
  for (int64_t at = 0; at < total; at += 1600) result.sizes.push_back(std::min<int64_t>(1600, total - at));
  result.from = Chunking::fixed;
  return result;
}

}  // namespace tamsel::engine
