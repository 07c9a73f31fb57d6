#include "app/vocabulary/voice/vocabulary_primer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/driver/dictation_setup.h"

namespace tamsel::app::vocabulary {

std::optional<engine::LivePrimer> vocabularyPrimer(const engine::vocabulary::DictationVocabulary& vocabulary,
                                                   const VocabularyVoice& store,
                                                   std::span<const engine::ASRLanguage> languages) {
  const auto wanted = [languages](std::string_view code) {
    if (languages.empty()) return true;
    const auto language = engine::ASRLanguage::fromLocaleIdentifier(code);
    return language && std::ranges::find(languages, *language) != languages.end();
  };
  const auto history = store.history(vocabulary.spellingsFor(wanted), vocabulary.frequencies());
  if (!history) return std::nullopt;
  return engine::DictationSetup::historyPrimer(*history);
}

}  // namespace tamsel::app::vocabulary
