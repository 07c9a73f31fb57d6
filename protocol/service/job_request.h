#pragma once
// What a client asks for when it starts a file-transcription job (client message jobStart).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"
#include "platform/base/one_of.h"
#include "protocol/wire/identifiers.h"

namespace tamsel::protocol {

// Where a job's audio comes from.
struct JobSource {
  // The client sends the audio itself, as audio frames of `stream` on its connection.
  struct Stream {
    static constexpr std::string_view name = "stream";
    StreamID stream;
    std::optional<std::uint64_t> totalSamples;  // 16 kHz samples in all; absent when unknown

    bool operator==(const Stream&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("stream", &Stream::stream), field("totalSamples", &Stream::totalSamples)};
    }
  };
  // A media file on the server's machine, which the server reads and decodes itself. Outside
  // input: a server restricts it (local same-user clients, a permitted folder) before opening it.
  struct Path {
    static constexpr std::string_view name = "path";
    std::string path;

    bool operator==(const Path&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &Path::path)}; }
  };

  using Cases = platform::OneOf<Stream, Path>;
  Cases value;
  bool operator==(const JobSource&) const = default;
};

enum class JobWords {
  aligned,  // window results carry timed words and retimings
  none,     // words and retimed stay empty
};
template <>
struct EnumText<JobWords> {
  static constexpr std::string_view typeName = "JobWords";
  static constexpr std::array<std::string_view, 2> names{"aligned", "none"};
};

struct JobRequest {
  JobSource source;
  std::optional<Language> language;  // servers here detect per window and refuse a pinned one
  JobWords words = JobWords::aligned;
  std::string clientJobKey;  // every snapshot carries it; servers refuse an empty one

  // Why the servers of this system refuse the request as read from a peer, or nothing: a pinned
  // language, an empty job key, or a declared total of 0 or above 2^63 - 1 samples (so that the
  // total can be used as a signed count).
  std::optional<std::string> refusalReason() const;

  bool operator==(const JobRequest&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("source", &JobRequest::source), field("language", &JobRequest::language),
                      field("words", &JobRequest::words), field("clientJobKey", &JobRequest::clientJobKey)};
  }
};

}  // namespace tamsel::protocol
