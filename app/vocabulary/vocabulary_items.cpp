// VocabularyModel::items: the vocabulary section's settings items, in display order.
#include "app/vocabulary/vocabulary_model.h"

namespace tamsel::app::vocabulary {

std::vector<SettingsItem> VocabularyModel::items(const RowMaker& rows) {
  constexpr auto section = SettingsSectionID::vocabulary;
  const auto row = [&rows](VocabularyRow kind, const std::string& word = {}) -> SettingsItem::Row {
    return rows ? rows(kind, word) : SettingsItem::Row{};
  };
  const bool idle = !environment_.job || environment_.job->phase() == RivodArizoJob::Phase::idle;
  const auto withoutVoice = wordsWithoutVoice();
  const bool sampleReady = modelEnabled_ && !sample_.empty();

  std::vector<SettingsItem> items;
  items.emplace_back("vocabulary.use", section, "Use my vocabulary when dictating",
                     "Beta. Dictation hears your words before you speak.",
                     std::vector<std::string>{"enable", "beta", "on", "off"}, std::nullopt,
                     [this] { setEnabled(!enabled_); }, row(VocabularyRow::use));
  items.emplace_back("vocabulary.reuse", section, "Reuse the vocabulary's computation",
                     "Dictation starts faster. Turn off to compare.",
                     std::vector<std::string>{"cache", "faster", "start", "speed"}, std::nullopt,
                     [this] { setReuseComputation(!reuseComputation_); }, row(VocabularyRow::reuse));
  items.emplace_back("vocabulary.add", section, "Add words", std::nullopt,
                     std::vector<std::string>{"new word", "add a word", "name", "term"}, std::nullopt, nullptr,
                     row(VocabularyRow::add));
  if (sampleReady && !withoutVoice.empty() && idle) {
    items.emplace_back("vocabulary.clone-all", section, std::to_string(withoutVoice.size()) + " without audio",
                       std::nullopt, std::vector<std::string>{"voiceclone", "voice clone", "all", "no audio"},
                       std::nullopt, [this] { cloneAll(); }, row(VocabularyRow::cloneAll));
  }
  if (sampleReady) {
    items.emplace_back("vocabulary.sample", section, "Voice sample", std::nullopt,
                       std::vector<std::string>{"voiceclone", "voice clone", "seed", "imprint", "sample", "re-record"},
                       std::nullopt, nullptr, row(VocabularyRow::sample));
  } else if (!withoutVoice.empty()) {
    items.emplace_back("vocabulary.sample", section, "Record a voice sample", std::nullopt,
                       std::vector<std::string>{"voiceclone", "voice clone", "seed", "imprint", "sample", "no audio"},
                       std::nullopt, [this] { recordSample(); }, row(VocabularyRow::sampleOffer));
  }
  if (!idle) {
    items.emplace_back("vocabulary.cloning", section, "The espeak-ng voice", std::nullopt,
                       std::vector<std::string>{"progress", "voiceclone"}, std::nullopt, nullptr,
                       row(VocabularyRow::cloning));
  }
  const SettingsGroup group{.id = std::string(wordsGroup), .title = "Your words",
                            .detail = std::to_string(words_.size()) + (words_.size() == 1 ? " word" : " words"), .preview = 3, .help = true};
  for (const auto& word : words_) {
    items.push_back(SettingsItem(std::string(wordItemPrefix) + word, section, word, std::nullopt,
                                 std::vector<std::string>{"word", "vocabulary"}, std::nullopt,
                                 [this, word] { setSheet(PageSheet::word(word)); }, row(VocabularyRow::word, word))
                        .grouped(group));
  }
  if (!removed_.empty()) {
    std::vector<std::string> keywords;
    for (const auto& removed : removed_) keywords.push_back(removed.entry.spelling);
    keywords.insert(keywords.end(), {"restore", "deleted", "trash"});
    items.emplace_back("vocabulary.removed", section, "Removed words", std::to_string(removed_.size()) + " removed",
                       std::move(keywords), std::nullopt, nullptr, row(VocabularyRow::removed));
  }
  if (!words_.empty()) {
    items.emplace_back("vocabulary.remove-all", section, "Remove all words", std::nullopt,
                       std::vector<std::string>{"clear", "delete", "empty"}, std::nullopt, nullptr,
                       row(VocabularyRow::removeAll));
  }
  items.push_back(SettingsItem("vocabulary.help", section, "Teach Tamsel a word", std::nullopt,
                               std::vector<std::string>{"how", "pronunciation", "spelling"}, std::string(helpText),
                               nullptr, row(VocabularyRow::help))
                      .onlyInSearch());
  return items;
}

}  // namespace tamsel::app::vocabulary
