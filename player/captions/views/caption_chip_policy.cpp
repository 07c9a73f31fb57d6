#include "player/captions/views/caption_chip_policy.h"

#include <algorithm>
#include <cctype>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tamsel::player::captions_views {

std::vector<std::string> CaptionChip::subtitleCodes() const {
  if (subtitles.empty()) return {};
  if (subtitles.size() == 1 && spokenCode && subtitles[0].code() == *spokenCode) return {};
  std::vector<std::string> codes;
  for (const auto& language : subtitles) {
    std::string code = language.code();
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::toupper(c); });
    codes.push_back(code);
  }
  return codes;
}

namespace CaptionChipPolicy {
namespace {

using engine::CaptionLanguage;

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? separator : "") + parts[i];
  return text;
}

}  // namespace

std::string folded(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  unicode.trim();
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(unicode, status) : unicode;
  icu::UnicodeString bare;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    i += U16_LENGTH(c);
  }
  bare.foldCase();
  std::string out;
  bare.toUTF8String(out);
  return out;
}

std::string nameFor(const std::string& code) {
  for (const auto& row : CaptionLanguage::supported)
    if (row.code == code) return std::string(row.name);
  return code;
}

std::optional<CaptionChoice> choice(const AudioTrack& track, const std::vector<CaptionLanguage>& subtitles) {
  if (subtitles.empty()) return std::nullopt;
  if (subtitles.size() == 1) {
    if (track.code && subtitles[0].code() == *track.code) return CaptionChoice{CaptionChoice::Source{}};
    return CaptionChoice{CaptionChoice::Translation{subtitles[0], false}};
  }
  CaptionLanguage second = subtitles[0];
  if (track.code)
    for (const auto& language : subtitles)
      if (language.code() != *track.code) {
        second = language;
        break;
      }
  return CaptionChoice{CaptionChoice::Layered{std::nullopt, {CaptionSecondary::Translation{second}}}};
}

CaptionChip chip(const AudioTrack& track, std::vector<CaptionLanguage> subtitles, const std::string& idSuffix) {
  auto captions = choice(track, subtitles);
  return {"a" + std::to_string(track.index) + idSuffix, track.index, track.name, track.code, std::move(subtitles),
          std::move(captions)};
}

Chips chips(const std::vector<AudioTrack>& audio, const CaptionLanguage& subtitleLanguage,
            const std::vector<CaptionLanguage>& recent, const std::vector<CaptionLanguage>& targets, const Current&,
            const std::function<void(const std::string&)>& log) {
  std::vector<AudioTrack> ordered = audio;
  std::stable_sort(ordered.begin(), ordered.end(), [](const AudioTrack& a, const AudioTrack& b) {
    const auto key = [](const AudioTrack& t) { return std::pair{folded(t.code.value_or(t.name)), folded(t.name)}; };
    const auto ka = key(a), kb = key(b);
    if (ka != kb) return ka < kb;
    return a.index < b.index;
  });
  std::vector<CaptionLanguage> languages = targets;
  languages.push_back(subtitleLanguage);
  std::stable_sort(languages.begin(), languages.end(),
                   [](const CaptionLanguage& a, const CaptionLanguage& b) { return folded(a.code()) < folded(b.code()); });
  std::vector<CaptionLanguage> captionLanguages;
  for (const auto& language : languages)
    if (std::none_of(captionLanguages.begin(), captionLanguages.end(),
                     [&](const CaptionLanguage& kept) { return kept.code() == language.code(); }))
      captionLanguages.push_back(language);

  Chips result;
  for (const auto& track : ordered) {
    result.all.push_back(chip(track, {}, ""));
    const std::optional<CaptionLanguage> spoken =
        track.code ? std::optional(CaptionLanguage{nameFor(*track.code)}) : std::nullopt;
    if (spoken) result.all.push_back(chip(track, {*spoken}, "-cc"));
    for (const auto& language : captionLanguages)
      if (!track.code || language.code() != *track.code)
        result.all.push_back(chip(track, {language}, "-t" + language.code()));
    if (spoken)
      for (const auto& language : captionLanguages)
        if (language.code() != *track.code) result.all.push_back(chip(track, {*spoken, language}, "-dual" + language.code()));
  }
  result.inlineChips.assign(result.all.begin(),
                            result.all.begin() + static_cast<long>(std::min(inlineCount, result.all.size())));
  if (log) {
    std::vector<std::string> tracks, recentCodes, names;
    for (const auto& track : audio) tracks.push_back(track.code.value_or(track.name) + (track.isOriginal ? "*" : ""));
    for (const auto& language : recent) recentCodes.push_back(language.code());
    for (const auto& c : result.inlineChips) names.push_back(c.audioName);
    log("CHIPS audio " + joined(tracks, ",") + " subLang " + subtitleLanguage.code() + " recent [" +
        joined(recentCodes, ",") + "] \u2192 inline [" + joined(names, " | ") + "] (" + std::to_string(result.all.size()) +
        " in More)");
  }
  return result;
}

}  // namespace CaptionChipPolicy
}  // namespace tamsel::player::captions_views
