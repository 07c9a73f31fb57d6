#include "app/vocabulary/corrections/corrections_model.h"

#include <algorithm>
#include <set>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "engine/vocabulary/word_key.h"
#include "platform/async/cancellation.h"
#include "platform/async/sleep.h"

namespace tamsel::app::corrections {

using platform::async::Async;

namespace {

std::string trimmedSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The rename's comparison key: lower case with every white space removed.
std::string variantKey(std::string_view spelling) {
  const icu::UnicodeString lower = icu::UnicodeString::fromUTF8(engine::vocabulary::lowercased(spelling));
  icu::UnicodeString kept;
  for (std::int32_t at = 0; at < lower.length(); at = lower.moveIndex32(at, 1)) {
    const UChar32 c = lower.char32At(at);
    if (!u_isUWhiteSpace(c)) kept.append(c);
  }
  std::string out;
  return kept.toUTF8String(out);
}

}  // namespace

std::shared_ptr<CorrectionsModel> CorrectionsModel::make(Environment environment) {
  return std::shared_ptr<CorrectionsModel>(new CorrectionsModel(std::move(environment)));
}

CorrectionsModel::CorrectionsModel(Environment environment)
    : environment_(std::move(environment)),
      player_({.output = environment_.output, .clock = environment_.clock, .main = environment_.main}) {
  player_.addListener([this] { changed(); });
}

void CorrectionsModel::changed() const {
  if (changed_) changed_();
}

// --- Loading.

void CorrectionsModel::appear() {
  if (appeared_) return;
  appeared_ = true;
  platform::async::spawn(environment_.main, [self = shared_from_this()] { return self->firstLoad(); });
}

Async<void> CorrectionsModel::firstLoad() {
  co_await refreshLangCounts();
  if (selectedLanguage_.empty()) {
    std::string chosen = trimmedSpacesAndTabs(environment_.preferredLanguage ? environment_.preferredLanguage() : "");
    if (chosen.empty()) {
      int largest = 0;
      for (const auto& [key, count] : langCounts_)
        if (chosen.empty() || count > largest) {
          chosen = key;
          largest = count;
        }
    }
    if (chosen.empty()) chosen = "English";
    // Chosen here rather than through selectLanguage, whose reload would list the words a second
    // time and read the counts just read once more.
    selectedLanguage_ = std::move(chosen);
    co_await loadWords();
    changed();
    co_return;
  }
  co_await reload();
}

Async<void> CorrectionsModel::reload() {
  if (selectedLanguage_.empty()) co_return;
  co_await loadWords();
  co_await refreshLangCounts();
}

Async<void> CorrectionsModel::loadWords() {
  loading_ = true;
  changed();
  entries_ = co_await environment_.store.words(selectedLanguage_);
  loading_ = false;
  for (const auto& entry : entries_) audio_.try_emplace(entry.spelling);
}

Async<void> CorrectionsModel::refreshLangCounts() {
  const std::vector<HotwordLanguage> counts = co_await environment_.store.counts();
  langCounts_.clear();
  std::set<std::string> seen;
  for (const auto& language : counts)
    if (seen.insert(language.key).second) langCounts_.emplace_back(language.key, static_cast<int>(language.count));
  changed();
}

// --- The language menu.

std::vector<std::pair<LanguageInfo, int>> CorrectionsModel::menuLanguages() const {
  const auto countOf = [this](const std::string& key) {
    for (const auto& [counted, count] : langCounts_)
      if (counted == key) return count;
    return 0;
  };
  std::vector<std::pair<LanguageInfo, int>> out;
  std::set<std::string> known;
  for (const LanguageInfo& language : LanguageCatalog::all()) {
    known.insert(language.key());
    out.emplace_back(language, countOf(language.key()));
  }
  for (const auto& [key, count] : langCounts_)
    if (known.insert(key).second) out.emplace_back(LanguageCatalog::info(key), count);
  return out;
}

std::string CorrectionsModel::menuTitle(const LanguageInfo& language, int count) {
  std::string title = language.code + "   " + language.endonym;
  if (count >= 1) title += "   \u00B7  " + std::to_string(count);
  return title;
}

void CorrectionsModel::selectLanguage(std::string language) {
  if (language == selectedLanguage_) return;
  selectedLanguage_ = std::move(language);
  changed();
  platform::async::spawn(environment_.main, [self = shared_from_this()] { return self->reload(); });
}

// --- Filter, search and the add card.

void CorrectionsModel::setFilterText(std::string text) {
  if (text == filterText_) return;
  filterText_ = std::move(text);
  changed();
  scheduleSearch();
}

std::string CorrectionsModel::query() const { return trimmedSpacesAndTabs(filterText_); }

std::vector<HotwordEntry> CorrectionsModel::shown() const {
  const std::string needle = engine::vocabulary::lowercased(query());
  if (needle.empty()) return entries_;
  std::vector<HotwordEntry> out;
  for (const auto& entry : entries_)
    if (contains(engine::vocabulary::lowercased(entry.spelling), needle)) out.push_back(entry);
  return out;
}

bool CorrectionsModel::exactMatch() const {
  const std::string needle = engine::vocabulary::lowercased(query());
  return std::any_of(entries_.begin(), entries_.end(), [&](const HotwordEntry& entry) {
    return engine::vocabulary::lowercased(entry.spelling) == needle;
  });
}

std::uint32_t CorrectionsModel::maxApplied() const {
  std::uint32_t largest = 0;
  for (const auto& entry : entries_) largest = std::max(largest, entry.applied);
  return largest;
}

void CorrectionsModel::submit() {
  if (!query().empty() && !exactMatch()) beginEnroll(query());
}

void CorrectionsModel::beginEnroll(std::string word) {
  if (searchTask_) searchTask_->cancel();
  searchTask_.reset();
  publicResults_.clear();
  searching_ = false;
  filterText_.clear();
  editingWord_ = std::move(word);
  changed();
}

void CorrectionsModel::endEnroll() {
  editingWord_.reset();
  changed();
}

void CorrectionsModel::enrollFinished() {
  platform::async::spawn(environment_.main, [self = shared_from_this()] { return self->reload(); });
}

void CorrectionsModel::scheduleSearch() {
  if (searchTask_) searchTask_->cancel();
  searchTask_.reset();
  if (query().empty() || exactMatch()) {
    publicResults_.clear();
    searching_ = false;
    changed();
    return;
  }
  searchTask_ = platform::async::spawn(environment_.main,
                                       [self = shared_from_this(), text = query()] { return self->search(text); });
}

Async<void> CorrectionsModel::search(std::string text) {
  auto waited = co_await platform::async::sleep(searchDelay, environment_.clock);
  if (!waited || platform::async::isCancelled()) co_return;
  searching_ = true;
  ++searchesStarted_;
  changed();
  std::vector<CardSearchResult> results = co_await environment_.store.searchCards(text);
  if (platform::async::isCancelled()) co_return;  // a newer text owns the card now
  publicResults_ = std::move(results);
  searching_ = false;
  changed();
}

void CorrectionsModel::addFromResult(const CardSearchResult& result) {
  platform::async::spawn(environment_.main, [self = shared_from_this(), word = query(), result] {
    return self->addCard(word, result);
  });
}

Async<void> CorrectionsModel::addCard(std::string word, CardSearchResult card) {
  co_await environment_.store.addCard(selectedLanguage_, word, std::move(card));
  beginEnroll(std::move(word));
}

// --- Rows.

const std::vector<float>& CorrectionsModel::samples(const std::string& spelling) const {
  static const std::vector<float> none;
  const auto found = audio_.find(spelling);
  return found == audio_.end() ? none : found->second;
}

void CorrectionsModel::play(const std::string& spelling) {
  if (player_.isPlaying()) {
    player_.stop();
  } else {
    player_.play(samples(spelling), 16000);
  }
}

void CorrectionsModel::remove(const std::string& spelling) {
  platform::async::spawn(environment_.main, [self = shared_from_this(), spelling] { return self->removeWord(spelling); });
}

Async<void> CorrectionsModel::removeWord(std::string spelling) {
  co_await environment_.store.remove(selectedLanguage_, std::move(spelling));
  co_await reload();
}

void CorrectionsModel::beginRename(const std::string& spelling) {
  renameText_ = spelling;
  renamingWord_ = spelling;
  changed();
}

void CorrectionsModel::setRenameText(std::string text) {
  renameText_ = std::move(text);
  changed();
}

void CorrectionsModel::cancelRename() {
  renamingWord_.reset();
  changed();
}

bool CorrectionsModel::isCaseSpaceVariant(std::string_view a, std::string_view b) { return variantKey(a) == variantKey(b); }

bool CorrectionsModel::renameWarning(const std::string& word) const {
  const std::string next = trimmedSpacesAndTabs(renameText_);
  return !next.empty() && !isCaseSpaceVariant(next, word);
}

bool CorrectionsModel::canRename(const std::string& word) const {
  const std::string next = trimmedSpacesAndTabs(renameText_);
  return !renaming_ && !next.empty() && next != word && isCaseSpaceVariant(next, word);
}

void CorrectionsModel::commitRename(const std::string& word) {
  if (!canRename(word)) return;
  renaming_ = true;
  changed();
  platform::async::spawn(environment_.main, [self = shared_from_this(), word, to = trimmedSpacesAndTabs(renameText_)] {
    return self->renameWord(word, to);
  });
}

Async<void> CorrectionsModel::renameWord(std::string from, std::string to) {
  co_await environment_.store.rename(selectedLanguage_, std::move(from), std::move(to));
  renaming_ = false;
  renamingWord_.reset();
  changed();
}

// --- Texts.

std::string CorrectionsModel::takesText(const HotwordEntry& entry) {
  if (!entry.ipa.empty()) return "/" + entry.ipa + "/";
  return entry.takes == 1 ? "1 take" : std::to_string(entry.takes) + " takes";
}

std::string CorrectionsModel::appliedTooltip(std::uint32_t applied) {
  return applied == 1 ? "1 correction applied" : std::to_string(applied) + " corrections applied";
}

std::string CorrectionsModel::providerBadge(const std::string& provider) {
  if (provider == packageRegistryProvider) return "CR";
  if (provider == "wikipedia") return "WIK";
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(provider);
  icu::UnicodeString first = text.tempSubString(0, text.moveIndex32(0, 3));
  std::string badge;
  return first.toUpper(icu::Locale::getRoot()).toUTF8String(badge);
}

std::string CorrectionsModel::resultTitle(const CardSearchResult& result) const {
  return result.title.empty() ? query() : result.title;
}

}  // namespace tamsel::app::corrections
