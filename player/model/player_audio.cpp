// The model's audio tracks and the languages around them: the switch (a reopen of the installed
// source on another stream), the spoken language recognised per track and remembered on disk, the
// language heard now and the caption languages the user prefers.
#include <algorithm>
#include <cctype>

#include "platform/base/printf_text.h"
#include "player/model/player_model.h"
#include "player/session/audio_policy.h"

namespace tamsel::player {

using platform::async::Async;

std::vector<StreamInfo> PlayerModel::audioTracks() const {
  std::vector<StreamInfo> tracks;
  if (!engine_) return tracks;
  for (const StreamInfo& stream : engine_->streams()) {
    if (stream.kind == StreamInfo::Kind::audio) tracks.push_back(stream);
  }
  return tracks;
}

Async<void> PlayerModel::chooseAudio(int stream) {
  const auto self = shared_from_this();
  // A restoration still pending from this open compares the counter and so cannot undo the pick.
  store(choiceRevision_, choiceRevision_ + 1, Field::choiceRevision);
  co_await selectAudio(stream);
  tellChoice();
}

Async<void> PlayerModel::selectAudio(int stream) {
  const auto self = shared_from_this();
  if (!engine_ || engine_->audioStream() == stream) co_return;
  // The running engine cannot change its stream: the title opens again at the same place.
  co_await open(engine_->source(), title_, stream, engine_->currentTime(), engine_->isPlaying());
}

void PlayerModel::detectTrackLanguages(const PlayerEngine& engine) {
  std::map<int, TrackLanguage> found;
  if (mediaKey_ && environment_.trackLanguages) {
    for (const StreamInfo& stream : engine.streams()) {
      if (stream.kind != StreamInfo::Kind::audio) continue;
      if (auto language = environment_.trackLanguages->cached(*mediaKey_, stream.index)) {
        found.emplace(stream.index, std::move(*language));
      }
    }
  }
  store(trackLanguages_, std::move(found), Field::trackLanguages);
}

void PlayerModel::recordTrackLanguage() {
  if (!session_ || !sessionDetects_ || !sessionStream_ || !mediaKey_) return;
  const auto vote = session_->timeline().languageVotes();
  if (!vote) return;
  trackLanguages_[*sessionStream_] = *vote;
  changes_.tell(Field::trackLanguages);
  if (environment_.trackLanguages) environment_.trackLanguages->store(*vote, *mediaKey_, *sessionStream_);
  log_.info(platform::printfText("track %d language %s (%lld segments, %.2f)", *sessionStream_, vote->language.c_str(),
                                  static_cast<long long>(vote->votes), vote->confidence));
}

std::optional<engine::CaptionLanguage> PlayerModel::spokenLanguage() const {
  return session_ ? session_->timeline().spokenLanguage() : std::nullopt;
}

namespace {

std::optional<engine::CaptionLanguage> captionLanguageOfCode(std::string_view code) {
  for (const auto& entry : engine::CaptionLanguage::supported) {
    if (entry.code == code) return engine::CaptionLanguage{std::string(entry.name)};
  }
  return std::nullopt;
}

// The language code of a locale identifier ("pt-BR", "zh_Hans_CN"): its part before a region or
// script, else its first two characters.
std::string languageCode(std::string_view identifier) {
  std::string code(identifier.substr(0, identifier.find_first_of("-_@.")));
  if (code.empty()) code = std::string(identifier.substr(0, 2));
  std::ranges::transform(code, code.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return code;
}

}  // namespace

std::vector<engine::CaptionLanguage> PlayerModel::preferredLanguages() const {
  std::vector<engine::CaptionLanguage> languages;
  if (environment_.systemLanguages) {
    for (const std::string& identifier : environment_.systemLanguages()) {
      const auto language = captionLanguageOfCode(languageCode(identifier));
      if (language && std::ranges::find(languages, *language) == languages.end()) languages.push_back(*language);
    }
  }
  if (languages.empty()) languages.push_back(engine::CaptionLanguage::english());
  return languages;
}

std::optional<engine::CaptionLanguage> PlayerModel::language(std::optional<int> stream,
                                                              const PlayerEngine& engine) const {
  if (!stream) return std::nullopt;
  const auto& streams = engine.streams();
  const auto found = std::ranges::find(streams, *stream, &StreamInfo::index);
  if (found == streams.end()) return std::nullopt;
  std::optional<std::string> code;
  if (const auto detected = trackLanguages_.find(*stream);
      detected != trackLanguages_.end() && detected->second.isConfident()) {
    code = detected->second.language;
  } else if (found->language && *found->language != "und") {
    code = AudioPolicy::normalize(*found->language);
  }
  return code ? captionLanguageOfCode(*code) : std::nullopt;
}

}  // namespace tamsel::player
