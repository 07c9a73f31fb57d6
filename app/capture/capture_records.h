#pragma once
// The records that move through a dictation session's channels: audio blocks with their end
// marker, and the recogniser's provisional and final text.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tamsel::app::capture {

// How a dictation ends.
struct EndMode {
  enum class Kind { commit, cancel };
  Kind kind = Kind::commit;
  bool submit = false;  // commit only: send Return after the text is committed

  static EndMode commit(bool submit) { return {Kind::commit, submit}; }
  static EndMode cancel() { return {Kind::cancel, false}; }
  bool operator==(const EndMode&) const = default;
};

// A block of 16 kHz mono samples in capture order, or the end of the audio.
struct AudioChunk {
  struct Samples {
    std::vector<float> samples;
    bool operator==(const Samples&) const = default;
  };
  struct End {
    EndMode mode;
    bool operator==(const End&) const = default;
  };
  std::variant<Samples, End> value;
  bool operator==(const AudioChunk&) const = default;
};

// Provisional text; its first `frozenUTF16` UTF-16 code units are stable.
struct LiveText {
  std::string text;
  std::int64_t frozenUTF16 = 0;
  bool operator==(const LiveText&) const = default;
};

// What the recognition task reports to the presentation task.
struct TranscriptEvent {
  struct Partial {
    LiveText text;
    bool operator==(const Partial&) const = default;
  };
  struct Done {
    std::string text;
    EndMode mode;
    bool operator==(const Done&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };
  std::variant<Partial, Done, Error> value;
  bool operator==(const TranscriptEvent&) const = default;
};

}  // namespace tamsel::app::capture
