#pragma once
// VocabularyVoice: the per-word take store under the voice root. Each word folder ("words/<digest>")
// holds "word.json" (WordVoice), the take files and "clip.wav", the rendered selection of the current
// take; out of the clips it builds the vocabulary history a dictation starts from.
//
// Audio is 16 kHz mono 16-bit WAV; positions are sample indices. Every file is replaced atomically.
// The record operations take no locks (their callers are on the main thread); `history` is called on
// the engine's executor and shares only the process-wide history cache, whose lock is never held while
// files are read or a history is built.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/vocabulary/voice/voice_sample.h"
#include "app/vocabulary/voice/word_voice.h"
#include "engine/driver/vocabulary_history.h"

namespace tamsel::app::vocabulary {

struct VoiceStoreError {
  std::string message;
  std::string description() const { return message; }
};

class VocabularyVoice {
 public:
  struct Environment {
    std::filesystem::path root;                   // the voice root (`defaultRoot()` in the application)
    std::function<void(const std::string&)> log;  // one "VOCAB-VOICE: …" line, for the "APP" text log
    bool keepWordsInLog = false;                  // canary builds: spellings as they are
  };
  explicit VocabularyVoice(Environment environment);

  // The user data folder, the product's support folder ("Tamsel", "Tamsel Canary"), "vocabulary-voice";
  // none without a user data folder. Creates nothing.
  static std::optional<std::filesystem::path> defaultRoot();

  const std::filesystem::path& root() const { return environment_.root; }
  // A spelling as log lines show it (redacted outside canary builds), and one line for the log.
  std::string shown(std::string_view spelling) const;
  void log(const std::string& line) const {
    if (environment_.log) environment_.log(line);
  }
  std::filesystem::path dir(std::string_view spelling) const;
  // The word's record; none when "word.json" is missing, unreadable or neither a current nor an older
  // record. An older record is migrated to takes on the way.
  std::optional<WordVoice> voice(std::string_view spelling) const;
  // Writes the record into its spelling's folder, making the folder first.
  std::expected<void, VoiceStoreError> save(const WordVoice& voice) const;
  // "clip.wav" while the record has a current take and the file exists.
  std::optional<std::filesystem::path> clip(std::string_view spelling) const;
  // Makes `take` (its file already in the word's folder) the current take and renders its clip. The
  // replaced takes' files are deleted only once the new record is saved.
  std::expected<void, VoiceStoreError> keep(std::string_view spelling, const WordTake& take) const;
  // Drops the last take and its file (unless it is the current take's); a failed save is ignored.
  void clearLast(std::string_view spelling) const;

  // The selection [begin, max(begin, end)) clamped to the samples, brought to an RMS of 0.1 unless
  // its peak would pass -1 dBFS; silence (RMS or peak at most 1e-5) unchanged.
  static std::vector<float> rendered(std::span<const float> samples, std::int64_t begin, std::int64_t end);
  // A 16 kHz mono 16-bit WAV file with the 44-byte header; 1 or more (and NaN) is 32767, -1 is -32767.
  static std::string wavBytes(std::span<const float> samples);
  static std::expected<void, VoiceStoreError> writeWAV(std::span<const float> samples, const std::filesystem::path& file);

  // The recording trimmed to its speech (voice activity, then frames above -30 dB of the loudest),
  // widened by 80 ms on each side and rendered; unchanged when nothing is left after the trims.
  static std::vector<float> clean(std::span<const float> samples);
  // Cleans and stores the voice sample with its record; the log gives the length as handed in.
  std::expected<VoiceSample, VoiceStoreError> recordVoiceSample(std::span<const float> samples, const VoicePrompt& prompt,
                                                                Date now) const;
  // The stored sample's identity for `sample`: 16 hexadecimal digits of the SHA-256 of the audio file's
  // bytes followed by the transcript; none when the audio cannot be read.
  std::optional<std::string> voiceSampleHash(const VoiceSample& sample) const;
  // At launch: a voice sample without a record gets one of the legacy prompt, dated by its file.
  void migrateVoiceSample(Date now) const;

  // The history of the words' usable clips, least dictated first (`counts`: spelling → dictations,
  // missing counts 0); none when no clip is usable. Reused while the clips' paths and modification
  // times are unchanged.
  std::shared_ptr<const engine::VocabularyHistory> history(const std::vector<std::string>& words,
                                                           const std::map<std::string, std::int64_t>& counts) const;

 private:
  // The older record moved into takes ("take-legacy-recorded.wav", "take-legacy-clone.wav"), saved and
  // its clip rendered. When the record cannot be saved the files get their old names back, so the
  // word's audio stays where the older record finds it. Returned in either case.
  WordVoice migrate(const LegacyMeta& meta, const std::filesystem::path& folder) const;
  void removeTakeFile(std::string_view spelling, const WordTake& take) const;

  Environment environment_;
};

}  // namespace tamsel::app::vocabulary
