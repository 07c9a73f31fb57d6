#include "player/library/audio_decision.h"

#include <cmath>

#include "player/session/player_preferences.h"
#include "player/session/track_languages.h"

namespace tamsel::player {

namespace async = platform::async;

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

bool disagree(const std::optional<std::string>& tag, const std::string& detected) {
  if (!tag) return true;
  const auto a = AudioPolicy::normalize(*tag);
  const auto b = AudioPolicy::normalize(detected);
  return !a || !b || *a != *b;
}

// Step 1: stored detections correct the tags they confidently contradict.
void correctLanguages(std::vector<AudioCandidate>& candidates, const std::string& mediaKey,
                      const TrackLanguages& store, std::vector<std::string>& chain) {
  for (auto& candidate : candidates) {
    const auto detected = store.cached(mediaKey, candidate.index);
    if (!detected) continue;
    const double percent = std::trunc(detected->confidence * 100);
    // A hand-edited store may hold any number: such an entry is left out of chain and correction.
    if (!std::isfinite(percent) || std::fabs(percent) >= 9.2e18) continue;
    chain.push_back("#" + std::to_string(candidate.index) + " detected " + detected->language + " " +
                    std::to_string(static_cast<std::int64_t>(percent)) + "% of " + std::to_string(detected->votes));
    if (detected->isConfident() && disagree(candidate.language, detected->language)) {
      chain.push_back("#" + std::to_string(candidate.index) + " tag " + candidate.language.value_or("-") + " → " +
                      detected->language);
      candidate.language = detected->language;
    }
  }
}

std::string trackList(const std::vector<AudioCandidate>& candidates) {
  std::vector<std::string> tracks;
  for (const auto& candidate : candidates) {
    auto text = std::to_string(candidate.index) + ":" + candidate.language.value_or("?");
    if (candidate.isOriginal) text += "*";
    if (candidate.title) text += " '" + *candidate.title + "'";
    tracks.push_back(std::move(text));
  }
  return joined(tracks, ", ");
}

bool establishes(std::string_view reason) {
  for (const std::string_view prefix : {"TMDB", "flagged", "titled", "server OriginalLanguage"})
    if (reason.starts_with(prefix)) return true;
  return false;
}

}  // namespace

std::vector<AudioCandidate> serverAudioCandidates(const JellyfinItem& item,
                                                  const std::optional<JellyfinMediaSource>& source) {
  const std::vector<JellyfinMediaStream>* streams = nullptr;
  if (source && source->mediaStreams && !source->mediaStreams->empty()) streams = &*source->mediaStreams;
  else if (item.mediaStreams) streams = &*item.mediaStreams;
  std::vector<AudioCandidate> candidates;
  if (!streams) return candidates;
  for (const auto& stream : *streams)
    if (auto candidate = AudioCandidate::fromStream(stream)) candidates.push_back(std::move(*candidate));
  return candidates;
}

async::Async<AudioDecision> decideAudio(std::vector<AudioCandidate> candidates, std::optional<std::string> remembered,
                                        std::optional<JellyfinItem> item, std::optional<JellyfinSessionCalls> session,
                                        std::optional<int> fallback, std::optional<std::string> mediaKey,
                                        AudioEvidence evidence) {
  std::vector<std::string> chain;
  if (mediaKey && !candidates.empty() && evidence.trackLanguages)
    correctLanguages(candidates, *mediaKey, *evidence.trackLanguages, chain);

  // A single track is decided without asking anybody.
  if (candidates.size() < 2) {
    AudioDecision decision{.log = "audio: one track"};
    if (candidates.size() == 1) {
      decision.pick = AudioPolicy::Pick{.index = candidates[0].index, .reason = "only track"};
      if (candidates[0].isOriginal) decision.original = candidates[0].language;
    }
    co_return decision;
  }

  const AudioPreference preference =
      evidence.preferences ? evidence.preferences->audio() : AudioPreference::original;
  std::optional<std::string> serverLanguage;
  if (preference == AudioPreference::myLanguages && session) {
    const auto configuration = co_await session->userConfiguration();
    if (configuration && *configuration && (*configuration)->audioLanguagePreference &&
        !(*configuration)->audioLanguagePreference->empty())
      serverLanguage = (*configuration)->audioLanguagePreference;
  }

  std::optional<JellyfinItem> languageSource = item;
  if (item && (item->type == "Episode" || item->type == "Season") && item->seriesId && session) {
    auto series = co_await session->item(*item->seriesId);
    if (series) languageSource = std::move(*series);
  }

  std::optional<std::string> known;
  if (item) {
    const auto id = TMDB::id(*item, languageSource ? &*languageSource : nullptr);
    if (!id) {
      chain.emplace_back("no TMDB id");
    } else {
      const auto label = "TMDB " + std::string(TMDB::name(id->first)) + "/" + id->second;
      std::optional<TMDB::Languages> answer;
      if (evidence.tmdb) answer = co_await evidence.tmdb->languages(id->first, id->second);
      if (!answer) {
        const bool lookup = evidence.preferences && evidence.preferences->tmdbLookup() == true;
        chain.push_back(label + (lookup ? ": no answer" : ": not opted in"));
      } else {
        chain.push_back(label + " original " + answer->original + " spoken " + joined(answer->spoken, "/"));
        known = answer->original;
      }
    }
  }

  std::vector<std::string> myLanguages;
  if (evidence.preferences) myLanguages = evidence.preferences->myLanguages(serverLanguage);

  std::optional<std::string> originalLanguage;
  if (languageSource && languageSource->originalLanguage) originalLanguage = languageSource->originalLanguage;
  else if (item) originalLanguage = item->originalLanguage;
  std::optional<std::vector<std::string>> locations;
  if (item && item->productionLocations && !item->productionLocations->empty()) locations = item->productionLocations;
  else if (languageSource) locations = languageSource->productionLocations;

  AudioDecision decision;
  decision.pick = AudioPolicy::pick(candidates, remembered, preference, myLanguages, originalLanguage, locations,
                                    fallback, known);

  std::vector<AudioCandidate> dialogue;
  for (const auto& candidate : candidates)
    if (!candidate.isCommentary) dialogue.push_back(candidate);
  if (const auto original = AudioPolicy::original(dialogue, known, originalLanguage, std::nullopt);
      original && establishes(original->reason)) {
    for (const auto& candidate : dialogue)
      if (candidate.index == original->index && candidate.language)
        decision.original = AudioPolicy::normalize(*candidate.language);
  }
  chain.push_back(decision.original ? "original language " + *decision.original : "original language unknown");

  std::string head = decision.pick ? std::to_string(decision.pick->index) + " (" + decision.pick->reason
                                   : std::string("default (no pick");
  const std::string sourceLanguage =
      languageSource && languageSource->originalLanguage ? *languageSource->originalLanguage : "-";
  const std::string countries = languageSource && languageSource->productionLocations
                                    ? joined(*languageSource->productionLocations, "/")
                                    : std::string();
  decision.log = "audio " + head + "); preference " + std::string(name(preference)) + ", tracks " +
                 trackList(candidates) + ", original language " + sourceLanguage + ", countries " + countries +
                 "; chain: " + joined(chain, "; ");
  co_return decision;
}

}  // namespace tamsel::player
