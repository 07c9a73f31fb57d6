// The live and translation lanes of a caption host (inference queue) and the language vote that picks
// the live lane's language from the segments lane's detections (host queue).
#include <chrono>
#include <regex>

#include "engine/streaming/model_gate.h"
#include "tab-captions/tab_caption_host.h"
#include "tab-captions/tab_host_support.h"

namespace tamsel::tab_captions {
namespace {

std::optional<engine::ASRLanguage> recognition(const std::optional<engine::CaptionLanguage>& language) {
  return language ? engine::ASRLanguage::fromName(language->name) : std::nullopt;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string TabCaptionHost::withoutLanguageTags(const std::string& text) {
  if (text.find("language ") == std::string::npos) return text;
  static const std::regex tag(R"(\s*language (?:None|[A-Z][a-z]+(?=\s|$|[^a-z])))");
  return std::regex_replace(text, tag, "");
}

void TabCaptionHost::closeLiveSession() {
  if (liveSession_) liveSession_->close();
  liveSession_.reset();
}

void TabCaptionHost::closeTranslation() {
  if (translation_) translation_->close();
  translation_.reset();
}

bool TabCaptionHost::appendLive(std::int64_t run, const std::vector<float>& samples, double audioWall) {
  if (run != liveRun_) {
    closeLiveSession();
    liveRun_ = run;
    liveSessionIndex_ = 0;
  }
  if (!liveSession_) {
    auto session = models_->live()(recognition(liveLanguage_), models_->encoderPolicy());
    if (!session) {
      log_.error(printed("live session: %s", session.error().c_str()));
      return false;
    }
    liveSession_ = std::move(*session);
    ++liveSessionIndex_;
    liveSessionSamples_ = 0;
    liveLastTranscript_.clear();
  }
  const auto start = std::chrono::steady_clock::now();
  auto snapshot = engine::ModelGate::shared().background([&] { return liveSession_->append(samples); });
  if (!snapshot) {
    log_.error(printed("live append: %s; new session", snapshot.error().c_str()));
    closeLiveSession();
    return false;
  }
  const double appendMs = millisecondsSince(start);
  liveSessionSamples_ += static_cast<std::int64_t>(samples.size());

  if (snapshot->transcript != liveLastTranscript_) {
    liveLastTranscript_ = snapshot->transcript;
    ++liveRev_;
    const bool filter = !liveLanguage_.has_value();
    std::string text = filter ? withoutLanguageTags(snapshot->transcript) : snapshot->transcript;
    std::string finalized =
        filter ? withoutLanguageTags(snapshot->finalizedTranscript) : snapshot->finalizedTranscript;
    LiveText live;
    live.run = run;
    live.session = liveSessionIndex_;
    live.rev = liveRev_;
    live.stable = std::min(utf16Length(finalized), utf16Length(text));
    live.text = std::move(text);
    if (snapshot->detectedLanguage) {
      live.language = snapshot->detectedLanguage;
    } else if (liveLanguage_) {
      live.language = liveLanguage_->name;
    }
    live.audioWall = audioWall;
    live.sentWall = now();
    if (trace_) {
      trace_->record(trace::Live{run, liveSessionIndex_, liveRev_, snapshot->transcript, snapshot->finalizedTranscript,
                                 audioWall, appendMs, live.sentWall});
    }
    send_(std::move(live));
  }

  if (!liveLanguage_ && !snapshot->detectedLanguage && snapshot->transcript.starts_with("language None")) {
    closeLiveSession();
    log_.info(printed("live run %lld session %lld opened as language None; restarted", static_cast<long long>(run),
                            static_cast<long long>(liveSessionIndex_)));
    return false;
  }
  const double sessionSeconds = static_cast<double>(liveSessionSamples_) / tabSampleRate;
  if (snapshot->vad.state == "parked" && options_.sessionCycleSeconds <= sessionSeconds) {
    engine::ModelGate::shared().background([&] { (void)liveSession_->finish(); });
    closeLiveSession();
    log_.info(printed("live run %lld session %lld cycled after %.1f s", static_cast<long long>(run),
                            static_cast<long long>(liveSessionIndex_), sessionSeconds));
    return true;
  }
  return false;
}

void TabCaptionHost::appendTranslation(std::int64_t run, bool newRun, bool cycle, const std::vector<float>& samples,
                                       double audioWall) {
  const auto target = recognition(liveTarget_);
  const bool active = models_->translation() && hasLane(liveLanes_, TabLane::translation) && target &&
                      !(liveLanguage_ && liveTarget_ && liveLanguage_->name == liveTarget_->name);
  if (!active) {
    closeTranslation();
    return;
  }
  const auto source = recognition(liveLanguage_);
  std::string key = (source ? std::string(source->rawValue()) : std::string("detect")) + "-" +
                    std::string(target->rawValue());
  if (key != translationKey_) {
    closeTranslation();
    translationKey_ = std::move(key);
  }
  if (newRun && translation_) translation_->newRun();
  if (!translation_) {
    auto lane = models_->translation()(source, *target, models_->encoderPolicy());
    if (!lane) {
      log_.error(printed("translation lane: %s", lane.error().c_str()));
      return;
    }
    translation_ = std::move(*lane);
  }
  const bool withLive = hasLane(liveLanes_, TabLane::live);
  const std::optional<std::string> sourceText = withLive ? std::optional(liveLastTranscript_) : std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  auto result = engine::ModelGate::shared().background([&] { return translation_->append(samples, sourceText); });
  if (!result) {
    log_.error(printed("translation append: %s; new lane", result.error().c_str()));
    closeTranslation();
    return;
  }
  const double appendMs = millisecondsSince(start);
  for (const engine::LiveTranslationCut& cut : result->cuts) {
    log_.info(printed("translation run %lld: drift (%s); re-primed with %.1f s, replayed %.1f s",
                          static_cast<long long>(run), cut.drifted.c_str(), cut.primerSeconds, cut.replaySeconds));
  }
  if (result->text != translationLastText_ || result->session != translationSession_) {
    translationLastText_ = result->text;
    translationSession_ = result->session;
    ++translationRev_;
    LiveText live;
    live.run = run;
    live.target = liveTarget_->name;
    live.session = result->session;
    live.rev = translationRev_;
    live.text = result->text;
    live.stable = result->stable;
    live.language = liveTarget_->name;
    live.audioWall = audioWall;
    live.sentWall = now();
    if (trace_) {
      trace_->record(trace::Translation{run, result->session, translationRev_, result->text, result->stable,
                                        liveTarget_->name, static_cast<std::int64_t>(result->cuts.size()), audioWall,
                                        appendMs, live.sentWall});
    }
    send_(std::move(live));
  }
  if (newRun) translationSamples_ = 0;
  translationSamples_ += static_cast<std::int64_t>(samples.size());
  const bool due = withLive ? cycle
                            : static_cast<double>(translationSamples_) / tabSampleRate >= options_.sessionCycleSeconds;
  if (due) {
    engine::ModelGate::shared().background([&] { (void)translation_->cycle(); });
    translationSamples_ = 0;
    log_.info(printed("translation run %lld cycled", static_cast<long long>(run)));
  }
}

void TabCaptionHost::castVote(const std::optional<engine::CaptionLanguage>& language, const Run& run) {
  if (config_.language || !hasLane(config_.lanes, TabLane::live)) return;
  if (run.videoId != voteVideo_) {
    voteVideo_ = run.videoId;
    vote_ = LanguageVote::forHost();
  }
  auto winner = vote_.cast(language);
  if (!winner) return;
  log_.info(printed("live language voted %s (%s)", winner->name.c_str(), vote_.summary().c_str()));
  models_->inferenceQueue().async([self = shared_from_this(), winner = *winner] {
    if (self->liveLanguage_ == winner) return;
    self->liveLanguage_ = winner;
    self->closeLiveSession();
    self->closeTranslation();
  });
}

}  // namespace tamsel::tab_captions
