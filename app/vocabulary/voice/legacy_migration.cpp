// The older per-word layout moved into takes (VocabularyVoice::migrate).
#include <sys/stat.h>

#include <chrono>
#include <vector>

#include "app/vocabulary/voice/vocabulary_voice.h"
#include "engine/audio/wav_file.h"

namespace tamsel::app::vocabulary {
namespace {

namespace fs = std::filesystem;

constexpr const char* olderCloneFlag = "Made by an older voice clone that read the voice sample's sentences, not the word.";

Date modified(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  return Date{} + std::chrono::seconds(info.st_mtim.tv_sec);
}

// A legacy file moved to its take name, to be moved back if the record cannot be saved.
struct Adopted {
  WordTake take;
  fs::path from, to;
};

std::optional<Adopted> adopt(const fs::path& folder, const char* name, WordTake::Source source, const LegacyMeta& meta) {
  const fs::path from = folder / name;
  std::error_code error;
  if (!fs::exists(from, error)) return std::nullopt;
  auto wav = engine::loadWAV(from);
  if (!wav || wav->sampleRate != 16000) return std::nullopt;  // stays where it is
  const std::string kind(rawValue(source));
  const fs::path to = folder / ("take-legacy-" + kind + ".wav");
  fs::remove(to, error);
  fs::rename(from, to, error);
  if (error) return std::nullopt;
  WordTake take{.id = "legacy-" + kind, .source = source, .file = to.filename().string(), .start = 0,
                .end = static_cast<std::int64_t>(wav->samples.size()), .made = modified(to)};
  if (source == WordTake::Source::clone) {
    take.heard = meta.heard;
    take.sampleHash = meta.sampleHash;
    take.synthesis = meta.synthesis;
  }
  return Adopted{std::move(take), from, to};
}

}  // namespace

WordVoice VocabularyVoice::migrate(const LegacyMeta& meta, const fs::path& folder) const {
  WordVoice record{.spelling = meta.spelling, .reviewed = meta.state == "reviewed"};
  const auto recorded = adopt(folder, "recorded.wav", WordTake::Source::recorded, meta);
  const auto clone = adopt(folder, "synthetic.wav", WordTake::Source::clone, meta);
  if (recorded) {
    record.current = recorded->take;
    if (clone) record.last = clone->take;
  } else if (clone) {
    record.current = clone->take;
  }
  if (record.current && record.current->source == WordTake::Source::clone && record.current->synthesis.value_or(0) <= 4)
    record.flag = olderCloneFlag;

  std::expected<void, VoiceStoreError> done = save(record);
  if (!done) {
    for (const auto& adopted : {recorded, clone}) {
      std::error_code ignored;
      if (adopted) fs::rename(adopted->to, adopted->from, ignored);
    }
  } else if (record.current) {
    std::vector<float> samples;
    if (auto wav = engine::loadWAV(folder / record.current->file)) samples = std::move(wav->samples);
    done = writeWAV(rendered(samples, record.current->start, record.current->end), folder / "clip.wav");
  }
  if (environment_.log) {
    environment_.log(done ? "VOCAB-VOICE: migrated " + shown(meta.spelling) + " to takes (current " +
                                (record.current ? std::string(rawValue(record.current->source)) : "none") + ")"
                          : "VOCAB-VOICE: cannot migrate " + shown(meta.spelling) + ": " + done.error().description());
  }
  return record;
}

}  // namespace tamsel::app::vocabulary
