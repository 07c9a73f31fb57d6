#pragma once
// The primer a dictation with the personal vocabulary switched on starts from: the voiced history of
// the vocabulary words for the session's languages, least dictated first.
#include <optional>
#include <span>

#include "app/vocabulary/voice/vocabulary_voice.h"
#include "engine/streaming/asr_language.h"
#include "engine/streaming/live_primer.h"
#include "engine/vocabulary/dictation_vocabulary.h"

namespace tamsel::app::vocabulary {

// A word listing language codes counts for a session language when one of its codes names that
// language ("en-US" for English). None when no word for these languages (any, when empty) has a clip.
std::optional<engine::LivePrimer> vocabularyPrimer(const engine::vocabulary::DictationVocabulary& vocabulary,
                                                   const VocabularyVoice& store,
                                                   std::span<const engine::ASRLanguage> languages);

}  // namespace tamsel::app::vocabulary
