// The model's ready-made subtitles: the text tracks of a local file or the server's catalogue for
// the source being played, loading a chosen track into a timeline, and restoring a title's
// remembered choices. Subtitles and generated captions exclude each other: the later action wins.
#include <algorithm>

#include "player/model/player_model.h"
#include "player/playback/embedded_subtitle_reader.h"

namespace tamsel::player {

using platform::async::Async;

namespace {

// What the user reads after "Subtitles unavailable: " when a server track fails.
std::string serverReason(const JellyfinSubtitleFailure& failure) {
  if (const auto* error = std::get_if<JellyfinSubtitleError>(&failure)) return std::string(description(*error));
  return std::string(description(JellyfinSubtitleError::requestFailed));
}

}  // namespace

bool PlayerModel::hasServerSubtitles() const {
  return serverSubtitleSource_ && engine_ && engine_->source() == serverSubtitleSource_;
}

std::vector<StreamInfo> PlayerModel::embeddedSubtitleTracks() const {
  std::vector<StreamInfo> tracks;
  if (hasServerSubtitles()) {
    for (const JellyfinSubtitleTrack& track : serverSubtitleCatalog_) tracks.push_back(track.streamInfo());
    return tracks;
  }
  if (!engine_ || !dynamic_cast<const FileByteSource*>(engine_->source().get())) return tracks;
  for (const StreamInfo& stream : engine_->streams()) {
    if (stream.kind == StreamInfo::Kind::subtitle && (stream.codec == "subrip" || stream.codec == "webvtt")) {
      tracks.push_back(stream);
    }
  }
  return tracks;
}

void PlayerModel::chooseEmbeddedSubtitle(std::optional<int> stream) {
  store(choiceRevision_, choiceRevision_ + 1, Field::choiceRevision);
  setEmbeddedSubtitle(stream);
  tellChoice();
}

void PlayerModel::setEmbeddedSubtitle(std::optional<int> stream) {
  clearEmbeddedSubtitles();
  store(captions_, std::optional<CaptionChoice>{}, Field::captions);
  stopSession();
  stopSecondary();
  if (!stream || !engine_) return;
  const std::vector<StreamInfo> offered = embeddedSubtitleTracks();
  if (std::ranges::none_of(offered, [&](const StreamInfo& track) { return track.index == *stream; })) return;

  store(embeddedSubtitleStream_, stream, Field::embeddedSubtitleStream);
  store(embeddedSubtitleNote_, std::optional<std::string>("Loading subtitles…"), Field::embeddedSubtitleNote);
  const int generation = embeddedSubtitleGeneration_;
  std::optional<JellyfinSession> session;
  std::optional<JellyfinSubtitleTrack> track;
  if (hasServerSubtitles()) {
    session = serverSubtitleSession_;
    for (const JellyfinSubtitleTrack& candidate : serverSubtitleCatalog_) {
      if (candidate.index == *stream) {
        track = candidate;
        break;
      }
    }
  }
  assign(embeddedSubtitleTask_,
         std::optional<Task>(spawnWork([weak = weak_from_this(), generation, session, itemID = serverSubtitleItemID_,
                                        sourceID = serverSubtitleSourceID_, track, source = engine_->source(),
                                        index = *stream]() {
           return loadSubtitles(weak, generation, session, itemID, sourceID, track, source, index);
         })),
         Field::embeddedSubtitleTask);
}

Async<void> PlayerModel::loadSubtitles(std::weak_ptr<PlayerModel> weak, int generation,
                                       std::optional<JellyfinSession> session, std::optional<std::string> itemID,
                                       std::optional<std::string> sourceID, std::optional<JellyfinSubtitleTrack> track,
                                       std::shared_ptr<ByteSource> source, int stream) {
  const bool fromServer = session.has_value();
  std::optional<EmbeddedSubtitleTimeline> timeline;
  std::string failure;
  if (session && itemID && sourceID && track) {
    ServerSubtitleLoader loader;
    platform::Clock* clock = nullptr;
    if (const auto self = weak.lock()) {
      loader = self->environment_.serverSubtitles;
      clock = self->environment_.clock;
    }
    if (!clock) co_return;
    // Two awaits, not one in each arm of a conditional, which g++ 12 destroys twice.
    std::expected<EmbeddedSubtitleTimeline, JellyfinSubtitleFailure> result =
        std::unexpected(JellyfinSubtitleError::requestFailed);
    if (loader) result = co_await loader(*session, *itemID, *sourceID, *track);
    else result = co_await subtitleTimeline(*session, *itemID, *sourceID, *track, *clock);
    if (result) timeline.emplace(std::move(*result));
    else failure = serverReason(result.error());
  } else {
    // A server title whose catalogue lacks the track falls through to the reader, which refuses it.
    auto result = co_await EmbeddedSubtitleReader::read(std::move(source), stream, EmbeddedSubtitleReader::Limits{});
    if (result) timeline.emplace(std::move(*result));
    else failure = description(result.error());
  }
  const auto self = weak.lock();
  if (!self || platform::async::isCancelled() || self->embeddedSubtitleGeneration_ != generation) co_return;
  if (!timeline && !fromServer) self->log_.error("embedded subtitles: " + failure);
  self->subtitlesLoaded(generation, std::move(timeline), failure);
}

void PlayerModel::subtitlesLoaded(int generation, std::optional<EmbeddedSubtitleTimeline> timeline,
                                  const std::string& failure) {
  if (embeddedSubtitleGeneration_ != generation) return;
  if (timeline) {
    const bool empty = timeline->cues.empty();
    store(embeddedSubtitleTimeline_, std::move(timeline), Field::embeddedSubtitleTimeline);
    store(embeddedSubtitleNote_,
          empty ? std::optional<std::string>("This subtitle track has no cues.") : std::optional<std::string>{},
          Field::embeddedSubtitleNote);
  } else {
    store(embeddedSubtitleNote_, std::optional<std::string>("Subtitles unavailable: " + failure),
          Field::embeddedSubtitleNote);
  }
  assign(embeddedSubtitleTask_, std::optional<Task>{}, Field::embeddedSubtitleTask);
}

void PlayerModel::adoptServerSubtitles(const JellyfinSession& session, const JellyfinItem& item,
                                       const std::optional<JellyfinMediaSource>& source) {
  clearServerSubtitles();
  if (!engine_ || !source || !source->id) return;
  serverSubtitleSession_ = session;
  serverSubtitleItemID_ = item.id;
  serverSubtitleSourceID_ = source->id;
  serverSubtitleSource_ = engine_->source();
  if (source->mediaStreams && !source->mediaStreams->empty()) {
    serverSubtitleCatalog_ = JellyfinSubtitleTrack::tracks(*source->mediaStreams);
  } else if (item.mediaStreams) {
    serverSubtitleCatalog_ = JellyfinSubtitleTrack::tracks(*item.mediaStreams);
  }
}

void PlayerModel::clearServerSubtitles() {
  if (hasServerSubtitles()) clearEmbeddedSubtitles();  // the selected track was the server's
  serverSubtitleSession_.reset();
  serverSubtitleItemID_.reset();
  serverSubtitleSourceID_.reset();
  serverSubtitleSource_.reset();
  serverSubtitleCatalog_.clear();
}

// ---- choices

void PlayerModel::restoreChoices(const std::optional<TitleChoices>& choices, int revision) {
  if (choiceRevision_ != revision) return;  // the user chose after the caller read the counter
  setCaptions(choices ? choices->portableCaptions() : std::nullopt);
  setCaptionsSwapped(choices && choices->swapped == true);
  if (!choices) return;
  if (hasServerSubtitles()) {
    if (!choices->serverSubtitle) return;
    if (const auto index = choices->serverSubtitle->match(serverSubtitleCatalog_)) setEmbeddedSubtitle(*index);
    return;
  }
  if (!choices->embeddedSubtitle) return;
  const std::vector<StreamInfo> tracks = embeddedSubtitleTracks();
  if (const auto index = choices->embeddedSubtitle->match(tracks)) setEmbeddedSubtitle(*index);
}

}  // namespace tamsel::player
