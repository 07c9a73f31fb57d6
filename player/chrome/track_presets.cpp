#include "player/chrome/track_presets.h"

#include <map>

#include "player/brand/caption_names.h"
#include "player/captions/caption_events.h"

namespace tamsel::player::chrome {
namespace {

using captions_views::CaptionChipPolicy::AudioTrack;

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

}  // namespace

TrackPresets::TrackPresets(std::shared_ptr<PlayerModel> model, PlayerPreferences& preferences,
                           platform::async::MainActor& mainActor)
    : model_(std::move(model)), preferences_(preferences), mainActor_(mainActor) {}

std::optional<std::string>& TrackPresets::lastLogged() {
  static std::optional<std::string> line;
  return line;
}

std::vector<AudioTrack> TrackPresets::audioTracks() const {
  const brand::CaptionNames names(*model_);
  const auto streams = model_->audioTracks();
  std::vector<AudioTrack> tracks;
  std::map<std::string, int> uses;
  for (const auto& stream : streams) {
    tracks.push_back({.index = stream.index, .name = names.name(stream), .code = names.code(stream),
                      .isOriginal = names.isOriginal(stream), .isDub = stream.isDub, .isCommentary = stream.isCommentary});
    ++uses[tracks.back().name];
  }
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (uses[tracks[i].name] < 2) continue;
    const std::string title = trimmed(streams[i].title.value_or(""));
    tracks[i].name += " \u2014 " + (title.empty() ? "#" + std::to_string(streams[i].index) : title);
  }
  return tracks;
}

captions_views::CaptionChipPolicy::Chips TrackPresets::chips() const {
  captions_views::CaptionChipPolicy::Current current;
  // A subtitle track the viewer chose makes no preset current.
  if (model_->engine() && !model_->embeddedSubtitleStream())
    current = std::pair{model_->audioTrack().value_or(-1), model_->captions()};
  return captions_views::CaptionChipPolicy::chips(
      audioTracks(), preferences_.subtitleLanguage(), preferences_.recentSubtitleLanguages(),
      preferences_.translationTargets(), current, [](const std::string& line) {
        if (lastLogged() == line) return;
        lastLogged() = line;
        if (CaptionEvents::hasSink()) CaptionEvents::send("CAPTIONS " + line);
      });
}

std::vector<CaptionChip> TrackPresets::inlineChips() const { return chips().inlineChips; }
std::vector<CaptionChip> TrackPresets::all() const { return chips().all; }

bool TrackPresets::isCurrent(const CaptionChip& chip) const {
  if (model_->embeddedSubtitleStream()) return false;
  const auto audio = model_->audioTrack();
  return model_->engine() && audio && *audio == chip.audio && model_->captions() == chip.captions;
}

platform::async::Task<void> TrackPresets::apply(const CaptionChip& chip) const {
  if (chip.captions) {
    if (const auto* translation = std::get_if<CaptionChoice::Translation>(&chip.captions->value)) {
      preferences_.rememberSubtitleLanguage(translation->language);
    } else if (const auto* layered = std::get_if<CaptionChoice::Layered>(&chip.captions->value)) {
      if (const auto* second = std::get_if<CaptionSecondary::Translation>(&layered->secondary.value))
        preferences_.rememberSubtitleLanguage(second->language);
    }
  }
  std::weak_ptr<PlayerModel> weak = model_;
  return platform::async::spawn(mainActor_.executor(),
                                [weak, audio = chip.audio, captions = chip.captions]() -> platform::async::Async<void> {
                                  auto model = weak.lock();
                                  if (!model) co_return;
                                  if (model->audioTrack() != audio) co_await model->chooseAudio(audio);
                                  model->chooseCaptions(captions);
                                });
}

}  // namespace tamsel::player::chrome
