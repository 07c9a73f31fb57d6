#pragma once
// DictationCorpus: which recording folders are ready to leave the machine for the training corpus,
// what waits in total, the metadata that travels with each, and its audio read back (a header that
// was never finished repaired) and encoded as Opus in MP4. Stateless; it only reads the recording
// store, apart from one private temporary file per encoding.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/audio/mel_error.h"
#include "engine/driver/dictation_recording.h"
#include "platform/base/file.h"

namespace tamsel::engine {

// What the corpus and its uploader report: a failed encoding, a refused request, or a stored file
// whose digest is not ours.
struct CorpusError {
  enum class Kind { encode, http, hashMismatch };
  Kind kind = Kind::encode;
  std::string message{};               // encode, http
  int status = 0;                      // http
  std::string local{};                 // hashMismatch: our digest
  std::optional<std::string> stored{}; // hashMismatch: the service's, when it gave one

  static CorpusError encode(std::string message) { return {.kind = Kind::encode, .message = std::move(message)}; }
  static CorpusError http(int status, std::string message) {
    return {.kind = Kind::http, .message = std::move(message), .status = status};
  }
  static CorpusError hashMismatch(std::string local, std::optional<std::string> stored) {
    return {.kind = Kind::hashMismatch, .local = std::move(local), .stored = std::move(stored)};
  }
  std::string description() const;
  bool operator==(const CorpusError&) const = default;
};

struct DictationCorpus {
  DictationCorpus() = delete;

  static constexpr std::string_view uploadedFile = "uploaded.json";
  static_assert(uploadedFile == DictationRecording::uploadedMarker);
  static constexpr std::string_view markerFile = "corpus.json";
  // The campaign recordings are uploaded under: the build setting TAMSEL_CORPUS_CAMPAIGN.
  static std::string_view campaign();
  static constexpr int opusBitRate = 32000;
  static constexpr double settleSeconds = 45;
  static constexpr double abandonedAfter = 3600;

  using Date = std::chrono::system_clock::time_point;

  // One recording eligible for upload.
  struct Session {
    std::string clientID{};
    std::filesystem::path directory{};
    std::string day{};
    Date recordedAt{};
    double seconds = 0;  // (wavBytes − 44) / 4 / 16000
    int64_t wavBytes = 0;
    std::string device{};
    std::optional<std::string> route{};
    bool operator==(const Session&) const = default;
  };

  struct Summary {
    struct Group {
      std::string day{};
      std::string device{};
      int64_t count = 0;
      double seconds = 0;
      std::string id() const { return day + " " + device; }
      bool operator==(const Group&) const = default;
    };
    int64_t count = 0;
    double seconds = 0;
    int64_t wavBytes = 0;
    int64_t uploadBytes = 0;  // 1200 per recording plus the audio at the Opus rate and 12 % container
    std::vector<Group> groups{};  // newest day first, then device names descending

    Summary() = default;
    explicit Summary(std::span<const Session> sessions);
    bool operator==(const Summary&) const = default;
  };

  // Given a session folder's name and its session record (an empty object when it has none), the
  // recording's id at the corpus service, or none to leave it out.
  using ClientIDRule = std::function<std::optional<std::string>(const std::string& name, const nlohmann::json& session)>;

  // The settled recordings under `base`, days then sessions in ascending name order. Never fails:
  // what cannot be read is left out.
  static std::vector<Session> pending(const std::filesystem::path& base, const std::string& device, bool requireMarker,
                                      Date now, const ClientIDRule& clientID);

  struct Events {
    nlohmann::json session = nlohmann::json::object();  // the first "session" record, else empty
    std::vector<nlohmann::json> lines{};                // every line that is a JSON object, in order
  };
  static Events readEvents(const std::filesystem::path& folder);

  // The object that travels with an upload: "recorded_at", "transcript" and "source".
  static nlohmann::json metadata(const Session& session, const std::string& device);

  // Reading or encoding a recording's audio: the file's read error, the WAVE parser's, or `encode`.
  struct Failure {
    std::variant<CorpusError, platform::FileError, MelError> cause;
    std::string description() const;
  };
  // The samples of an "audio.wav"; a header whose writer never finished it is repaired first.
  static std::expected<std::vector<float>, Failure> recordedSamples(const std::filesystem::path& wav);
  // The audio as Opus (16 kHz, mono, opusBitRate) in MP4, encoded through a 0600 file made
  // exclusively in $TMPDIR (else /tmp) that is removed however the call ends.
  static std::expected<std::vector<uint8_t>, Failure> opusMP4(const std::filesystem::path& wav);
  // The MP4 with the top-level "free" boxes between "moov" and "mdat" removed and every chunk offset
  // lowered to match; any layout it does not recognise comes back as it came.
  static std::vector<uint8_t> withoutFreeBox(std::span<const uint8_t> mp4);
  // 64 lower-case hexadecimal digits.
  static std::string sha256(std::span<const uint8_t> bytes);
  // The start a session folder's name encodes ("2025-03-04T09-15-30Z-2" is 09:15:30 UTC).
  static std::optional<Date> recordedAt(std::string_view session);
};

}  // namespace tamsel::engine
