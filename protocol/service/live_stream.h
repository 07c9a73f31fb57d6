#pragma once
// The records of a live transcription stream and of audio flow control on any stream.
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/wire/fields.h"
#include "protocol/wire/identifiers.h"

namespace tamsel::protocol {

// Opens a live stream (client message liveStart).
struct LiveStart {
  StreamID stream;                  // chosen by the client, not in use on the connection
  std::optional<Language> language;  // absent: the recogniser detects it

  bool operator==(const LiveStart&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("stream", &LiveStart::stream), field("language", &LiveStart::language)};
  }
};

// A new revision of a live stream's whole text.
struct LiveTranscript {
  StreamID stream;
  std::uint64_t revision = 0;  // 1 for the first, one more for each further one
  std::string text;            // the whole transcript so far
  bool isFinal = false;        // only on the last one, after the client finished the stream
  // UTF-16 length of the beginning of text that will not change; absent on the final one.
  // Read unchanged: a receiver clamps it to the text before using it as an offset.
  std::optional<std::int64_t> frozenUTF16;

  bool operator==(const LiveTranscript&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("stream", &LiveTranscript::stream), field("revision", &LiveTranscript::revision),
                      field("text", &LiveTranscript::text), field("isFinal", &LiveTranscript::isFinal),
                      field("frozenUTF16", &LiveTranscript::frozenUTF16)};
  }
};

// Decoding progress of a live stream (protocol version 3 and later).
struct LiveProgress {
  StreamID stream;
  std::uint64_t decode = 0;              // decoding pulses run so far
  std::uint64_t audioThroughSample = 0;  // audio taken in up to this sample position
  std::uint64_t revision = 0;            // of the last transcript sent before this report, 0 for none

  bool operator==(const LiveProgress&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("stream", &LiveProgress::stream), field("decode", &LiveProgress::decode),
                      field("audioThroughSample", &LiveProgress::audioThroughSample),
                      field("revision", &LiveProgress::revision)};
  }
};

// More audio credit on a stream: an increment to the client's allowance, 4 bytes per sample.
struct AudioCredit {
  StreamID stream;
  std::uint64_t grantedBytes = 0;
  std::uint64_t consumedThroughSample = 0;  // informs only; does not change the allowance

  bool operator==(const AudioCredit&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("stream", &AudioCredit::stream), field("grantedBytes", &AudioCredit::grantedBytes),
                      field("consumedThroughSample", &AudioCredit::consumedThroughSample)};
  }
};

}  // namespace tamsel::protocol
