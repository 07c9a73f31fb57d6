#include "app/vocabulary/vocabulary_model.h"

#include <algorithm>
#include <variant>

#include "engine/audio/wav_file.h"
#include "platform/base/file.h"

namespace tamsel::app::vocabulary {

namespace {

// A switch stored as a number; `absent` when the suite, the key or a number is missing.
bool switchValue(const platform::UserDefaults* suite, std::string_view key, bool absent) {
  if (!suite) return absent;
  const auto value = suite->objectForKey(key);
  if (!value) return absent;
  if (const auto* flag = std::get_if<bool>(&value->storage)) return *flag;
  if (const auto* integer = std::get_if<std::int64_t>(&value->storage)) return *integer != 0;
  if (const auto* real = std::get_if<double>(&value->storage)) return *real != 0;
  return absent;
}

// The samples of a WAV file; empty when it cannot be read or decoded.
std::vector<float> wavSamples(const std::filesystem::path& file) {
  const auto bytes = platform::readFileBytes(file, platform::file_limits::recording);
  if (!bytes) return {};
  auto audio = engine::parseWAV(*bytes);
  return audio ? std::move(audio->samples) : std::vector<float>{};
}

}  // namespace

VocabularyModel::VocabularyModel(Environment environment) : environment_(std::move(environment)) {
  const auto* suite = environment_.appGroup.get();
  enabled_ = switchValue(suite, enabledKey, false);
  reuseComputation_ = switchValue(suite, reuseKey, true);
  modelEnabled_ = VoiceClones::modelEnabled(suite);
  // Words added elsewhere (quick add, the add-to-vocabulary command) show at once.
  storeListener_ = environment_.vocabulary.addChangeListener([this] { reload(); });
}

VocabularyModel::~VocabularyModel() {
  environment_.vocabulary.removeChangeListener(storeListener_);
  *alive_ = false;
  if (download_) download_->cancel();
}

void VocabularyModel::setEnabled(bool on) {
  if (environment_.appGroup) (void)environment_.appGroup->set(on, enabledKey);
  if (environment_.synced) {
    if (auto synced = environment_.synced()) synced->published(SyncedSettings::Key::personalVocabulary);
  }
  assign(enabled_, on);
}

void VocabularyModel::setReuseComputation(bool on) {
  if (environment_.appGroup) (void)environment_.appGroup->set(on, reuseKey);
  assign(reuseComputation_, on);
}

void VocabularyModel::setSheet(std::optional<PageSheet> sheet) { assign(sheet_, std::move(sheet), true); }

std::vector<float> VocabularyModel::clipOf(const std::string& spelling, const WordTake& take) const {
  const auto samples = wavSamples(environment_.voice.dir(spelling) / take.file);
  const auto count = static_cast<std::int64_t>(samples.size());
  const std::int64_t begin = std::clamp<std::int64_t>(take.start, 0, count);
  const std::int64_t end = std::clamp<std::int64_t>(std::max(take.start, take.end), 0, count);
  return {samples.begin() + begin, samples.begin() + end};
}

std::vector<float> VocabularyModel::readSample() const {
  return wavSamples(environment_.voice.root() / "voice-sample.wav");
}

void VocabularyModel::reload() {
  // The first word added turns the vocabulary's use on (VocabularyFirstWord): the switch follows.
  assign(enabled_, switchValue(environment_.appGroup.get(), enabledKey, false));
  auto words = environment_.vocabulary.allSpellings();
  std::map<std::string, WordVoice> voices;
  std::map<std::string, std::vector<float>> clips;
  for (const auto& spelling : words) {
    auto record = environment_.voice.voice(spelling);
    if (!record) continue;
    if (record->last) {
      environment_.voice.clearLast(spelling);
      record->last.reset();
    }
    if (record->current) clips[spelling] = clipOf(spelling, *record->current);
    voices[spelling] = std::move(*record);
  }
  assign(words_, std::move(words));
  assign(voices_, std::move(voices));
  assign(clips_, std::move(clips));
  assign(removed_, environment_.vocabulary.removedWords(), true);
  assign(sample_, readSample());
  assign(modelEnabled_, VoiceClones::modelEnabled(environment_.appGroup.get()));
}

WordVoiceState VocabularyModel::state(const std::string& spelling) const {
  const auto found = voices_.find(spelling);
  return stateOf(found == voices_.end() ? std::nullopt : std::optional<WordVoice>(found->second));
}

bool VocabularyModel::hasPlayableAudio(const std::string& spelling) const {
  const auto state = this->state(spelling);
  if (state == WordVoiceState::none || state == WordVoiceState::needsReview) return false;
  const auto clip = clips_.find(spelling);
  return clip != clips_.end() && !clip->second.empty();
}

std::vector<std::string> VocabularyModel::wordsWithoutVoice() const {
  std::vector<std::string> words;
  for (const auto& spelling : words_) {
    const auto state = this->state(spelling);
    if (state == WordVoiceState::none || state == WordVoiceState::needsReview) words.push_back(spelling);
  }
  return words;
}

void VocabularyModel::addWords() {
  const auto spellings = engine::vocabulary::DictationVocabulary::parse(newWord_);
  if (spellings.empty()) return;
  (void)environment_.vocabulary.add(spellings);  // the store's change reloads the words
  setNewWord({});
}

void VocabularyModel::confirmRemoval() {
  if (!removing_) return;
  const std::string word = *removing_;
  setRemoving(std::nullopt);
  removeWords({word});
}

void VocabularyModel::removeWords(const std::vector<std::string>& spellings) {
  environment_.vocabulary.remove(spellings);
}

void VocabularyModel::restore(const std::vector<std::string>& spellings) {
  environment_.vocabulary.restore(spellings);
}

void VocabularyModel::deletePermanently(const std::vector<std::string>& spellings) {
  environment_.vocabulary.deletePermanently(spellings);
}

void VocabularyModel::recordSample() {
  setSheet(PageSheet::sample());
  if (modelEnabled_ || downloading_ || !environment_.downloadModel) return;
  assign(downloading_, true);
  download_ = platform::async::spawn(environment_.main, download());
}

platform::async::Async<void> VocabularyModel::download() {
  const auto alive = alive_;
  const auto outcome = co_await environment_.downloadModel();
  if (!*alive) co_return;
  if (outcome) assign(modelEnabled_, true);
  assign(downloading_, false);
}

void VocabularyModel::cloneAll() {
  auto words = wordsWithoutVoice();
  if (!modelEnabled_ || sample_.empty() || !environment_.job) return;
  environment_.job->start(words, {});
}

void VocabularyModel::notify() { listeners_.tell(); }

}  // namespace tamsel::app::vocabulary
