#include "player/session/player_preferences.h"

#include <algorithm>
#include <cstdlib>

namespace tamsel::player {
namespace {

using engine::CaptionLanguage;
using platform::DefaultsValue;

constexpr std::string_view kAudio = "player.prefs.audio";
constexpr std::string_view kTmdb = "player.prefs.tmdb";
constexpr std::string_view kAsked = "player.prefs.asked";
constexpr std::string_view kSubtitleLanguage = "player.prefs.subtitleLanguage";
constexpr std::string_view kRecentSubtitles = "player.prefs.recentSubtitles";
constexpr std::string_view kTranslationTargets = "player.prefs.translationTargets";
constexpr std::size_t kRecentLimit = 6;

std::optional<bool> boolean(const platform::UserDefaults& defaults, std::string_view key) {
  const auto value = defaults.objectForKey(key);
  const bool* flag = value ? value->get<bool>() : nullptr;
  return flag ? std::optional(*flag) : std::nullopt;
}

std::vector<CaptionLanguage> languages(const std::vector<std::string>& names) {
  std::vector<CaptionLanguage> out;
  for (const auto& name : names) out.push_back(CaptionLanguage{name});
  return out;
}

DefaultsValue names(const std::vector<CaptionLanguage>& languages) {
  std::vector<std::string> out;
  for (const auto& language : languages) out.push_back(language.name);
  return DefaultsValue(out);
}

// "de_CH.UTF-8@euro" gives "de-CH"; the C and POSIX locales give nothing.
std::optional<std::string> identifier(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string out(locale);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

}  // namespace

PlayerPreferences::PlayerPreferences(std::shared_ptr<PlayerCloudStore> store, SystemLanguages systemLanguages)
    : store_(std::move(store)), systemLanguages_(std::move(systemLanguages)) {}

const platform::UserDefaults& PlayerPreferences::read() const {
  store_->start();
  return store_->defaults();
}

AudioPreference PlayerPreferences::audio() const {
  const auto text = read().stringForKey(kAudio);
  return text && *text == name(AudioPreference::myLanguages) ? AudioPreference::myLanguages : AudioPreference::original;
}
void PlayerPreferences::setAudio(AudioPreference preference) { store_->set(DefaultsValue(name(preference)), kAudio); }

std::optional<bool> PlayerPreferences::tmdbLookup() const { return boolean(read(), kTmdb); }
void PlayerPreferences::setTmdbLookup(std::optional<bool> allowed) {
  store_->set(allowed ? std::optional(DefaultsValue(*allowed)) : std::nullopt, kTmdb);
}

bool PlayerPreferences::asked() const { return boolean(read(), kAsked).value_or(false); }
void PlayerPreferences::setAsked(bool asked) { store_->set(DefaultsValue(asked), kAsked); }

CaptionLanguage PlayerPreferences::subtitleLanguage() const {
  const auto name = read().stringForKey(kSubtitleLanguage);
  return name ? CaptionLanguage{*name} : CaptionLanguage::english();
}
void PlayerPreferences::setSubtitleLanguage(const CaptionLanguage& language) {
  store_->set(DefaultsValue(language.name), kSubtitleLanguage);
}

std::vector<CaptionLanguage> PlayerPreferences::recentSubtitleLanguages() const {
  return languages(read().stringArrayForKey(kRecentSubtitles).value_or(std::vector<std::string>{}));
}
void PlayerPreferences::setRecentSubtitleLanguages(const std::vector<CaptionLanguage>& languages) {
  store_->set(names(languages), kRecentSubtitles);
}

std::vector<CaptionLanguage> PlayerPreferences::translationTargets() const {
  const auto& defaults = read();
  if (auto stored = defaults.stringArrayForKey(kTranslationTargets)) return languages(*stored);
  auto spoken = defaults.stringArrayForKey(PlayerCloudStore::kSpokenLanguages).value_or(std::vector<std::string>{});
  if (spoken.empty()) spoken.push_back(CaptionLanguage::english().name);
  return languages(spoken);
}
void PlayerPreferences::setTranslationTargets(const std::vector<CaptionLanguage>& languages) {
  store_->set(names(languages), kTranslationTargets);
}

void PlayerPreferences::rememberSubtitleLanguage(const CaptionLanguage& language) {
  auto recent = recentSubtitleLanguages();
  std::erase_if(recent, [&](const auto& entry) { return entry.name == language.name; });
  recent.insert(recent.begin(), language);
  if (recent.size() > kRecentLimit) recent.resize(kRecentLimit);
  setRecentSubtitleLanguages(recent);
}

std::vector<std::string> PlayerPreferences::myLanguages(const std::optional<std::string>& server) const {
  std::vector<std::string> entries;
  if (server) entries.push_back(*server);
  for (auto& entry : systemLanguages_()) entries.push_back(std::move(entry));
  std::vector<std::string> codes;
  for (const auto& entry : entries) {
    const auto code = AudioPolicy::normalize(entry);
    if (code && std::find(codes.begin(), codes.end(), *code) == codes.end()) codes.push_back(*code);
  }
  return codes;
}

std::vector<std::string> preferredLanguages(const char* language, const char* lcAll, const char* lcMessages,
                                            const char* lang) {
  std::vector<std::string> out;
  const std::string_view list = language ? language : "";
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    if (auto id = identifier(list.substr(start, end - start))) out.push_back(std::move(*id));
    start = end + 1;
  }
  for (const char* locale : {lcAll, lcMessages, lang}) {
    if (locale && *locale) {
      if (auto id = identifier(locale)) out.push_back(std::move(*id));
      break;
    }
  }
  return out;
}

std::vector<std::string> preferredLanguagesOfEnvironment() {
  return preferredLanguages(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                            std::getenv("LANG"));
}

}  // namespace tamsel::player
