#pragma once
// The tap decoder: taps on the letter keyboard to the literal reading, whole words (one letter per
// tap, or one omitted or extra tap at a cost), completions of the taps as a prefix, and a correction
// when the best word beats the literal reading by a margin. Each tap is scored with a Gaussian
// around its key's centre shifted by the user's learned offset. One decoder per lexicon, used from
// one thread at a time.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/json.h"
#include "protocol/wire/decode_error.h"
#include "protocol/wire/fields.h"
#include "swipe/context_lm.h"
#include "swipe/keyboard_geometry.h"
#include "swipe/lexicon.h"
#include "swipe/tap_offsets.h"

namespace tamsel::swipe {

class TapDecoder {
 public:
  struct Params {
    float sigmaX = 10;  // points
    float sigmaY = 13.5f;
    float offsetX = -1.7f;  // global tap offset, tap minus key centre
    float offsetY = 3.6f;
    float lmWeight = 1;
    float margin = 1;      // correction margin over a literal that is no common word
    float wordMargin = 5;  // … over a literal that is a word with a prior above wordFloor
    float wordFloor = -13.8f;
    float unknownPrior = -26;  // the language-model term of an unknown literal
    float omissionCost = 11;
    float insertionCost = 11;
    bool operator==(const Params&) const = default;

    static std::expected<Params, protocol::DecodeError> decode(std::string_view json);
    std::expected<std::string, platform::JSONWriteError> encode() const;
    static constexpr auto fields() {
      using P = Params;
      using protocol::field;
      return std::make_tuple(field("sigmaX", &P::sigmaX), field("sigmaY", &P::sigmaY), field("offsetX", &P::offsetX),
                             field("offsetY", &P::offsetY), field("lmWeight", &P::lmWeight),
                             field("margin", &P::margin), field("wordMargin", &P::wordMargin),
                             field("wordFloor", &P::wordFloor), field("unknownPrior", &P::unknownPrior),
                             field("omissionCost", &P::omissionCost), field("insertionCost", &P::insertionCost));
    }
  };

  struct Word {
    std::string word;
    float score = 0;
    bool operator==(const Word&) const = default;
  };
  struct Result {
    std::string literal;  // the nearest key's letter of each tap
    float literalScore = 0;
    bool literalInLexicon = false;
    std::vector<Word> words;               // best first, at most topK
    std::vector<std::string> completions;  // words 1 … 6 letters longer, best first, at most topK
    std::optional<std::string> correction;
    std::optional<std::string> correctionWithoutContext;
    std::optional<std::string> topWithoutContext;
    platform::Clock::Duration elapsed{};
  };

  // Indexes every word of the lexicon; words added later are indexed by the next decode.
  TapDecoder(const Lexicon& lexicon, const Params& params, const platform::Clock& clock);

  Params params;
  const std::optional<TapOffsets>& offsets() const { return offsets_; }
  // Replaces the learned offsets; a value whose arrays hold fewer than 26 entries is refused (false).
  bool setOffsets(std::optional<TapOffsets> offsets);

  // Taps in keyboard points; `languages` one weight per language bit. A topK below 1 gives the
  // literal reading only, with empty lists and no correction.
  Result decode(std::span<const Vec2> taps, const KeyboardGeometry& geometry, std::optional<std::string_view> previous,
                std::optional<std::span<const float>> languages, int topK, const std::optional<ContextMix>& context);
  // Learns the offsets of an accepted word's taps, when there is one tap per letter.
  void learn(std::span<const Vec2> taps, std::string_view word, const KeyboardGeometry& geometry);

 private:
  void index(std::size_t first);
  float tapScore(Vec2 tap, std::uint8_t key) const;
  float oneEditScore(std::span<const Vec2> taps, std::uint32_t start, std::size_t length) const;

  const Lexicon& lexicon_;
  const platform::Clock& clock_;
  std::optional<TapOffsets> offsets_;
  std::vector<std::pair<float, float>> cachedOffsets_;
  std::vector<Vec2> centers_;
  std::vector<std::uint8_t> letters_;
  std::vector<std::uint32_t> letterStart_{0};
  std::unordered_map<std::int64_t, std::vector<std::int32_t>> buckets_;  // letters × 26 + first letter
};

}  // namespace tamsel::swipe
