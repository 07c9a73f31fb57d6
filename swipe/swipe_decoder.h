#pragma once
// The swipe decoder: one gesture trace to ranked words of the lexicon. Each word's template is the
// polyline through its keys' centres; trace and template are compared by location (where the points
// lie, in key pitches) and by shape (normalised form), after gating words by the keys near the trace's
// first and last points and by a window on the path length; the language model is added, and the best
// `rescore` candidates are scored again with banded elastic matching. Runs on the caller's thread;
// one decode at a time per decoder (a decode may extend the template-length cache).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/clock.h"
#include "swipe/context_lm.h"
#include "swipe/decoder_params.h"
#include "swipe/double_hints.h"
#include "swipe/keyboard_geometry.h"
#include "swipe/lexicon.h"

namespace tamsel::swipe {

struct Candidate {
  std::string word;  // filled in for the final candidates only
  std::int32_t index = 0;
  float score = 0;     // total log score, higher is better
  float shape = 0;     // shape distance (normalised units)
  float location = 0;  // location distance (key pitches)
  float lm = 0;        // language-model value in `score`, before lmWeight
  bool operator==(const Candidate&) const = default;
};

struct DecodeResult {
  std::vector<Candidate> candidates;  // best first, at most topK
  std::optional<std::string> topWithoutContext;
  std::optional<std::string> topWithoutDoubles;
  int looked = 0;  // words listed in the visited buckets
  int scored = 0;  // words matched against the trace
  platform::Clock::Duration elapsed{};
};

class SwipeDecoder {
 public:
  // Process-wide knobs of the re-ranking and language weighting; hosts set them before decoding.
  static inline bool unigramGate = true;
  static inline std::int64_t gatePool = 200;
  static inline float strayGap = 7.0f;
  static inline bool adaptiveFloor = true;
  static inline float floorStep = 2.0f;
  static inline float contextDecay = 0.4f;
  static inline float wordWeight = 1.0f;
  static inline float wordGapCap = 4.0f;
  static inline float sessionDecay = 0.92f;

  // `params` must be usable (DecoderParams::unusable); the clock times each decode. The lexicon is
  // shared: the host may add words between decodes.
  SwipeDecoder(const KeyboardGeometry& geometry, Lexicon& lexicon, const DecoderParams& params,
               const platform::Clock& clock);

  const KeyboardGeometry& geometry() const { return geometry_; }
  const Lexicon& lexicon() const { return lexicon_; }
  const DecoderParams& params() const { return params_; }
  void setParams(const DecoderParams& params);
  DoubleHints::Params doubleParams;

  // Appends the template lengths of words the lexicon gained since the last refresh.
  void refreshLengths();
  const std::vector<float>& templateLengths() const { return templateLength_; }

  // Trace points in keyboard points; `partial` while the finger is down; `languages` one weight per
  // pack language slot. A topK below 1, or fewer than 2 points, gives no candidates.
  DecodeResult decode(std::span<const Vec2> trace, std::optional<std::string_view> previous, bool partial, int topK,
                      std::optional<std::span<const float>> languages);

  // The decode with more than the trace: the context mixture of the words before, and double-letter
  // hints measured on the timed trace. Without either it is the plain decode. Otherwise a wider
  // inner pool is re-ranked with the mixed language model, a runner-up one neighbouring key away may
  // be promoted (adjacentSwap), the hints are applied, and the words that would have won without
  // the context and without the hints are reported.
  DecodeResult decode(std::span<const Vec2> trace, std::optional<std::string_view> previous, bool partial, int topK,
                      std::optional<std::span<const float>> languages, const std::optional<ContextMix>& context,
                      const std::optional<DoubleHints::Hints>& doubles);
  // Moves to the front the first of the next four candidates that differs from the top one by one
  // neighbouring key, wins on shape by more than adjShapeGap and wins with the language model
  // weighted adjLmWeight. Scores stay, so the list may leave score order.
  void adjacentSwap(std::vector<Candidate>& candidates) const;

  // One weight per language slot from the words typed before (oldest first) and a log prior per slot:
  // a softmax mixed with a floor per language, the floor shrinking while the newest unambiguous words
  // agree with the winner. A prior of fewer than the three pack slots is returned as it is.
  static std::vector<float> languageWeights(const Lexicon& lexicon, std::span<const std::string> context,
                                            std::span<const float> prior, float floor);
  std::vector<float> languageWeights(std::span<const std::string> context, std::span<const float> prior,
                                     float floor) const {
    return languageWeights(lexicon_, context, prior, floor);
  }
  // Once a language leads with at least `lead`, drops the candidates of other languages unless they
  // score above the best in-language candidate by more than `margin`; the kept ones keep their order.
  static std::vector<Candidate> inLanguage(std::vector<Candidate> candidates,
                                           std::optional<std::span<const float>> languages, const Lexicon& lexicon,
                                           float lead, float margin);

  // Why a word did or did not come out of a decode: each gate as a flag, and its score terms.
  struct Explanation {
    bool inLexicon = false;
    bool startOK = false;
    bool endOK = false;
    bool lengthOK = false;
    float templateLength = 0;
    float pathLength = 0;
    std::optional<Candidate> candidate;
  };
  Explanation explain(std::span<const Vec2> points, std::string_view word, std::optional<std::string_view> previous,
                      bool partial);

  static std::vector<Vec2> resample(std::span<const Vec2> points, int n);
  static float arcLength(std::span<const Vec2> points);
  // Resamples a polyline of known length into `out` (its size is the number of points).
  static void resample(std::span<const Vec2> points, float length, std::span<Vec2> out);
  // Centres the points on their centroid and divides by max(minScale, larger side of the box).
  static void normalize(std::span<Vec2> points, float minScale);
  // Mean point distance along the cheapest banded warping path (|i − j| ≤ band).
  static float elasticDistance(std::span<const Vec2> a, std::span<const Vec2> b, int band, std::vector<float>& rows);

 private:
  float templateLengthOf(std::span<const std::uint8_t> keys) const;
  // The polyline through the word's key centres, resampled into `out`.
  void templateOf(int word, std::vector<Vec2>& corners, std::span<Vec2> out) const;

  KeyboardGeometry geometry_;
  Lexicon& lexicon_;
  DecoderParams params_;
  const platform::Clock& clock_;
  std::vector<Vec2> centers_;  // key pitches, by key index
  std::vector<float> templateLength_;
};

}  // namespace tamsel::swipe
