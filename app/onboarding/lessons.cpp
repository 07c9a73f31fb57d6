#include "app/onboarding/lessons.h"

#include <algorithm>

#include "platform/async/cancellation.h"
#include "platform/async/sleep.h"

namespace tamsel::app {

namespace {

using Kind = LessonEvent::Kind;
using Start = LessonEvent::Start;
using Keys = std::vector<LessonKey>;

struct Catalogue {
  std::string_view raw, title, purpose;
};

constexpr std::array<Catalogue, 7> catalogue = {{
    {"pushToTalk", "Push-to-talk", "For a quick sentence: Tamsel listens only while you hold the key."},
    {"lookNoHands", "Look, no hands", "For longer thoughts: Tamsel keeps listening until you're done."},
    {"nevermind", "Nevermind", "When you change your mind: nothing gets typed."},
    {"sendIt", "Send it!", "For chats: say the message and send it, without the mouse."},
    {"yesAnd", "Yes, and", "For a conversation: send this message and go straight on to the next."},
    {"holdThatThought", "Hold that thought", "When a quick thought gets long: keep going hands-free without starting over."},
    {"ceoMode", "CEO mode", "For working across apps: your words go wherever you click, until you stop."},
}};

const Catalogue& entry(LessonID lesson) { return catalogue[static_cast<std::size_t>(lesson)]; }

// A sentence "a ⟨0⟩ b ⟨1⟩ …" from its pieces around the slots.
LessonSentence sentence(std::initializer_list<std::string_view> pieces, std::vector<Keys> slots) {
  std::string text;
  int slot = 0;
  for (std::string_view piece : pieces) {
    if (slot > 0) text += lessonSlot(slot - 1);
    text += piece;
    ++slot;
  }
  return {std::move(text), std::move(slots)};
}

std::function<bool(const LessonEvent&)> is(LessonEvent expected) {
  return [expected](const LessonEvent& event) { return event == expected; };
}

LessonStep tapToStart() {
  return {sentence({"Tap ", " to start hands-free"}, {{LessonKey::dictationKey}}), is(LessonEvent::started(Start::tap))};
}
LessonStep saySentence() { return {{"Say a sentence", {}}, is(LessonEvent::of(Kind::spoke))}; }

bool holdLesson(LessonID lesson) { return lesson == LessonID::pushToTalk || lesson == LessonID::holdThatThought; }

}  // namespace

std::string lessonSlot(int n) {
  const char32_t scalar = 0xF0000 + static_cast<char32_t>(n);
  return {static_cast<char>(0xF0 | (scalar >> 18)), static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)), static_cast<char>(0x80 | (scalar & 0x3F))};
}

std::string_view rawValue(LessonID lesson) { return entry(lesson).raw; }
std::string_view title(LessonID lesson) { return entry(lesson).title; }
std::string_view purpose(LessonID lesson) { return entry(lesson).purpose; }

std::optional<LessonID> lessonNamed(std::string_view raw) {
  for (LessonID lesson : allLessons)
    if (rawValue(lesson) == raw) return lesson;
  return std::nullopt;
}

LessonSentence description(LessonID lesson) {
  using K = LessonKey;
  switch (lesson) {
    case LessonID::pushToTalk: return sentence({"Push-to-talk: hold ", ", speak, let go"}, {{K::dictationKey}});
    case LessonID::lookNoHands: return sentence({"Hands-free: tap ", "; tap it again to finish"}, {{K::dictationKey}});
    case LessonID::nevermind: return sentence({"", " cancels"}, {{K::escape}});
    case LessonID::sendIt: return sentence({"In hands-free, ", " finishes and sends"}, {{K::returnKey}});
    case LessonID::yesAnd: return sentence({"", " sends and keeps listening"}, {{K::shift, K::returnKey}});
    case LessonID::holdThatThought: return sentence({"Holding? Press ", " to stay hands-free"}, {{K::handsFreeSwitch}});
    case LessonID::ceoMode:
      return sentence({"", " and tap ", ": speech follows focus, ", " sends."}, {{K::shift}, {K::dictationKey}, {K::returnKey}});
  }
  return {};
}

std::vector<LessonStep> steps(LessonID lesson) {
  using K = LessonKey;
  const auto commit = is(LessonEvent::committed(false));
  const auto send = is(LessonEvent::committed(true));
  const auto spoke = is(LessonEvent::of(Kind::spoke));
  switch (lesson) {
    case LessonID::pushToTalk:
      return {{sentence({"Hold ", " and say something"}, {{K::dictationKey}}), spoke}, {{"Let go to put it in", {}}, commit}};
    case LessonID::lookNoHands:
      return {tapToStart(), saySentence(), {sentence({"Tap ", " again to finish"}, {{K::dictationKey}}), commit}};
    case LessonID::nevermind:
      return {tapToStart(), saySentence(), {sentence({"", " to throw it away"}, {{K::escape}}), is(LessonEvent::of(Kind::cancelled))}};
    case LessonID::sendIt:
      return {tapToStart(), saySentence(), {sentence({"Press ", " to finish and send"}, {{K::returnKey}}), send}};
    case LessonID::yesAnd:
      return {tapToStart(), saySentence(),
              {sentence({"", " to send and keep going"}, {{K::shift, K::returnKey}}), is(LessonEvent::of(Kind::continued))},
              {sentence({"Say one more, then ", ""}, {{K::returnKey}}), send}};
    case LessonID::holdThatThought:
      return {{sentence({"Hold ", " and start talking"}, {{K::dictationKey}}), spoke},
              {sentence({"Press ", " to transition hands-free"}, {{K::handsFreeSwitch}}), is(LessonEvent::of(Kind::switchedToHandsFree))},
              {sentence({"Finish the thought, then tap ", ""}, {{K::dictationKey}}), commit}};
    case LessonID::ceoMode:
      return {{sentence({"Enter CEO mode with ", " + ", ""}, {{K::shift}, {K::dictationKey}}), is(LessonEvent::started(Start::alwaysListening))},
              saySentence(),
              {sentence({"Press ", " to send and listen for the next line"}, {{K::returnKey}}),
               [](const LessonEvent& e) { return e == LessonEvent::of(Kind::continued) || e == LessonEvent::committed(true); }},
              {sentence({"Tap ", " to stop listening"}, {{K::dictationKey}}), is(LessonEvent::of(Kind::stoppedListening))}};
  }
  return {};
}

std::optional<std::string> hint(LessonID lesson, const LessonEvent& event, int step, std::string_view keyLabel) {
  const std::string k(keyLabel);
  const bool hold = holdLesson(lesson);
  switch (event.kind) {
    case Kind::started:
      if (event.start == Start::hold) {
        if (hold || lesson == LessonID::ceoMode) return std::nullopt;
        return "Holding is push-to-talk. Here, tap " + k + " once and let go: Tamsel keeps listening.";
      }
      if (event.start == Start::tap && hold) return "That was a tap: it starts hands-free. Here, hold " + k + " while you talk.";
      return std::nullopt;
    case Kind::committed:
      if (step == 0 && hold) return "You let go before Tamsel heard anything. Keep holding " + k + " while you talk.";
      if (step == 0 || (step == 1 && !hold)) return "That ended before Tamsel heard you. Tap " + k + ", then talk.";
      if (!event.submit && (lesson == LessonID::sendIt || lesson == LessonID::yesAnd))
        return "That put the text in without sending it. This time, finish with Return.";
      if (lesson == LessonID::nevermind) return "That put the text in. To throw a dictation away, press esc before it's in.";
      return std::nullopt;
    case Kind::cancelled:
      if (lesson != LessonID::nevermind) return "That threw the dictation away. Start again.";
      return std::nullopt;
    case Kind::spoke:
    case Kind::switchedToHandsFree:
    case Kind::continued:
    case Kind::stoppedListening: return std::nullopt;
  }
  return std::nullopt;
}

// --- Lessons ---------------------------------------------------------------------------------------

Lessons::Lessons(Surroundings surroundings) : s_(std::move(surroundings)) {
  // Entries that are no lesson (or no string) are dropped.
  if (auto stored = s_.standard.arrayForKey(learnedKey)) {
    for (const auto& value : *stored)
      if (const auto* raw = value.get<std::string>())
        if (auto lesson = lessonNamed(*raw)) learned_.insert(*lesson);
  }
  welcomed_ = s_.standard.boolForKey(welcomedKey);
  if (auto raw = s_.standard.stringForKey(nudgeDismissedKey)) nudgeDismissed_ = lessonNamed(*raw);
}

Lessons::~Lessons() {
  if (pause_) pause_->cancel();
}

std::optional<LessonID> Lessons::next() const {
  for (LessonID lesson : allLessons)
    if (!learned_.contains(lesson)) return lesson;
  return std::nullopt;
}

std::optional<LessonID> Lessons::nudge() const {
  if (running_) return std::nullopt;
  auto upcoming = next();
  if (!upcoming || upcoming == nudgeDismissed_) return std::nullopt;
  return upcoming;
}

void Lessons::observe(const LessonEvent& event) {
  if (!running_ || step_ >= static_cast<int>(steps_.size())) return;
  if (!steps_[static_cast<std::size_t>(step_)].done(event)) {
    missed(event, *running_);
    return;
  }
  ++step_;
  hint_.reset();
  if (step_ == static_cast<int>(steps_.size())) learn(*running_);
  changed();
}

void Lessons::learn(LessonID lesson) {
  learned_.insert(lesson);
  writeLearned();
  log("LESSON: learned " + std::string(rawValue(lesson)));
  if (pause_) pause_->cancel();
  pause_ = platform::async::spawn(s_.main, moveOn(lesson));
}

// After the pause, only when the same lesson still runs: the next unlearned lesson after it (no
// wrap-around), while the application model lives; else the lessons end.
platform::async::Async<void> Lessons::moveOn(LessonID lesson) {
  // Spawned on the main queue: when the lessons went before it began, `this` is gone already.
  if (platform::async::isCancelled()) co_return;
  auto slept = co_await platform::async::sleep(learnedPause, s_.clock);
  // A sleep whose timer fired before the cancel still resumes with success.
  if (!slept || platform::async::isCancelled() || running_ != lesson) co_return;
  std::optional<LessonID> following;
  for (auto later = static_cast<std::size_t>(lesson) + 1; later < allLessons.size(); ++later) {
    if (!learned_.contains(allLessons[later])) {
      following = allLessons[later];
      break;
    }
  }
  if (following && !host_.expired()) {
    running_ = following;
    steps_ = app::steps(*following);
    step_ = 0;
    log("LESSON: on to " + std::string(rawValue(*following)));
  } else {
    running_.reset();
    steps_.clear();
  }
  changed();
}

void Lessons::missed(const LessonEvent& event, LessonID lesson) {
  switch (event.kind) {
    case Kind::spoke:
    case Kind::switchedToHandsFree:
    case Kind::continued: return;
    case Kind::started:
      // A correct new start at a later step resumes after the first step.
      if (step_ > 0 && steps_.front().done(event)) {
        step_ = 1;
      } else {
        hint_ = app::hint(lesson, event, step_, keyLabel());
      }
      break;
    case Kind::committed:
    case Kind::cancelled:
    case Kind::stoppedListening:
      if (auto text = app::hint(lesson, event, step_, keyLabel())) {
        hint_ = std::move(text);
      } else if (step_ > 0) {
        hint_ = "That ended the dictation. Start again.";
      }
      log("LESSON: " + std::string(rawValue(lesson)) + ": " + event.text() + " at step " + std::to_string(step_ + 1) +
          "; back to the start");
      step_ = 0;
      break;
  }
  changed();
}

void Lessons::start(LessonID lesson, LessonHost& host) {
  if (pause_) pause_->cancel();
  host_ = host.lessonHostHandle();
  running_ = lesson;
  steps_ = app::steps(lesson);
  step_ = 0;
  hint_.reset();
  log("LESSON: start " + std::string(rawValue(lesson)));
  if (s_.openMainWindow) s_.openMainWindow("lesson " + std::string(rawValue(lesson)));
  ++focusRequest_;
  changed();
}

void Lessons::stop() {
  if (!running_) return;
  if (pause_) pause_->cancel();
  log("LESSON: stopped " + std::string(rawValue(*running_)) + " at step " + std::to_string(step_ + 1));
  running_.reset();
  steps_.clear();
  changed();
}

void Lessons::preview(LessonID lesson, int step) {
  running_ = lesson;
  steps_ = app::steps(lesson);
  step_ = std::clamp(step, 0, static_cast<int>(steps_.size()));
  changed();
}

void Lessons::beginAfterSetup(LessonHost& host) {
  answerWelcome();
  auto first = next();
  if (!first) return;
  if (host.modelLoaded()) {
    start(*first, host);
    return;
  }
  host_ = host.lessonHostHandle();
  startWhenModelReady_ = true;
  log("LESSON: " + std::string(rawValue(*first)) + " starts once the model is here");
}

void Lessons::modelReady(LessonHost& host) {
  if (!startWhenModelReady_ || running_) return;
  startWhenModelReady_ = false;
  if (auto first = next()) start(*first, host);
}

void Lessons::answerWelcome() {
  welcomed_ = true;
  (void)s_.standard.set(true, welcomedKey);
  changed();
}

void Lessons::learnAll() {
  learned_ = std::set<LessonID>(allLessons.begin(), allLessons.end());
  writeLearned();
  log("LESSON: all marked learned");
  answerWelcome();
}

void Lessons::dismissNudge() {
  nudgeDismissed_ = next();
  if (nudgeDismissed_) {
    (void)s_.standard.set(rawValue(*nudgeDismissed_), nudgeDismissedKey);
  } else {
    s_.standard.removeObject(nudgeDismissedKey);
  }
  changed();
}

void Lessons::changed() { observers_.tell(); }

std::string Lessons::keyLabel() const {
  auto host = host_.lock();
  return host ? std::string(common::label(host->lessonKeys().dictationKey)) : std::string();
}

void Lessons::log(const std::string& line) const {
  if (s_.textLog) s_.textLog(line);
}

void Lessons::writeLearned() {
  std::vector<std::string> names;
  for (LessonID lesson : learned_) names.emplace_back(rawValue(lesson));
  std::ranges::sort(names);
  (void)s_.standard.set(names, learnedKey);
}

}  // namespace tamsel::app
