#include "player/session/playback_memory.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "platform/os/json.h"

namespace tamsel::player {
namespace {

using nlohmann::json;

constexpr std::string_view kPrefix = "player.choices.";

// Trimmed of white space and line breaks at both ends, lower-cased.
std::string trimmedLower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::int32_t start = 0;
  std::int32_t end = u.length();
  while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
  while (end > start && u_isUWhiteSpace(u.char32At(u.moveIndex32(end, -1)))) end = u.moveIndex32(end, -1);
  icu::UnicodeString part = u.tempSubStringBetween(start, end);
  part.toLower(icu::Locale::getRoot());
  std::string out;
  part.toUTF8String(out);
  return out;
}

std::optional<std::string> normalized(const std::optional<std::string>& language) {
  return language ? AudioPolicy::normalize(*language) : std::nullopt;
}

CaptionTrackRef portable(const CaptionTrackRef& ref) { return {-1, normalized(ref.language)}; }

json trackJSON(const RememberedTrack& track) {
  json out{{"role", track.role}};
  if (track.language) out["language"] = *track.language;
  if (track.title) out["title"] = *track.title;
  return out;
}

// A member that is missing or null reads as absent.
const json* member(const json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

// Absent: fine; present: must be a text.
bool optionalText(const json& object, const char* key, std::optional<std::string>& out) {
  const json* value = member(object, key);
  if (!value) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

std::optional<RememberedTrack> trackFromJSON(const json& object) {
  if (!object.is_object()) return std::nullopt;
  RememberedTrack track;
  const json* role = member(object, "role");
  if (!role || !role->is_string()) return std::nullopt;
  track.role = role->get<std::string>();
  if (!optionalText(object, "language", track.language) || !optionalText(object, "title", track.title)) {
    return std::nullopt;
  }
  return track;
}

}  // namespace

std::string_view trackRole(bool isDescription, bool isCommentary, bool isDub) {
  if (isDescription) return "description";
  if (isCommentary) return "commentary";
  if (isDub) return "dub";
  return "main";
}

RememberedTrack RememberedTrack::make(const std::optional<std::string>& language,
                                      const std::optional<std::string>& title, std::string role) {
  return {normalized(language), title ? std::optional(trimmedLower(*title)) : std::nullopt, std::move(role)};
}

RememberedTrack RememberedTrack::make(const StreamInfo& info) {
  return make(info.language, info.title, std::string(trackRole(info.isAudioDescription, info.isCommentary, info.isDub)));
}

std::optional<int> RememberedTrack::match(std::span<const AudioCandidate> candidates) const {
  const bool hasTitle = title && !title->empty();
  const auto code = normalized(language);
  std::vector<const AudioCandidate*> kept;
  for (const auto& c : candidates) {
    if (trackRole(c.isDescription, c.isCommentary, c.isDub) != role) continue;
    if (language) {
      const auto candidateCode = normalized(c.language);
      if (!candidateCode || candidateCode != code) continue;
    } else if (!hasTitle) {
      continue;
    }
    kept.push_back(&c);
  }
  if (hasTitle) {
    for (const auto* c : kept) {
      if (c->title && trimmedLower(*c->title) == *title) return c->index;
    }
  }
  if (language && !kept.empty()) return kept.front()->index;
  return std::nullopt;
}

std::optional<int> RememberedTrack::match(std::span<const StreamInfo> streams) const {
  std::vector<AudioCandidate> candidates;
  for (const auto& info : streams) candidates.push_back(AudioCandidate::fromInfo(info));
  return match(candidates);
}

std::optional<CaptionChoice> TitleChoices::portableCaptions() const {
  if (!captions) return std::nullopt;
  if (const auto* dub = std::get_if<CaptionChoice::Dub>(&captions->value)) {
    return CaptionChoice{CaptionChoice::Dub{-1, dub->language}};
  }
  if (const auto* layered = std::get_if<CaptionChoice::Layered>(&captions->value)) {
    CaptionChoice::Layered out = *layered;
    if (out.primary) out.primary = portable(*out.primary);
    if (auto* track = std::get_if<CaptionSecondary::Track>(&out.secondary.value)) track->ref = portable(track->ref);
    return CaptionChoice{out};
  }
  return captions;
}

json TitleChoices::toJSON() const {
  json out = json::object();
  if (audioLanguage) out["audioLanguage"] = *audioLanguage;
  if (audio) out["audio"] = trackJSON(*audio);
  if (embeddedSubtitle) out["embeddedSubtitle"] = trackJSON(*embeddedSubtitle);
  if (serverSubtitle) out["serverSubtitle"] = serverSubtitle->toJSON();
  if (captions) out["captions"] = player::toJSON(*captions);
  if (swapped) out["swapped"] = *swapped;
  return out;
}

std::optional<TitleChoices> TitleChoices::fromJSON(const json& object) {
  if (!object.is_object()) return std::nullopt;
  TitleChoices choices;
  if (!optionalText(object, "audioLanguage", choices.audioLanguage)) return std::nullopt;
  for (const auto& [key, field] : {std::pair{"audio", &choices.audio}, {"embeddedSubtitle", &choices.embeddedSubtitle}}) {
    if (const json* value = member(object, key)) {
      *field = trackFromJSON(*value);
      if (!*field) return std::nullopt;
    }
  }
  if (const json* value = member(object, "serverSubtitle")) {
    choices.serverSubtitle = RememberedServerSubtitle::fromJSON(*value);
    if (!choices.serverSubtitle) return std::nullopt;
  }
  if (const json* value = member(object, "captions")) {
    auto read = captionChoiceFromJSON(*value);
    if (!read) return std::nullopt;
    choices.captions = std::move(*read);
  }
  if (const json* value = member(object, "swapped")) {
    if (!value->is_boolean()) return std::nullopt;
    choices.swapped = value->get<bool>();
  }
  return choices;
}

PlaybackMemory::PlaybackMemory(std::shared_ptr<PlayerCloudStore> store) : store_(std::move(store)) {}

std::string PlaybackMemory::key(std::string_view server, const JellyfinItem& item) {
  const bool inSeries = item.type == "Episode" || item.type == "Season";
  return std::string(server) + "/" + (inSeries && item.seriesId ? *item.seriesId : item.id);
}

std::optional<TitleChoices> PlaybackMemory::load(std::string_view key) const {
  store_->start();
  const auto data = store_->defaults().dataForKey(std::string(kPrefix) + std::string(key));
  if (!data) return std::nullopt;
  const auto parsed = platform::parseJSON(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  if (!parsed) return std::nullopt;
  return TitleChoices::fromJSON(*parsed);
}

std::optional<TitleChoices> PlaybackMemory::loadForPlayback(std::string_view key,
                                                            const std::optional<std::string>& legacyKey) const {
  if (auto choices = load(key)) return choices;
  if (legacyKey) {
    if (auto choices = load(*legacyKey)) return choices;
  }
  return load("last");
}

void PlaybackMemory::save(const TitleChoices& choices, std::string_view key) {
  TitleChoices copy = choices;
  copy.captions = choices.portableCaptions();
  const auto text = platform::plainJSON(copy.toJSON());
  if (!text) return;  // a text that is not UTF-8
  const platform::DefaultsData data(text->begin(), text->end());
  store_->set(platform::DefaultsValue(data), std::string(kPrefix) + std::string(key));
  store_->set(platform::DefaultsValue(data), std::string(kPrefix) + "last");
}

platform::async::Async<void> PlaybackMemory::prepare() {
  store_->start();
  co_await store_->prepare();
}

}  // namespace tamsel::player
