#include "app/vocabulary/voice/vocabulary_voice.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/redact.h"
#include "common/tamsel_identity.h"
#include "engine/audio/wav_file.h"
#include "engine/vocabulary/word_voice_folder.h"
#include "platform/base/private_files.h"
#include "platform/base/file.h"
#include "platform/os/json.h"
#include "platform/os/user_folders.h"

namespace tamsel::app::vocabulary {
namespace {

namespace fs = std::filesystem;

// The one history last built and the key of the clips it was built from.
// The identity of a "word.json" as stat gives it. Records are replaced by rename, so a rewritten
// record has a new inode even within one clock tick.
struct RecordStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const RecordStamp&) const = default;
};

std::optional<RecordStamp> stampOf(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return RecordStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// Whether a word's record gives the history a clip, as last read, by its record file.
struct KnownRecord {
  RecordStamp stamp;
  bool usable = false;
};

struct HistoryCache {
  std::mutex lock;
  std::string key;
  std::shared_ptr<const engine::VocabularyHistory> history;
  // The records of the last call's words: an unchanged record is not read and parsed again.
  std::map<std::string, KnownRecord> records;
};

HistoryCache& historyCache() {
  static HistoryCache cache;
  return cache;
}

// A regular file's modification time: seconds since 1970 in the shortest decimal that reads back the
// same. None when it is no regular file (one stat serves both questions).
std::optional<std::string> modificationTime(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const double seconds = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) * 1e-9;
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, seconds);
  return std::string(text, written.ptr);
}

std::string seconds(std::int64_t sample) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(sample) / 16000.0);
  return text;
}

}  // namespace

VocabularyVoice::VocabularyVoice(Environment environment) : environment_(std::move(environment)) {}

std::optional<fs::path> VocabularyVoice::defaultRoot() {
  auto data = platform::userDataFolder();
  if (!data) return std::nullopt;
  return *data / common::TamselIdentity::supportFolderName() / "vocabulary-voice";
}

fs::path VocabularyVoice::dir(std::string_view spelling) const {
  return engine::vocabulary::wordVoiceFolder(environment_.root, spelling);
}

std::optional<WordVoice> VocabularyVoice::voice(std::string_view spelling) const {
  auto text = platform::readPrivateFileText(dir(spelling) / "word.json", platform::file_limits::small);
  if (!text) return std::nullopt;
  auto json = platform::parseJSON(*text);
  if (!json) return std::nullopt;
  auto voice = voiceFromJSON(*json);
  if (voice && voice->schema >= WordVoice::currentSchema) return voice;
  if (auto legacy = legacyFromJSON(*json)) return migrate(*legacy, dir(spelling));
  return std::nullopt;
}

std::expected<void, VoiceStoreError> VocabularyVoice::save(const WordVoice& voice) const {
  const fs::path folder = dir(voice.spelling);
  if (auto made = platform::makePrivateFolder(folder); !made) {
    return std::unexpected(VoiceStoreError{"cannot make " + folder.string() + ": " + made.error().code.message()});
  }
  auto text = platform::prettyJSON(toJSON(voice));
  if (!text) return std::unexpected(VoiceStoreError{text.error().description()});
  if (auto written = platform::writePrivateFile(folder / "word.json", *text); !written)
    return std::unexpected(VoiceStoreError{written.error().description()});
  return {};
}

std::optional<fs::path> VocabularyVoice::clip(std::string_view spelling) const {
  const auto record = voice(spelling);
  if (!record || !record->current) return std::nullopt;
  fs::path file = dir(spelling) / "clip.wav";
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  return file;
}

void VocabularyVoice::removeTakeFile(std::string_view spelling, const WordTake& take) const {
  std::error_code ignored;  // a file that cannot go is only wasted space
  fs::remove(dir(spelling) / take.file, ignored);
}

std::expected<void, VoiceStoreError> VocabularyVoice::keep(std::string_view spelling, const WordTake& take) const {
  const std::optional<WordVoice> before = voice(spelling);
  WordVoice record = before.value_or(WordVoice{.spelling = std::string(spelling)});
  record.current = take;
  record.last.reset();
  record.reviewed = take.source == WordTake::Source::clone;
  record.flag.reset();
  if (auto saved = save(record); !saved) return saved;
  // Only now that no record names them any more do the replaced takes' files go.
  if (before) {
    for (const auto& replaced : {before->current, before->last}) {
      if (replaced && replaced->id != take.id) removeTakeFile(spelling, *replaced);
    }
  }
  std::vector<float> samples;
  if (auto wav = engine::loadWAV(dir(spelling) / take.file)) samples = std::move(wav->samples);
  if (auto written = writeWAV(rendered(samples, take.start, take.end), dir(spelling) / "clip.wav"); !written)
    return written;
  if (environment_.log) {
    environment_.log("VOCAB-VOICE: kept " + std::string(rawValue(take.source)) + " take " + take.id + " of " +
                     shown(spelling) + ", selection " + seconds(take.start) + "\u2013" + seconds(take.end) + " s");
  }
  return {};
}

void VocabularyVoice::clearLast(std::string_view spelling) const {
  auto record = voice(spelling);
  if (!record || !record->last) return;
  if (!record->current || record->current->id != record->last->id) removeTakeFile(spelling, *record->last);
  record->last.reset();
  (void)save(*record);  // the next reload tries again
}

std::vector<float> VocabularyVoice::rendered(std::span<const float> samples, std::int64_t begin, std::int64_t end) {
  const auto count = static_cast<std::int64_t>(samples.size());
  const std::int64_t lower = std::clamp<std::int64_t>(begin, 0, count);
  const std::int64_t upper = std::clamp<std::int64_t>(end, lower, count);
  std::vector<float> slice(samples.begin() + lower, samples.begin() + upper);
  if (slice.empty()) return slice;
  double squares = 0;
  float peak = 0;
  for (float x : slice) {
    squares += static_cast<double>(x) * x;
    peak = std::max(peak, std::abs(x));
  }
  const double rms = std::sqrt(squares / static_cast<double>(slice.size()));
  if (rms <= 0.00001 || peak <= 0.00001f) return slice;
  const float gain = static_cast<float>(std::min(0.1 / rms, 0.8912509 / peak));
  for (float& x : slice) x *= gain;
  return slice;
}

std::string VocabularyVoice::wavBytes(std::span<const float> samples) {
  std::string out;
  out.reserve(44 + 2 * samples.size());
  auto put = [&out](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  const auto dataBytes = static_cast<std::uint32_t>(2 * samples.size());
  out += "RIFF";
  put(36 + dataBytes, 4);
  out += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(16000, 4);
  put(32000, 4);
  put(2, 2);
  put(16, 2);
  out += "data";
  put(dataBytes, 4);
  for (float x : samples) {
    const auto value = !(x < 1.0f) ? std::int16_t{32767} : static_cast<std::int16_t>(std::max(x, -1.0f) * 32767.0f);
    put(static_cast<std::uint16_t>(value), 2);
  }
  return out;
}

std::expected<void, VoiceStoreError> VocabularyVoice::writeWAV(std::span<const float> samples, const fs::path& file) {
  if (auto written = platform::writePrivateFile(file, wavBytes(samples)); !written)
    return std::unexpected(VoiceStoreError{written.error().description()});
  return {};
}

std::shared_ptr<const engine::VocabularyHistory> VocabularyVoice::history(
    const std::vector<std::string>& words, const std::map<std::string, std::int64_t>& counts) const {
  std::vector<std::pair<std::int64_t, const std::string*>> ordered;
  for (const std::string& word : words) {
    const auto found = counts.find(word);
    ordered.emplace_back(found == counts.end() ? 0 : found->second, &word);
  }
  std::ranges::stable_sort(ordered, {}, &std::pair<std::int64_t, const std::string*>::first);

  HistoryCache& cache = historyCache();
  std::map<std::string, KnownRecord> known, seen;
  {
    std::lock_guard hold(cache.lock);
    known = std::move(cache.records);  // a caller at the same time reads the records itself
  }
  std::vector<engine::VocabularyHistory::Clip> clips;
  std::string key;
  for (const auto& [count, word] : ordered) {
    const fs::path folder = dir(*word);
    std::string recordFile = (folder / "word.json").string();
    // Stamped before the read: a record replaced meanwhile is read again next time.
    const auto stamp = stampOf(recordFile);
    if (!stamp) continue;
    bool usable = false;
    if (const auto found = known.find(recordFile); found != known.end() && found->second.stamp == *stamp) {
      usable = found->second.usable;
    } else {
      const auto record = voice(*word);
      usable = record && record->current && !record->current->outdatedClone();
    }
    seen.insert_or_assign(std::move(recordFile), KnownRecord{*stamp, usable});
    if (!usable) continue;
    const fs::path file = folder / "clip.wav";
    const auto modified = modificationTime(file);
    if (!modified) continue;
    key += file.string() + "@" + *modified + "\n";
    clips.push_back({.spelling = *word, .file = file});
  }
  {
    std::lock_guard hold(cache.lock);
    cache.records = std::move(seen);
    if (cache.history && cache.key == key) return cache.history;
  }
  auto built = engine::VocabularyHistory::join(clips);
  if (!built) return nullptr;
  auto shared = std::make_shared<const engine::VocabularyHistory>(std::move(*built));
  std::lock_guard hold(cache.lock);
  cache.key = std::move(key);
  cache.history = shared;
  return shared;
}

std::string VocabularyVoice::shown(std::string_view spelling) const {
  return common::redact(spelling, environment_.keepWordsInLog);
}

}  // namespace tamsel::app::vocabulary
