#pragma once
// What `tamsel-transcribe FILE [--format text|srt|vtt] [--language L]` asks for, read from its
// arguments. The language names what the file is spoken in: Tamsel detects the language per window
// (a file job refuses a pinned one), so it lays out the captions for that language and the program
// says on standard error where a window was heard as another.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "engine/offline/offline_records.h"
#include "protocol/service/job_request.h"

namespace tamsel::link {

enum class TranscriptFormat { text, srt, vtt };

struct TranscribeRequest {
  std::filesystem::path file;  // absolute: the job names it to the resident program
  TranscriptFormat format = TranscriptFormat::text;
  std::optional<engine::CaptionLanguage> language;

  // The words the job is asked for: captions are laid out from timed words, which need the forced
  // aligner; plain text needs none, so Tamsel transcribes it without the aligner.
  protocol::JobWords words() const {
    return format == TranscriptFormat::text ? protocol::JobWords::none : protocol::JobWords::aligned;
  }

  // The request of the arguments after the program's name, the file made absolute against
  // `currentDirectory`; the error is one line saying what is wrong. A language is a name or a code
  // of the model's languages ("English", "en"), in any case.
  static std::expected<TranscribeRequest, std::string> parse(std::span<const std::string> arguments,
                                                             const std::filesystem::path& currentDirectory);
  static constexpr const char* usage = "usage: tamsel-transcribe FILE [--format text|srt|vtt] [--language L]";
};

}  // namespace tamsel::link
