// The take checks and the small operations of voice clones: the spoken form of a spelling, the frame
// budget, the readable problem of a take, the switch and the check of a take's audio.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/vocabulary/voice/voice_clones.h"
#include "engine/captions/unicode_text.h"
#include "engine/vad/clip_speech.h"
#include "engine/vad/word_match.h"
#include "engine/vocabulary/word_key.h"

namespace tamsel::app::vocabulary {
namespace {

// What speakable asks of a user-perceived character: the classes of its first scalar.
struct CharacterClass {
  bool lower = false, upper = false, letter = false, number = false;
  explicit CharacterClass(std::string_view character) {
    if (character.empty()) return;
    UChar32 scalar = 0;
    std::int32_t at = 0;
    U8_NEXT(character.data(), at, static_cast<std::int32_t>(character.size()), scalar);
    if (scalar < 0) return;
    lower = u_isULowercase(scalar);
    upper = u_isUUppercase(scalar);
    letter = (U_GET_GC_MASK(scalar) & U_GC_L_MASK) != 0;
    number = (U_GET_GC_MASK(scalar) & U_GC_N_MASK) != 0;
  }
};

}  // namespace

std::string VoiceClones::speakable(std::string_view spelling) {
  std::string spoken;
  std::optional<CharacterClass> previous;
  for (std::string_view character : engine::unicode::graphemes(spelling)) {
    const CharacterClass current(character);
    if (character == ".") {
      spoken += " dot ";
    } else if (character == "_" || character == "-") {
      spoken += ' ';
    } else {
      const bool caseTurn = previous && previous->lower && current.upper;
      if (previous && (caseTurn || (previous->letter != current.letter && (previous->number || current.number))))
        spoken += ' ';
      spoken += caseTurn ? engine::vocabulary::lowercased(character) : std::string(character);
    }
    previous = current;
  }
  std::string joined;
  std::size_t at = 0;
  while (at < spoken.size()) {
    const std::size_t end = std::min(spoken.find(' ', at), spoken.size());
    if (end > at) joined += (joined.empty() ? "" : " ") + spoken.substr(at, end - at);
    at = end + 1;
  }
  return joined;
}

std::int64_t VoiceClones::frameBudget(std::string_view text) {
  std::int64_t runs = 0;
  bool inRun = false;
  for (char byte : engine::vocabulary::lowercased(text)) {
    const bool vowel = std::string_view("aeiouy").find(byte) != std::string_view::npos;
    if (vowel && !inRun) ++runs;
    inRun = vowel;
  }
  return 5 * std::max<std::int64_t>(runs, 1) + 8;
}

std::optional<std::string> VoiceClones::problem(const WordTake& take, std::string_view spelling) {
  if (!take.heard) return "Not checked: the dictation model is not loaded.";
  switch (engine::WordMatch::verdict(*take.heard, {std::string(spelling), speakable(spelling)})) {
    case engine::WordMatch::Verdict::same:
    case engine::WordMatch::Verdict::close:
      return std::nullopt;
    case engine::WordMatch::Verdict::nothing:
      return "Tamsel heard nothing in it.";
    case engine::WordMatch::Verdict::different:
      break;
  }
  return "Heard \u201c" + *take.heard + "\u201d instead.";
}

bool VoiceClones::modelEnabled(const platform::UserDefaults* defaults) {
  return defaults != nullptr && defaults->boolForKey(enabledKey);
}

platform::async::Async<WordTake> VoiceClones::check(WordTake take, std::vector<float> samples) const {
  if (auto analysis = engine::ClipSpeech::analyze(samples)) {
    std::vector<std::string> issues;
    for (engine::ClipIssue issue : analysis->issues({take.start, std::max(take.start, take.end)}))
      issues.emplace_back(engine::name(issue));
    take.issues = std::move(issues);
  } else {
    take.issues.reset();
  }
  take.heard.reset();
  if (ClipTranscriber transcribe = environment_.engine ? environment_.engine() : ClipTranscriber{}) {
    std::vector<float> clip = VocabularyVoice::rendered(samples, take.start, take.end);
    take.heard = co_await transcribe(std::move(clip));
  }
  co_return take;
}

}  // namespace tamsel::app::vocabulary
