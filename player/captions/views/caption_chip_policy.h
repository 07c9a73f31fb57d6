#pragma once
// The one-tap audio-and-caption presets of the open title: for each audio track (grouped by language
// code in folded alphabetical order) captions off, captions in its own language, a translation into
// each caption language and its own captions with a translated line above; the first six are shown
// inline. Pure functions on values, no Qt; the log callback gets one "CHIPS …" line per call.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/offline/offline_records.h"
#include "player/media/caption_choice.h"

namespace tamsel::player::captions_views {

struct CaptionChip {
  std::string id;
  int audio = 0;
  std::string audioName;
  std::optional<std::string> spokenCode{};
  std::vector<engine::CaptionLanguage> subtitles{};
  std::optional<CaptionChoice> captions{};
  bool operator==(const CaptionChip&) const = default;

  bool showsIcon() const { return !subtitles.empty(); }
  // Upper-cased codes of the subtitles; none for no subtitles or for one in the spoken language.
  std::vector<std::string> subtitleCodes() const;
};

namespace CaptionChipPolicy {

struct AudioTrack {
  int index = 0;
  std::string name;
  std::optional<std::string> code{};
  bool isOriginal = false;
  bool isDub = false;
  bool isCommentary = false;
};
struct Chips {
  std::vector<CaptionChip> inlineChips;  // the first six of `all`
  std::vector<CaptionChip> all;
};
using Current = std::optional<std::pair<int, std::optional<CaptionChoice>>>;
inline constexpr size_t inlineCount = 6;

// `recent` is only logged and `current` is not consulted: neither changes the result.
Chips chips(const std::vector<AudioTrack>& audio, const engine::CaptionLanguage& subtitleLanguage,
            const std::vector<engine::CaptionLanguage>& recent, const std::vector<engine::CaptionLanguage>& targets,
            const Current& current, const std::function<void(const std::string&)>& log = {});
std::optional<CaptionChoice> choice(const AudioTrack& track, const std::vector<engine::CaptionLanguage>& subtitles);
CaptionChip chip(const AudioTrack& track, std::vector<engine::CaptionLanguage> subtitles, const std::string& idSuffix);
// The supported language of exactly this code, else the code itself.
std::string nameFor(const std::string& code);
// Trimmed, case- and diacritic-folded (locale-independent): the sort keys.
std::string folded(const std::string& text);

}  // namespace CaptionChipPolicy
}  // namespace tamsel::player::captions_views
