#include "player/brand/caption_names.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "player/model/player_model.h"
#include "player/session/audio_policy.h"

namespace tamsel::player::brand {
namespace {

std::string capitalisedWords(std::string text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  icu::UnicodeString out;
  bool start = true;
  for (int32_t i = 0; i < unicode.length();) {
    const UChar32 c = unicode.char32At(i);
    out.append(start ? static_cast<UChar32>(u_toupper(c)) : c);
    start = u_isUWhiteSpace(c);
    i += U16_LENGTH(c);
  }
  std::string result;
  out.toUTF8String(result);
  return result;
}

bool knownTag(const std::optional<std::string>& tag) {
  return tag && *tag != "und" && AudioPolicy::normalize(*tag).has_value();
}

}  // namespace

CaptionNames::CaptionNames(std::vector<StreamInfo> tracks, std::optional<int> playingIndex,
                           std::map<int, TrackLanguage> heard, std::optional<std::string> original,
                           std::optional<engine::CaptionLanguage> spoken, LanguageNamer namer)
    : tracks_(std::move(tracks)),
      playingIndex_(playingIndex),
      heard_(std::move(heard)),
      original_(std::move(original)),
      spoken_(std::move(spoken)),
      namer_(std::move(namer)) {}

CaptionNames::CaptionNames(const PlayerModel& model)
    : CaptionNames(model.audioTracks(), model.audioTrack(), model.trackLanguages(), model.originalLanguage(),
                   model.spokenLanguage()) {}

const TrackLanguage* CaptionNames::confident(const StreamInfo& track) const {
  const auto found = heard_.find(track.index);
  return found != heard_.end() && found->second.isConfident() ? &found->second : nullptr;
}

std::optional<std::string> CaptionNames::code(const StreamInfo& track) const {
  if (const auto* heard = confident(track)) return heard->language;
  if (!track.language || *track.language == "und") return std::nullopt;
  return AudioPolicy::normalize(*track.language);
}

std::string CaptionNames::name(const StreamInfo& track) const {
  const auto language = code(track);
  std::string name;
  if (!language) {
    name = "Track " + std::to_string(track.index);
  } else {
    const auto localised = namer_(*language);
    name = localised ? capitalisedWords(*localised) : *language;
  }
  if (track.isAudioDescription) return name + " (audio description)";
  if (track.isCommentary) return name + " (commentary)";
  return name;
}

bool CaptionNames::isOriginal(const StreamInfo& track) const {
  if (track.isCommentary || !original_) return false;
  std::optional<std::string> language;
  if (const auto* heard = confident(track)) language = heard->language;
  else if (track.language && *track.language != "und") language = track.language;
  if (!language) return false;
  const auto mine = AudioPolicy::normalize(*language), theirs = AudioPolicy::normalize(*original_);
  return mine && theirs && *mine == *theirs;
}

std::optional<StreamInfo> CaptionNames::playing() const {
  if (!playingIndex_) return std::nullopt;
  for (const auto& track : tracks_)
    if (track.index == *playingIndex_) return track;
  return std::nullopt;
}

std::string CaptionNames::playingLabel() const {
  if (const auto track = playing()) return name(*track);
  return spoken_ ? spoken_->name : "Spoken language";
}

std::string CaptionNames::playingTitle() const {
  const auto track = playing();
  if (!track) return playingLabel();
  const auto own = name(*track);
  if (isOriginal(*track)) return own + " (original)";
  return own + " \u2014 from the " + own + " track";
}

std::vector<StreamInfo> CaptionNames::otherTracks() const {
  std::vector<StreamInfo> others;
  for (const auto& track : tracks_) {
    if (playingIndex_ && *playingIndex_ == track.index) continue;
    if (track.isCommentary) continue;
    if (confident(track) || knownTag(track.language)) others.push_back(track);
  }
  return others;
}

CaptionMenuList CaptionNames::menu(const std::vector<engine::CaptionLanguage>& preferred) const {
  CaptionMenuList entries;
  entries.push_back(CaptionEntry{.name = "Off"});
  entries.push_back(CaptionEntry{"", "Tamsel live", CaptionChoice{CaptionChoice::Source{}}});
  entries.back()->name = playingTitle();
  const auto others = otherTracks();
  const auto label = playingLabel();
  for (const auto& track : others) {
    const auto own = name(track);
    entries.push_back(CaptionEntry{own + (isOriginal(track) ? " (original)" : ""), "from the " + own + " dub",
                                   CaptionChoice{CaptionChoice::Dub{track.index, code(track).value_or("")}}});
  }
  if (!others.empty()) {
    entries.push_back(std::nullopt);
    for (const auto& track : others) {
      const auto own = name(track);
      CaptionChoice::Layered layered{
          .secondary = {CaptionSecondary::Track{CaptionTrackRef{.track = track.index, .language = code(track)}}}};
      entries.push_back(CaptionEntry{label + " + " + own, "from the " + own + " dub", CaptionChoice{layered}});
    }
  }
  const auto playingTrack = playing();
  const std::optional<std::string> playingCode = playingTrack ? code(*playingTrack) : std::nullopt;
  std::vector<engine::CaptionLanguage> remaining;
  for (const auto& language : preferred) {
    std::optional<std::string> languageCode;
    for (const auto& row : engine::CaptionLanguage::supported)
      if (row.name == language.name) {
        languageCode = std::string(row.code);
        break;
      }
    if (languageCode != playingCode) remaining.push_back(language);
  }
  if (!remaining.empty()) {
    entries.push_back(std::nullopt);
    for (const auto& language : remaining) {
      entries.push_back(CaptionEntry{label + " \u2192 " + language.name, "Tamsel live",
                                     CaptionChoice{CaptionChoice::Translation{language, false}}});
      CaptionChoice::Layered layered{.secondary = {CaptionSecondary::Translation{language}}};
      entries.push_back(CaptionEntry{label + " + " + language.name, "Tamsel live", CaptionChoice{layered}});
    }
  }
  entries.push_back(std::nullopt);
  return entries;
}

}  // namespace tamsel::player::brand
