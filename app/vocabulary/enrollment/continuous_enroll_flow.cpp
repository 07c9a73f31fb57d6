#include "app/vocabulary/enrollment/continuous_enroll_flow.h"

#include <algorithm>
#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/vocabulary/voice/voice_prompt_check.h"
#include "engine/vocabulary/word_key.h"
#include "platform/async/sleep.h"

namespace tamsel::app::enrollment {

using platform::async::Async;

namespace {

// The code points of UTF-8 text, each handed to `each` (malformed bytes come as U+FFFD).
template <class Each>
void forEachCodePoint(std::string_view text, Each each) {
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, length, c);
    each(c < 0 ? 0xFFFD : c);
  }
}

void append(std::string& out, UChar32 c) {
  char bytes[U8_MAX_LENGTH];
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(bytes), n, U8_MAX_LENGTH, c, error);
  if (!error) out.append(bytes, static_cast<std::size_t>(n));
}

bool isLetter(UChar32 c) { return u_isalpha(c); }
// Letters and numbers, as the passage words keep them.
bool isLetterOrDigit(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

// The lower-cased runs of code points that `keep` accepts; everything else separates them.
template <class Keep>
std::vector<std::string> runs(std::string_view text, Keep keep) {
  std::vector<std::string> out;
  std::string current;
  forEachCodePoint(text, [&](UChar32 c) {
    if (keep(c)) {
      append(current, u_tolower(c));
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  });
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

std::string asciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

}  // namespace

std::string_view name(Beat beat) {
  switch (beat) {
    case Beat::loading: return "loading";
    case Beat::capture: return "capture";
    case Beat::reading: return "reading";
    case Beat::confirm: return "confirm";
    case Beat::similar: return "similar";
    case Beat::done: return "done";
  }
  return "?";
}

const std::vector<ContinuousEnrollFlow::Carrier>& ContinuousEnrollFlow::carrierBank() {
  static const std::vector<Carrier> bank{
      {"I'm going to say the word", ""}, {"Let's talk about", "for a second"}, {"Here's", "one more time"}};
  return bank;
}

std::shared_ptr<ContinuousEnrollFlow> ContinuousEnrollFlow::make(Environment environment, Inputs inputs) {
  return std::shared_ptr<ContinuousEnrollFlow>(new ContinuousEnrollFlow(std::move(environment), std::move(inputs)));
}

ContinuousEnrollFlow::ContinuousEnrollFlow(Environment environment, Inputs inputs)
    : environment_(std::move(environment)),
      inputs_(std::move(inputs)),
      player_({.output = environment_.output, .clock = environment_.clock, .main = environment_.main}) {}

ContinuousEnrollFlow::~ContinuousEnrollFlow() {
  if (environment_.recorder->isRecording()) environment_.recorder->stop();
}

void ContinuousEnrollFlow::changed() const {
  if (changed_) changed_();
}

// --- The screen's lifecycle.

void ContinuousEnrollFlow::appear() {
  gone_ = false;
  appearTask_ = platform::async::spawn(environment_.main, [self = shared_from_this()]() -> Async<void> {
    if (!platform::async::isCancelled()) self->setBeat(Beat::capture);
    co_return;
  });
}

void ContinuousEnrollFlow::setBeat(Beat beat) {
  if (beat == beat_) return;
  beat_ = beat;
  changed();
  if (gone_) return;
  const bool spoken = beat == Beat::capture || beat == Beat::reading || beat == Beat::similar;
  if (spoken && !environment_.recorder->isRecording() && !streamTask_) {
    platform::async::spawn(environment_.main, [self = shared_from_this()] { return self->startStreaming(); });
  } else if (beat == Beat::done) {
    closingTask_ = platform::async::spawn(environment_.main, [self = shared_from_this()] { return self->closeAfterDone(); });
  }
}

Async<void> ContinuousEnrollFlow::closeAfterDone() {
  // A wait cut short (the sheet closed during it) still reports: the word was taught.
  auto waited = co_await platform::async::sleep(closingWait, environment_.clock);
  (void)waited;
  if (reported_) co_return;
  reported_ = true;
  if (inputs_.onChanged) inputs_.onChanged();
  if (inputs_.dismiss) inputs_.dismiss();
}

void ContinuousEnrollFlow::close() {
  if (environment_.recorder->isRecording()) (void)environment_.recorder->stop();
  player_.stop();
  if (inputs_.dismiss) inputs_.dismiss();
}

void ContinuousEnrollFlow::disappear() {
  gone_ = true;
  if (streamTask_) streamTask_->cancel();
  if (environment_.recorder->isRecording()) (void)environment_.recorder->stop();
  player_.stop();
  if (appearTask_) appearTask_->cancel();
  if (closingTask_) closingTask_->cancel();
  changed();
}

void ContinuousEnrollFlow::heardPartial(std::string text) {
  liveTranscript_ = std::move(text);
  changed();
}

// --- Listening.

Async<void> ContinuousEnrollFlow::startStreaming() {
  if (gone_) co_return;  // a start queued before the sheet went
  liveTranscript_.clear();
  spoke_ = false;
  silentTicks_ = 0;
  spokenCount_ = 0;
  std::optional<std::string> language;
  if (!inputs_.language.empty()) language = inputs_.language;
  auto created = co_await environment_.service.createSession(environment_.hotwordStore.string(), language);
  if (!created) environment_.log("ENROLL: createSession FAILED: " + created.error().message);
  if (gone_) {
    if (created) co_await environment_.service.abandonSession(*created);
    co_return;
  }
  if (created) session_ = *created;
  environment_.recorder->start();
  streamTask_ = platform::async::spawn(environment_.main, [self = shared_from_this()] { return self->listen(); });
  changed();
}

Async<void> ContinuousEnrollFlow::listen() {
  while (environment_.recorder->isRecording()) {
    std::vector<float> fresh = environment_.recorder->newSamples();
    if (!fresh.empty() && session_) {
      auto fed = co_await environment_.service.feed(*session_, std::move(fresh));
      if (!fed) {
        // The listening goes on deaf (the level still counts), as without a session.
        environment_.log("ENROLL: feed FAILED: " + fed.error().message);
        endSession();
      } else if (*fed) {
        heardPartial((*fed)->text);
      }
    }
    const Step verdict = step();
    if (verdict != Step::none) {
      co_await handle(verdict);
      co_return;
    }
    // Cancelled: not an error; the stopped recorder ends the loop at its next test.
    auto slept = co_await platform::async::sleep(tick, environment_.clock);
    (void)slept;
  }
}

void ContinuousEnrollFlow::endSession() {
  if (!session_) return;
  platform::async::spawn(environment_.main, [self = shared_from_this(), session = *session_] {
    return self->environment_.service.abandonSession(session);
  });
  session_.reset();
}

std::vector<float> ContinuousEnrollFlow::stopStreaming() {
  if (streamTask_) {
    streamTask_->cancel();
    streamTask_.reset();
  }
  std::vector<float> samples = environment_.recorder->stop();
  endSession();
  changed();
  return samples;
}

ContinuousEnrollFlow::Step ContinuousEnrollFlow::step() {
  const std::string t = engine::vocabulary::lowercased(liveTranscript_);
  if (environment_.recorder->level() > speechLevel) {
    spoke_ = true;
    silentTicks_ = 0;
  } else if (spoke_) {
    ++silentTicks_;
  }
  Step verdict = Step::none;
  switch (beat_) {
    case Beat::capture:
      if (contains(t, "that's about it") || contains(t, "thats about it")) {
        verdict = Step::contextDone;
      } else if (spoke_ && silentTicks_ > 13 && words(t).size() > 2) {
        verdict = Step::contextDone;
      }
      break;
    case Beat::reading: {
      const auto prompt = promptWords();
      spokenCount_ = spokenPromptCount(liveTranscript_, prompt);
      const int n = static_cast<int>(prompt.size());
      if (n > 0 && spokenCount_ >= n - 1 && spoke_ && silentTicks_ > 5) {
        verdict = Step::utteranceDone;
      } else if (spoke_ && n > 0 && silentTicks_ > 17 && spokenCount_ >= n / 2) {
        verdict = Step::utteranceDone;
      }
      break;
    }
    case Beat::confirm:
      if (contains(t, "correct") || contains(t, "yes")) {
        verdict = Step::accept;
      } else if (contains(t, "again") || contains(t, "retake")) {
        verdict = Step::retake;
      } else if (contains(t, "skip") || contains(t, "next") || contains(t, "no")) {
        verdict = Step::skip;
      }
      break;
    case Beat::similar: {
      const double c = sentenceCoverage(liveTranscript_, carrierBank()[0].pre, "");
      if ((c >= 0.8 && spoke_ && silentTicks_ > 4) || (c >= 0.6 && spoke_ && silentTicks_ > 8) ||
          (spoke_ && silentTicks_ > 17 && words(t).size() > 2)) {
        verdict = Step::utteranceDone;
      }
      break;
    }
    case Beat::loading:
    case Beat::done: break;
  }
  changed();
  return verdict;
}

Async<void> ContinuousEnrollFlow::handle(Step verdict) {
  switch (verdict) {
    case Step::none: break;
    case Step::contextDone:
      (void)stopStreaming();
      lexDesc_ = description(liveTranscript_);
      co_await prepareCarriers();
      break;
    case Step::utteranceDone:
      if (beat_ == Beat::similar) {
        co_await finalizeTake(true);
      } else {
        co_await finalizeReading();
      }
      break;
    case Step::accept: co_await acceptTake(); break;
    case Step::retake:
      (void)stopStreaming();
      setBeat(Beat::reading);
      break;
    case Step::skip:
      (void)stopStreaming();
      advanceAfterTake();
      break;
  }
}

std::string ContinuousEnrollFlow::description(std::string_view transcript) {
  const std::string lower = asciiLowered(transcript);  // byte for byte: positions stay
  for (std::string_view phrase : {"that's about it", "thats about it", "that's it"}) {
    const auto at = lower.rfind(phrase);
    if (at != std::string::npos) return trimmed(transcript.substr(0, at));
  }
  return trimmed(transcript);
}

Async<void> ContinuousEnrollFlow::prepareCarriers() {
  // The description would be offered to the application state here; nothing takes it yet.
  std::vector<std::string> taken;
  std::set<std::string> seen;
  for (const auto& sentence : bankSentences()) {
    std::string text = trimmed(sentence);
    if (!seen.insert(engine::vocabulary::lowercased(text)).second) continue;
    taken.push_back(std::move(text));
    if (taken.size() == 3) break;
  }
  generated_.clear();
  genSentences_ = std::move(taken);
  carrierIdx_ = 0;
  setBeat(Beat::reading);
  co_return;
}

Async<void> ContinuousEnrollFlow::finalizeReading() {
  if (!environment_.recorder->isRecording()) co_return;
  std::vector<float> samples = stopStreaming();
  if (samples.size() <= shortReading) {
    co_await startStreaming();
    co_return;
  }
  // The reading is the word's take: the store counts it (the samples stay here, as nothing plays them).
  if (environment_.enrolled) {
    // Built in a statement before the co_await (g++ 12).
    auto enrolling = environment_.enrolled(inputs_.language, inputs_.spelling);
    co_await std::move(enrolling);
  }
  takeCount_ = 0;
  setBeat(Beat::done);
}

int ContinuousEnrollFlow::spokenPromptCount(std::string_view transcript, const std::vector<std::string>& prompt) {
  const auto heard = runs(transcript, isLetterOrDigit);
  std::vector<std::string> passage;  // "I'm" is "im": the same length as the prompt, empty words kept
  passage.reserve(prompt.size());
  for (const auto& word : prompt) passage.push_back(vocabulary::normalizedWord(word));
  std::size_t pos = 0;
  for (const auto& h : heard) {
    for (std::size_t i = pos; i < std::min(pos + 3, passage.size()); ++i) {
      const std::string& p = passage[i];
      if (p.empty()) continue;
      if (p == h || contains(h, p) || contains(p, h)) {
        pos = i + 1;
        break;
      }
    }
  }
  return static_cast<int>(std::min(pos, passage.size()));
}

// --- The take path.

Async<void> ContinuousEnrollFlow::finalizeTake(bool contrast) {
  if (!environment_.recorder->isRecording()) co_return;
  std::vector<float> samples = stopStreaming();
  if (samples.size() <= shortTake) {
    co_await startStreaming();
    co_return;
  }
  // The take would be analysed here with its carrier; the service gives no analysis.
  const std::optional<engine::adapter::HotwordAnalysis> analysis;
  lastSamples_ = std::move(samples);
  wordStart_ = 0;
  wordEnd_ = 0;
  carrierConfidence_ = 1.0f;
  detectedIpa_.clear();
  if (analysis) {
    wordStart_ = analysis->wordStartSec;
    wordEnd_ = analysis->wordEndSec;
    carrierConfidence_ = analysis->carrierConfidence;
    detectedIpa_ = analysis->ipa;
  }
  heardTranscript_ = liveTranscript_;
  if (contrast) {
    co_await acceptContrast();
    co_return;
  }
  setBeat(Beat::confirm);
  co_await playReadback();
  co_await startStreaming();  // the screen does not listen for `confirm` itself
}

Async<void> ContinuousEnrollFlow::acceptTake() {
  (void)stopStreaming();
  // The take (lastSamples with the carrier) would be enrolled here; the service stores nothing.
  ++takeCount_;
  advanceAfterTake();
  co_return;
}

Async<void> ContinuousEnrollFlow::acceptContrast() {
  // The contrast take would be enrolled here; the service stores nothing.
  confuserDone_ = true;
  setBeat(Beat::done);
  co_return;
}

void ContinuousEnrollFlow::advanceAfterTake() {
  if (environment_.recorder->isRecording()) (void)stopStreaming();
  ++carrierIdx_;
  if (takeCount_ >= targetTakes) {
    if (confuserDone_) {
      setBeat(Beat::done);
    } else {
      platform::async::spawn(environment_.main, [self = shared_from_this()] { return self->goToSimilarOrDone(); });
    }
    return;
  }
  setBeat(Beat::reading);
}

Async<void> ContinuousEnrollFlow::goToSimilarOrDone() {
  // The service would list the nearest-sounding words here; it gives none.
  const std::vector<engine::adapter::HotwordNeighbour> nearest;
  confuser_.clear();
  if (!nearest.empty()) confuser_ = nearest.front().word;
  setBeat(confuser_.empty() ? Beat::done : Beat::similar);
  co_return;
}

Async<void> ContinuousEnrollFlow::playReadback() {
  // A synthesised read-back of `detectedIpa` would be asked for here; none is produced.
  readbackSamples_.clear();
  player_.play(wordSlice(), 16000);
  co_return;
}

void ContinuousEnrollFlow::replayReadback() {
  if (!readbackSamples_.empty()) {
    player_.play(readbackSamples_, readbackRate_);
  } else {
    player_.play(wordSlice(), 16000);
  }
}

std::vector<float> ContinuousEnrollFlow::wordSlice() const {
  if (!(wordEnd_ > wordStart_) || lastSamples_.empty()) return lastSamples_;
  const auto count = static_cast<std::int64_t>(lastSamples_.size());
  const std::int64_t lo = std::clamp<std::int64_t>(static_cast<std::int64_t>(wordStart_ * 16000), 0, count);
  const std::int64_t hi = std::max(lo, std::min(count, static_cast<std::int64_t>(wordEnd_ * 16000)));
  return {lastSamples_.begin() + lo, lastSamples_.begin() + hi};
}

double ContinuousEnrollFlow::sentenceCoverage(std::string_view transcript, std::string_view pre, std::string_view suf) {
  const auto heard = words(transcript);
  if (heard.size() < 3) return 0;
  std::vector<std::string> carrier;
  for (auto& word : words(std::string(pre) + " " + std::string(suf)))
    if (word.size() > 2) carrier.push_back(std::move(word));
  if (carrier.empty()) return heard.size() > 3 ? 1 : 0;
  std::size_t covered = 0;
  for (const auto& cw : carrier)
    if (std::any_of(heard.begin(), heard.end(), [&](const std::string& h) { return contains(cw, h) || contains(h, cw); }))
      ++covered;
  return static_cast<double>(covered) / static_cast<double>(carrier.size());
}

std::vector<std::string> ContinuousEnrollFlow::words(std::string_view text) { return runs(text, isLetter); }

// --- Derived values.

double ContinuousEnrollFlow::progress() const {
  switch (beat_) {
    case Beat::loading: return 0.05;
    case Beat::capture: return 0.15;
    case Beat::reading:
    case Beat::confirm:
      return 0.25 + std::min(static_cast<double>(takeCount_) / targetTakes * 0.55, 0.55);
    case Beat::similar: return 0.88;
    case Beat::done: return 1.0;
  }
  return 0;
}

std::vector<ContinuousEnrollFlow::Carrier> ContinuousEnrollFlow::carrierList() const {
  std::vector<Carrier> out;
  std::set<std::string> keys;
  auto consider = [&](const Carrier& pair) {
    if (keys.insert(engine::vocabulary::lowercased(pair.pre + "|" + pair.suf)).second) out.push_back(pair);
  };
  for (const auto& pair : generated_) consider(pair);
  for (const auto& pair : carrierBank()) consider(pair);
  return out.empty() ? carrierBank() : out;
}

ContinuousEnrollFlow::Carrier ContinuousEnrollFlow::carrier() const {
  const auto list = carrierList();
  const auto size = static_cast<int>(list.size());
  return list[static_cast<std::size_t>(((carrierIdx_ % size) + size) % size)];
}

std::vector<std::string> ContinuousEnrollFlow::bankSentences() const {
  std::vector<std::string> out;
  for (const auto& pair : carrierBank()) {
    std::vector<std::string> parts;
    for (const std::string* part : {&pair.pre, &inputs_.spelling, &pair.suf})
      if (!part->empty()) parts.push_back(*part);
    out.push_back(joined(parts));
  }
  return out;
}

std::vector<std::string> ContinuousEnrollFlow::promptWords() const {
  std::vector<std::string> out;
  const std::string text = joined(genSentences_);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = std::min(text.find(' ', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace tamsel::app::enrollment
