// Playing a file of this machine: the same player, remembered choices and audio decision as a
// server title, but its audio streams come from probing the file, its resume point is kept on this
// machine, and nothing is reported anywhere.
#include "player/library/audio_decision.h"
#include "player/library/media_library.h"
#include "player/library/now_playing_bridge.h"
#include "player/model/player_model.h"
#include "player/playback/demuxer.h"
#include "player/session/local_playback_resume.h"
#include "player/session/playback_memory.h"

namespace tamsel::player {

namespace async = platform::async;

async::Async<void> MediaLibrary::play(std::shared_ptr<ByteSource> file, std::string title) {
  return playFile(shared_from_this(), std::move(file), std::move(title));
}

async::Async<void> MediaLibrary::playFile(std::shared_ptr<MediaLibrary> self, std::shared_ptr<ByteSource> file,
                                          std::string title) {
  co_await self->stopPlayback();
  const int generation = self->playbackGeneration_;
  const auto current = [&] { return self->playbackGeneration_ == generation; };
  auto& player = *self->player_;
  player.setCaptionInput(std::nullopt);
  player.setQualities({}, std::nullopt);
  self->setPlayError(std::nullopt);
  self->setShowsPlayer(true);

  const std::string name = file->name();
  const std::string key = "file/" + name + "/" + std::to_string(file->size().value_or(0));
  auto memory = self->environment_.memory;
  player.setOnChoice([memory, key](const TitleChoices& choices) { memory->save(choices, key); });
  const int revision = player.choiceRevision();
  co_await memory->prepare();
  if (!current()) co_return;
  const auto remembered = memory->loadForPlayback(key, "file/" + name);
  player.restoreChoices(remembered, revision);

  // Demuxing blocks its thread: the probe runs on the pool and shares only its answer.
  auto probe = async::detached([file]() -> async::Async<std::vector<AudioCandidate>> {
    std::vector<AudioCandidate> candidates;
    if (const auto demuxer = Demuxer::open(file, ByteReader::probe))
      for (const auto& stream : (*demuxer)->streams())
        if (stream.kind == StreamInfo::Kind::audio) candidates.push_back(AudioCandidate::fromInfo(stream));
    co_return candidates;
  });
  const auto candidates = co_await probe.value();
  if (!current()) co_return;

  // g++ 12: conditionals and braced values are built before the co_await, not inside it.
  std::optional<std::string> rememberedLanguage;
  if (remembered) rememberedLanguage = remembered->audioLanguage;
  const AudioEvidence evidence{self->environment_.preferences.get(), self->environment_.trackLanguages,
                               self->environment_.tmdb};
  const auto decision = co_await decideAudio(candidates, rememberedLanguage, std::nullopt, std::nullopt, std::nullopt,
                                             key, evidence);
  self->log_.info(decision.log);
  player.setOriginalLanguage(decision.original);
  std::optional<int> audio;
  if (remembered && remembered->audio) audio = remembered->audio->match(candidates);
  if (!audio && decision.pick) audio = decision.pick->index;
  player.setMediaKey(key);

  double start = 0;
  std::shared_ptr<LocalPlaybackResume::Session> session;
  if (const auto* regular = dynamic_cast<const FileByteSource*>(file.get())) {
    auto& store = *self->environment_.resume;
    const auto resumeKey = LocalPlaybackResume::key(*regular);
    start = store.position(resumeKey);
    session = std::make_shared<LocalPlaybackResume::Session>(store, resumeKey, *self->environment_.clock,
                                                             self->environment_.now);
  }
  co_await player.open(file, title, audio, start, true);
  if (!current()) co_return;
  if (session)
    player.setOnPlaybackCheckpoint([session](double time, std::optional<double> duration, bool reachedEnd,
                                             double watched, bool final) {
      session->checkpoint(time, duration, reachedEnd, watched, final);
    });
  else
    player.setOnPlaybackCheckpoint({});
  player.restoreChoices(remembered, revision);
  if (!current()) co_return;
  self->nowPlayingBridge_->begin(title, std::nullopt, std::nullopt);
}

}  // namespace tamsel::player
