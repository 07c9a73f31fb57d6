#include "ime-model/text/live_transcript_animator.h"

#include <algorithm>
#include <cmath>

#include "ime-model/text/unicode_text.h"

namespace tamsel::ime_model {
namespace {

// The speed at or beyond which a setting means "at once".
constexpr double instantRate = 120.5;

// Character classes of the commit scan, tested on single UTF-16 units.
bool isSentenceEnd(char16_t c) {
  return c == u'.' || c == u'!' || c == u'?' || c == u'\u2026' || c == u'\u3002' || c == u'\uFF01' || c == u'\uFF1F';
}
bool isCloser(char16_t c) {
  return c == u')' || c == u']' || c == u'"' || c == u'\'' || c == u'\u201D' || c == u'\u2019' || c == u'\u00BB';
}
bool isClauseMark(char16_t c) { return c == u',' || c == u';' || c == u':'; }
bool isScanWhitespace(char16_t c) { return c == u'\t' || c == u'\n' || c == u' ' || c == u'\u00A0'; }

std::int64_t clampLength(std::int64_t value, std::int64_t limit) { return std::clamp<std::int64_t>(value, 0, limit); }

}  // namespace

TranscriptTuning TranscriptTuning::matched(double pulseSeconds) {
  TranscriptTuning tuning;
  tuning.revealBufferSec = pulseSeconds;
  return tuning;
}

LiveTranscriptAnimator::LiveTranscriptAnimator(TranscriptTuning tuning, TextDiff::RandomIndex random)
    : tuning_(tuning), random_(std::move(random)) {}

void LiveTranscriptAnimator::enterEmptyState() {
  transcript_.clear();
  transcript16_.clear();
  finalizedLen_ = 0;
  committed_ = 0;
  frame_.clear();
  typing_.reset();
  morphCarry_ = 0;
  rateSamples_.clear();
  lastTickTime_ = 0;
  lastThinLen_ = -1;
  thinShown_ = 0;
  lastCommitTime_ = 0;
}

void LiveTranscriptAnimator::setPhase(TranscriptPhase phase) {
  if (!active_) {
    enterEmptyState();
    active_ = true;
  }
  phase_ = phase;
}

void LiveTranscriptAnimator::updateTranscript(const std::string& text, std::int64_t finalizedLen,
                                              std::uint32_t budgetMs) {
  snap_ = budgetMs == 0;
  std::u16string text16 = unicode::toUTF16(text);
  const auto length = static_cast<std::int64_t>(text16.size());
  const std::int64_t finalized = clampLength(finalizedLen, length);
  if (active_) {
    finalizedLen_ = std::max(finalizedLen_, finalized);
    committed_ = std::min(committed_, length);
  } else {
    enterEmptyState();
    active_ = true;
    finalizedLen_ = finalized;
    phase_ = TranscriptPhase::dictating;
  }
  transcript_ = text;
  transcript16_ = std::move(text16);
}

void LiveTranscriptAnimator::resume(const std::string& text, std::int64_t finalizedLen, std::int64_t committedLen) {
  transcript_ = text;
  transcript16_ = unicode::toUTF16(text);
  const auto length = static_cast<std::int64_t>(transcript16_.size());
  finalizedLen_ = clampLength(finalizedLen, length);
  committed_ = clampLength(committedLen, length);
  frame_.clear();
  typing_.reset();
  lastThinLen_ = -1;
  thinShown_ = 0;
  lastCommitTime_ = 0;
  snap_ = true;
}

void LiveTranscriptAnimator::reset() {
  active_ = false;
  enterEmptyState();
  snap_ = false;
}

std::optional<TranscriptPhase> LiveTranscriptAnimator::currentPhase() const {
  if (!active_) return std::nullopt;
  return phase_;
}

std::string LiveTranscriptAnimator::displayedText() const {
  std::string out;
  for (const auto& token : frame_) out += token;
  return out;
}

std::u16string LiveTranscriptAnimator::tailFrom(std::int64_t committed) const {
  const auto start = clampLength(committed, static_cast<std::int64_t>(transcript16_.size()));
  return transcript16_.substr(static_cast<std::size_t>(start));
}

std::string LiveTranscriptAnimator::pendingTail() const {
  return TextDiff::stripTrailingSentencePunctuation(unicode::toUTF8(tailFrom(committed_)));
}

void LiveTranscriptAnimator::revealAll() {
  frame_ = TextDiff::tokenize(pendingTail());
  typing_.reset();
}

LiveTranscriptAnimator::Uncommitted LiveTranscriptAnimator::uncommitted(const std::string& finalText) const {
  if (committed_ < 1) return {finalText, true};
  const std::u16string final16 = unicode::toUTF16(finalText);
  const auto cut = std::min<std::size_t>(static_cast<std::size_t>(committed_), final16.size());
  const auto inDocument = std::min<std::size_t>(static_cast<std::size_t>(committed_), transcript16_.size());
  return {unicode::toUTF8(final16.substr(cut)), final16.starts_with(transcript16_.substr(0, inDocument))};
}

TranscriptFrame LiveTranscriptAnimator::currentFrame() const {
  TranscriptFrame frame;
  frame.markedText = displayedText();
  const std::int64_t length = unicode::utf16Length(frame.markedText);
  frame.thinLen = tuning_.uniformThin ? length
                                      : std::min(length, std::max<std::int64_t>(static_cast<std::int64_t>(thinShown_), 0));
  frame.phase = phase_;
  frame.needsRender = true;
  frame.settled = false;
  return frame;
}

double LiveTranscriptAnimator::stepSpeed(double now, std::int64_t pending, std::int64_t revealed) {
  if (!tuning_.revealAdaptive) return tuning_.morphCharsPerSec;
  rateSamples_.push_back({now, revealed});
  while (rateSamples_.size() >= 3 && now - rateSamples_[1].t >= tuning_.revealRateWindowSec) {
    rateSamples_.erase(rateSamples_.begin());
  }
  double arrival = 15;
  if (rateSamples_.size() >= 2 && now - rateSamples_.front().t >= 0.4) {
    arrival = static_cast<double>(revealed - rateSamples_.front().len) / (now - rateSamples_.front().t);
    arrival = std::clamp(arrival, 0.0, 60.0);
  }
  const double speed =
      arrival + tuning_.revealCatchupGain * (static_cast<double>(pending) - arrival * tuning_.revealBufferSec);
  return std::clamp(speed, 0.0, 400.0);
}

bool LiveTranscriptAnimator::morphOneStep(const TextDiff::Tokens& target) {
  if (TextDiff::tokensEqual(frame_, target)) return false;
  if (typing_ && *typing_ >= 0) {
    // Keep typing the word being typed while it is still a prefix of its target and all before it matches.
    const auto k = static_cast<std::size_t>(*typing_);
    if (k < frame_.size() && k < target.size() && !unicode::canonicallyEqual(frame_[k], target[k]) &&
        TextDiff::startsWith(target[k], frame_[k]) &&
        TextDiff::tokensEqual(TextDiff::Tokens(frame_.begin(), frame_.begin() + static_cast<std::ptrdiff_t>(k)),
                              TextDiff::Tokens(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(k)))) {
      frame_[k] = TextDiff::advanceTokenOneStep(frame_[k], target[k], random_);
      return true;
    }
  }
  typing_.reset();
  const auto ops = TextDiff::wordOps(frame_, target);
  if (ops.empty()) return false;
  const WordOp& op = ops.back();  // the one nearest the start of the text
  if (const auto* insert = std::get_if<WordOp::InsertWord>(&op.value)) typing_ = insert->tokenIndex;
  frame_ = TextDiff::applyWordOp(op, frame_, random_);
  return true;
}

std::optional<std::int64_t> LiveTranscriptAnimator::commitPoint(std::int64_t end) const {
  const std::u16string& text = transcript16_;
  const auto length = static_cast<std::int64_t>(text.size());
  auto unit = [&](std::int64_t i) { return text[static_cast<std::size_t>(i)]; };
  auto skip = [&](std::int64_t q, bool (*inClass)(char16_t)) {
    while (q < end && inClass(unit(q))) ++q;
    return q;
  };
  std::optional<std::int64_t> sentence, clause, whitespace;
  for (std::int64_t i = committed_; i < end; ++i) {
    const char16_t c = unit(i);
    const char16_t next = i + 1 < length ? unit(i + 1) : u' ';
    if (isSentenceEnd(c)) {
      if (i + 1 == end) {
        sentence = end;
      } else if (isCloser(next) || isScanWhitespace(next)) {
        sentence = skip(skip(i + 1, isCloser), isScanWhitespace);
      }
    } else if (isClauseMark(c)) {
      if (i + 1 < end && isScanWhitespace(next)) clause = skip(i + 1, isScanWhitespace);
    } else if (isScanWhitespace(c)) {
      whitespace = skip(i, isScanWhitespace);
    }
  }
  if (sentence) return sentence;
  if (end - committed_ < tuning_.commitMaxPendingChars) return std::nullopt;
  return clause ? clause : whitespace;
}

std::optional<TranscriptFrame> LiveTranscriptAnimator::tick(double now) {
  if (!active_) return std::nullopt;
  const double dt = lastTickTime_ > 0 ? std::clamp(now - lastTickTime_, 0.001, 0.2) : 0.033;

  const std::string targetText = TextDiff::stripTrailingSentencePunctuation(unicode::toUTF8(tailFrom(committed_)));
  const TextDiff::Tokens target = TextDiff::tokenize(targetText);
  const bool equalAtStart = TextDiff::tokensEqual(frame_, target);
  bool changed = false;

  if (equalAtStart) {
    morphCarry_ = 0;
  } else {
    const std::int64_t pending = TextDiff::atomicStepCount(frame_, target);
    std::int64_t budget = 0;
    if (snap_ || phase_ == TranscriptPhase::finalizing || tuning_.morphCharsPerSec >= instantRate) {
      budget = std::max<std::int64_t>(pending, 0);
    } else {
      const std::int64_t revealed = committed_ + unicode::utf16Length(targetText);
      morphCarry_ += dt * stepSpeed(now, pending, revealed);
      // The speed is at most 400 per second and dt at most 0.2 s, so the carry stays small.
      budget = static_cast<std::int64_t>(morphCarry_);
      if (budget >= 1) morphCarry_ -= static_cast<double>(budget);
      else budget = 0;
    }
    for (std::int64_t step = 0; step < budget; ++step) {
      if (!morphOneStep(target)) break;
      changed = true;
    }
  }
  const bool equalAfterSteps = TextDiff::tokensEqual(frame_, target);

  TranscriptFrame frame;
  bool throttled = false;
  bool committedNow = false;
  const std::int64_t end =
      std::max<std::int64_t>(std::min(static_cast<std::int64_t>(transcript16_.size()), finalizedLen_), 0);
  if (committed_ < end) {
    if (const auto point = commitPoint(end)) {
      if (lastCommitTime_ > 0 && now - lastCommitTime_ < tuning_.commitMinIntervalSec) {
        throttled = true;
      } else {
        const std::u16string piece = transcript16_.substr(static_cast<std::size_t>(committed_),
                                                          static_cast<std::size_t>(*point - committed_));
        const std::u16string shown = unicode::toUTF16(displayedText());
        if (shown.starts_with(piece)) {
          committed_ = *point;
          lastCommitTime_ = now;
          frame_ = TextDiff::tokenize(unicode::toUTF8(std::u16string_view(shown).substr(piece.size())));
          typing_.reset();
          thinShown_ = 0;
          changed = true;
          committedNow = true;
          frame.realTextToInsert = unicode::toUTF8(piece);
        }
      }
    }
  }

  frame.markedText = displayedText();
  const std::int64_t shownLength = unicode::utf16Length(frame.markedText);
  bool thinGrew = false;
  bool thinCaughtUp = true;
  if (tuning_.uniformThin) {
    frame.thinLen = shownLength;
    frame.needsRender = changed;
  } else {
    const auto finalizedShown = std::max<std::int64_t>(
        std::min(static_cast<std::int64_t>(transcript16_.size()), finalizedLen_) - committed_, 0);
    const auto visible = static_cast<double>(std::min(shownLength, finalizedShown));
    if (thinShown_ < visible) {
      thinShown_ = (snap_ || tuning_.glideCharsPerSec >= instantRate)
                       ? visible
                       : std::min(thinShown_ + dt * tuning_.glideCharsPerSec, visible);
      thinGrew = true;
    } else if (thinShown_ > visible) {
      thinShown_ = visible;
    }
    frame.thinLen = static_cast<std::int64_t>(thinShown_);
    frame.needsRender = changed || frame.thinLen != lastThinLen_;
    lastThinLen_ = frame.thinLen;
    thinCaughtUp = thinShown_ >= visible;
  }
  frame.settled = equalAfterSteps && !throttled && !committedNow && thinCaughtUp;
  if (!equalAtStart || thinGrew) lastTickTime_ = now;
  frame.phase = phase_;
  return frame;
}

}  // namespace tamsel::ime_model
