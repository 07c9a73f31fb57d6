#pragma once
// The file-transcription checkpoint: what a job is (its identity) and how far the scheduler got (its
// state), so that a job interrupted after any window resumes, possibly in another process. The JSON
// document, kind "tamsel.file-transcription.checkpoint.v1", is written compact with the keys of every
// object sorted (platform::plainJSON; a solidus stays unescaped, readers accept both forms, and a
// whole float may be written as an integer). The resume rule takes a checkpoint's state only when
// its identity equals the job's in every field.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "engine/file_transcription/record_hash.h"
#include "engine/file_transcription/window_records.h"
#include "platform/base/file.h"
#include "platform/os/json.h"
#include "protocol/wire/fields.h"

namespace tamsel::engine::FileTranscription {

// What a checkpoint belongs to.
struct ASRTranscriptionIdentity {
  std::string jobKey;              // the caller's key (the link engine passes the job identifier)
  std::string transcriptionModel;  // ModelProvenance::identity() of the transcriber, or "none"
  std::string alignmentModel;      // the same for the forced aligner
  ASRWindowingProvenance windowing;
  std::string windowingPolicy;     // WindowingPolicyIdentity::identity
  std::optional<std::int64_t> totalSampleCount;  // absent when the caller declared no length
  double sampleRate = 16000.0;

  // totalSampleCount / sampleRate, when the count is present and the rate above 0.
  std::optional<double> totalSeconds() const;

  bool operator==(const ASRTranscriptionIdentity&) const = default;
  using HashedByFields = void;
  static constexpr auto fields() {
    using I = ASRTranscriptionIdentity;
    return std::tuple{protocol::field("jobKey", &I::jobKey),
                      protocol::field("transcriptionModel", &I::transcriptionModel),
                      protocol::field("alignmentModel", &I::alignmentModel),
                      protocol::field("windowing", &I::windowing),
                      protocol::field("windowingPolicy", &I::windowingPolicy),
                      protocol::field("totalSampleCount", &I::totalSampleCount),
                      protocol::field("sampleRate", &I::sampleRate)};
  }
};

// The encoder's error (a non-finite float) or the file system's.
using CheckpointWriteError = std::variant<platform::JSONWriteError, platform::FileError>;
std::string describe(const CheckpointWriteError& error);

struct ASRTranscriptionCheckpoint {
  static constexpr std::string_view currentKind = "tamsel.file-transcription.checkpoint.v1";
  static constexpr std::int64_t currentSchemaVersion = 1;

  std::int64_t schemaVersion = currentSchemaVersion;
  std::string kind{currentKind};
  ASRTranscriptionIdentity identity;
  ASRWindowSchedulerState state;  // after the last committed window
  std::string updatedAt;          // ISO 8601 UTC, whole seconds, "Z": 2025-03-01T09:30:05Z

  // The first sample the audio must be resent from: sampleRate x cursorTicks / 1000, rounded.
  std::int64_t resumeSampleOffset() const;
  // A wall-clock time in updatedAt's form.
  static std::string timestamp(std::chrono::system_clock::time_point time);

  // The file's checkpoint, or nothing when it cannot be read, does not decode (JSON, keys, types, the
  // media time checks) or has another kind. The schema version is not checked. Never fails loudly.
  static std::optional<ASRTranscriptionCheckpoint> load(const std::filesystem::path& file);
  // The document: compact, keys sorted.
  std::expected<std::string, platform::JSONWriteError> encoded() const;
  // Writes the document atomically (a temporary file beside it, fsynced, renamed, the folder
  // fsynced; mode 0600: it holds a transcript). On failure the previous file is left as it was.
  std::expected<void, CheckpointWriteError> write(const std::filesystem::path& file) const;

  bool operator==(const ASRTranscriptionCheckpoint&) const = default;
  using HashedByFields = void;
  static constexpr auto fields() {
    using C = ASRTranscriptionCheckpoint;
    return std::tuple{protocol::field("schemaVersion", &C::schemaVersion), protocol::field("kind", &C::kind),
                      protocol::field("identity", &C::identity), protocol::field("state", &C::state),
                      protocol::field("updatedAt", &C::updatedAt)};
  }
};

namespace ASRCheckpointedWindowRun {
// The state a job starts from: the checkpoint's, unchanged, when its identity equals `identity` in
// every field (optional counts equal when both absent, the rate exactly); otherwise, and without a
// checkpoint, the initial state. A mismatch is no error: it costs only the work already done. The
// checkpoint's kind, schema version and time are not looked at.
ASRWindowSchedulerState startingState(const ASRTranscriptionIdentity& identity,
                                      const std::optional<ASRTranscriptionCheckpoint>& checkpoint);
}  // namespace ASRCheckpointedWindowRun

}  // namespace tamsel::engine::FileTranscription
