#pragma once
// EncoderStreamPolicy: how the audio encoder runs while audio streams in — recompute a window of
// chunks on every pass or freeze settled chunks in a ring and encode only the tail; how many chunks
// of right context settle a chunk; which rows a pass hands to the decoder; an optional attention band;
// and the pulse length. Its one-line text form ("ring:4:1:lazy:b2+1") travels through settings, logs
// and recordings, so parsing it never stops the process: a text that does not parse gives nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/encoder_stream/encoder_band.h"

namespace tamsel::engine {

struct EncoderStreamPolicy {
  enum class Execution {
    recompute,  // every pass re-encodes a span of at most windowChunks chunks; nothing is frozen
    ring,       // settled chunks are frozen in an EncoderKVRing; passes encode the unsettled tail
  };
  enum class Handoff {
    delayed,  // a pass hands only rows of settled chunks, each row once
    replace,  // a pass hands every row it computed; later passes hand unsettled rows again
    lazy,     // as replace, but a pass that settles nothing re-hands from the previous newest chunk on
  };

  Execution execution;
  int64_t windowChunks;                // chunks one pass may span, >= 1
  int64_t rightChunks;                 // complete chunks that must follow a chunk before it settles
  Handoff handoff;
  std::optional<EncoderBand> band;     // absent: chunks attend within the span without a band
  std::optional<int64_t> pulseFrames;  // mel frames between passes; absent: once per complete chunk

  // The validating initialiser; a broken invariant is a programming error. Without a pulse and with
  // rightChunks 0 the handoff is stored as delayed whatever was passed.
  EncoderStreamPolicy(Execution execution, int64_t windowChunks, int64_t rightChunks, Handoff handoff,
                      std::optional<EncoderBand> band, std::optional<int64_t> pulseFrames);

  // The text form; nothing for any text it refuses.
  static std::optional<EncoderStreamPolicy> parse(std::string_view text);
  // The text form, e.g. "ring:4:1:lazy:b2+1:p32"; parse(p.description()) == p.
  std::string description() const;

  // Slots of the frozen ring under ring execution and the most chunks one pass may settle.
  int64_t frozenChunks() const;
  // Whether the span of a pass (band.left + band.right + 1, else windowChunks) is at most maxSpanChunks.
  bool fits(int64_t maxSpanChunks) const;

  // "ring:4:1:lazy:b2+1": a ring of 2 frozen chunks, a span of 4, one chunk of right context.
  static const EncoderStreamPolicy& rewindDefault();
  // "recompute:4:0:delayed".
  static const EncoderStreamPolicy& rewindBaseline();

  static std::string_view name(Execution execution);
  static std::optional<Execution> parseExecution(std::string_view text);
  static std::string_view name(Handoff handoff);
  static std::optional<Handoff> parseHandoff(std::string_view text);
  // True for replace and lazy.
  static bool replaces(Handoff handoff);

  bool operator==(const EncoderStreamPolicy&) const = default;
};

}  // namespace tamsel::engine
