#include "app/vocabulary/vocabulary_first_word.h"

#include "app/vocabulary/vocabulary_model.h"

namespace tamsel::app::vocabulary {

VocabularyFirstWord::VocabularyFirstWord(Environment environment) : environment_(std::move(environment)) {
  words_ = environment_.vocabulary.allSpellings().size();
  listener_ = environment_.vocabulary.addChangeListener([this] { changed(); });
}

VocabularyFirstWord::~VocabularyFirstWord() { environment_.vocabulary.removeChangeListener(listener_); }

void VocabularyFirstWord::changed() {
  const std::size_t before = std::exchange(words_, environment_.vocabulary.allSpellings().size());
  if (before != 0 || words_ == 0 || !environment_.appGroup) return;
  if (environment_.appGroup->boolForKey(VocabularyModel::enabledKey)) return;
  (void)environment_.appGroup->set(true, VocabularyModel::enabledKey);
  if (environment_.published) environment_.published();
  if (environment_.log) environment_.log("VOCAB: the first word was added; dictation uses the vocabulary now");
}

}  // namespace tamsel::app::vocabulary
