#pragma once
// EncoderPassTrace: the record of one encoder pass of a streaming session, filled in by the session
// and delivered to its observers; its JSON form goes into logs and recordings.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/encoder/frontend_reuse.h"
#include "engine/encoder_stream/encoder_frozen_store.h"
#include "engine/encoder_stream/encoder_kv_ring.h"
#include "mx/mx.h"

namespace tamsel::engine {

struct EncoderPassTrace {
  // A chunk whose encoder input was prepared in the pass.
  struct ChunkInput {
    int64_t chunk = 0;
    int64_t frames = 0;  // frames of the chunk used
    std::string digest;  // digestOf(block) of the chunk's normalised log-mel block

    // FNV-1a 64 over the little-endian float32 bytes of `block` in row-major order ([mel bins, chunk
    // frames], frames not yet received as 0), in lower-case hexadecimal without leading zeros. Equal
    // inputs give equal digests, so two runs can be compared chunk by chunk without the audio.
    static std::string digestOf(const mx::array& block);

    nlohmann::json toJSON() const;  // {"chunk", "frames", "digest"}
    bool operator==(const ChunkInput&) const = default;
  };

  int64_t pass = 0;                      // pass number within the session, from 0
  bool final = false;                    // the session's final pass
  std::string policy;                    // the policy's text form
  int64_t melFrames = 0;                 // mel frames received so far
  float floor = 0;                       // log-mel floor in force for the pass
  int64_t newestChunk = 0;
  int64_t newestFrames = 0;              // frames of the newest chunk received so far
  std::vector<ChunkInput> computed;
  std::vector<EncoderKVRing::Slot> frozen;  // the ring's occupied slots when the pass began
  int64_t settledBefore = 0;
  int64_t settledAfter = 0;
  std::vector<EncoderFreezeEvent> freezes;
  int64_t handStartRow = 0;
  int64_t handEndRow = 0;                // exclusive
  int64_t replacedRows = 0;
  double encoderSeconds = 0;
  std::optional<double> frontendSeconds;
  std::optional<float> referenceMaxAbs;  // ring against list store, when the session checks the ring
  // The front-end columns a ring pass computed and reused (FrontendReuse; conv[2] are its rows); not in
  // the JSON form.
  std::optional<FrontendReuse::Counts> frontendColumns;

  // Keys are the field names; the two optional ones are omitted when absent.
  nlohmann::json toJSON() const;
};

}  // namespace tamsel::engine
