#include "engine/file_transcription/transcription_checkpoint.h"

#include <cmath>
#include <ctime>

#include "platform/base/private_files.h"
#include "platform/base/check.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::engine::FileTranscription {

std::optional<double> ASRTranscriptionIdentity::totalSeconds() const {
  if (!totalSampleCount || !(sampleRate > 0)) return std::nullopt;
  return static_cast<double>(*totalSampleCount) / sampleRate;
}

std::string describe(const CheckpointWriteError& error) {
  return std::visit([](const auto& e) { return e.description(); }, error);
}

std::int64_t ASRTranscriptionCheckpoint::resumeSampleOffset() const {
  const double sample = std::round(identity.sampleRate * (static_cast<double>(state.cursorTicks) / 1000.0));
  TAMSEL_CHECK(std::isfinite(sample) && sample >= -9223372036854775808.0 && sample < 9223372036854775808.0,
               "ASRTranscriptionCheckpoint: the resume sample does not fit 64 bits");
  return static_cast<std::int64_t>(sample);
}

std::string ASRTranscriptionCheckpoint::timestamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::optional<ASRTranscriptionCheckpoint> ASRTranscriptionCheckpoint::load(const std::filesystem::path& file) {
  auto text = platform::readFileText(file, platform::file_limits::table);
  if (!text) return std::nullopt;
  auto checkpoint = protocol::decodeText<ASRTranscriptionCheckpoint>(*text);
  if (!checkpoint || checkpoint->kind != currentKind) return std::nullopt;
  return std::move(*checkpoint);
}

std::expected<std::string, platform::JSONWriteError> ASRTranscriptionCheckpoint::encoded() const {
  return platform::plainJSON(protocol::encode(*this));
}

std::expected<void, CheckpointWriteError> ASRTranscriptionCheckpoint::write(const std::filesystem::path& file) const {
  auto document = encoded();
  if (!document) return std::unexpected(CheckpointWriteError(document.error()));
  if (auto written = platform::writePrivateFile(file, *document); !written) {
    return std::unexpected(CheckpointWriteError(written.error()));
  }
  return {};
}

ASRWindowSchedulerState ASRCheckpointedWindowRun::startingState(
    const ASRTranscriptionIdentity& identity, const std::optional<ASRTranscriptionCheckpoint>& checkpoint) {
  if (!checkpoint || !(checkpoint->identity == identity)) return ASRWindowSchedulerState::initial();
  return checkpoint->state;
}

}  // namespace tamsel::engine::FileTranscription
