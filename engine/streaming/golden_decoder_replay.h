#pragma once
// GoldenDecoderReplay: replays one captured decoder forward (a golden recorder's "decoder-…" file: the
// input rows, write slots, logical map and every layer's keys and values before and after) on a fresh
// ring of the dictation layout, and demands that the decoder reproduce the captured hidden rows, last
// logits, arg-max and cache bit for bit. A developer tool uses it to check that the decoder still
// computes what it computed when the capture was made (InferenceService::traceGoldenDecoderVector
// replays one and saves its layer trace); nothing in the recogniser calls it.
//
// A golden file is outside input: its input rows and slots are checked before the forward runs, so a
// malformed capture is an error, never a stopped process.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/rewind_decoder_trace.h"
#include "engine/decoder/ring_layout.h"
#include "mx/mx.h"

namespace tamsel::engine {

// A replay's refusals (RewindDecoderTraceError): codes 5 (a missing array), 6 (input rows or slots that
// do not make one forward), 7 (the capture's ring has another layout), 8 (shape or element type
// differs), 9 (a residual that is not exactly 0).
class GoldenDecoderReplay {
 public:
  // The ring every capture is replayed on: the dictation ring with a 4-row prompt and a 3-row task prefix.
  static const RingLayout layout;

  // `fileName` (the capture's last path component) names the capture in errors.
  GoldenDecoderReplay(std::shared_ptr<Qwen3Decoder> decoder, std::unordered_map<std::string, mx::array> golden,
                      std::string fileName);
  // The capture file's arrays, read on the CPU; a file the array layer refuses is code 0 with its text.
  static std::expected<GoldenDecoderReplay, RewindDecoderTraceError> load(std::shared_ptr<Qwen3Decoder> decoder,
                                                                          const std::filesystem::path& file);

  // The named array of the capture, or code 5: "<file> missing <name>".
  std::expected<mx::array, RewindDecoderTraceError> required(const std::string& name) const;
  // The captured forward run (through the decoder's golden recorder when one is attached) with `trace`
  // installed on the decoder for its duration, after checking the capture's inputs (codes 5–8): the
  // replay's "expected_hidden", "expected_last_logits", "expected_last_argmax" and every layer's
  // "after_keys_<i>" and "after_values_<i>", to be compared with the capture's arrays of those names.
  using Outputs = std::map<std::string, mx::array>;
  std::expected<Outputs, RewindDecoderTraceError> run(const std::shared_ptr<RewindDecoderTrace>& trace) const;
  // Runs the captured forward (through the decoder's golden recorder when one is attached) with `trace`
  // installed on the decoder for its duration, compares every expected array in name order and returns
  // the hidden rows. With a trace, "last_logits" is recorded into it once the replay matched. A mismatch
  // is reported as "Traced replay …" with a trace and "Baseline replay …" without. The trace must be
  // fresh: recording a name twice stops the process (RewindDecoderTrace::record).
  std::expected<mx::array, RewindDecoderTraceError> replay(const std::shared_ptr<RewindDecoderTrace>& trace) const;

  const std::string& fileName() const { return fileName_; }

  // The largest absolute element-wise difference of two arrays of one shape, both cast to float32.
  static float residual(const mx::array& a, const mx::array& b);
  // The fewest digits that read back to the same float; a whole number keeps ".0" (0.0009765625, 1000000.0).
  static std::string floatText(float value);

 private:
  std::shared_ptr<Qwen3Decoder> decoder_;
  std::unordered_map<std::string, mx::array> golden_;
  std::string fileName_;
};

}  // namespace tamsel::engine
