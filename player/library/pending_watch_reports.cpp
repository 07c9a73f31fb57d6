#include "player/library/pending_watch_reports.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/async/sleep.h"

namespace tamsel::player {

namespace async = platform::async;
using nlohmann::json;

namespace {

constexpr std::size_t maxTextBytes = 512;
constexpr double maxPosition = 900'000'000'000.0;
constexpr double futureSlack = 60;
constexpr double minimumWait = 0.1;
constexpr double maximumBackOff = 60;

json payloadJSON(const PendingWatchReports::Payload& payload) {
  json object = {{"scope", payload.scope}, {"item", payload.item}, {"position", payload.position},
                 {"paused", payload.paused}, {"method", payload.method}};
  if (payload.source) object["source"] = *payload.source;
  if (payload.session) object["session"] = *payload.session;
  if (payload.audio) object["audio"] = *payload.audio;
  return object;
}

// Strict: a key of the wrong type fails the whole file; optional keys may be missing or null.
const json& required(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) throw std::out_of_range(key);
  return *found;
}
std::string text(const json& object, const char* key) { return required(object, key).get<std::string>(); }
bool flag(const json& object, const char* key) {
  const auto& value = required(object, key);
  if (!value.is_boolean()) throw std::invalid_argument(key);
  return value.get<bool>();
}
double number(const json& object, const char* key) {
  const auto& value = required(object, key);
  if (!value.is_number()) throw std::invalid_argument(key);
  return value.get<double>();
}
int integer(const json& value, const char* key) {
  if (!value.is_number_integer()) throw std::invalid_argument(key);
  const auto wide = value.get<std::int64_t>();
  if (wide < INT32_MIN || wide > INT32_MAX) throw std::out_of_range(key);
  return static_cast<int>(wide);
}
std::optional<std::string> optionalText(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return found->get<std::string>();
}

PendingWatchReports::Payload payloadOf(const json& object) {
  if (!object.is_object()) throw std::invalid_argument("payload");
  PendingWatchReports::Payload payload{.scope = text(object, "scope"), .item = text(object, "item")};
  payload.source = optionalText(object, "source");
  payload.session = optionalText(object, "session");
  payload.position = number(object, "position");
  payload.paused = flag(object, "paused");
  if (const auto audio = object.find("audio"); audio != object.end() && !audio->is_null())
    payload.audio = integer(*audio, "audio");
  payload.method = text(object, "method");
  return payload;
}

bool sameSession(const PendingWatchReports::Payload& a, const PendingWatchReports::Payload& b) {
  return a.session == b.session;
}
bool sameTitle(const PendingWatchReports::Payload& a, const PendingWatchReports::Payload& b) {
  return a.scope == b.scope && a.item == b.item;
}

}  // namespace

std::string_view PendingWatchReports::name(Event event) {
  switch (event) {
    case Event::start: return "start";
    case Event::progress: return "progress";
    case Event::stop: return "stop";
  }
  return "stop";
}

bool PendingWatchReports::Payload::valid() const {
  const auto fits = [](const std::optional<std::string>& value) { return !value || value->size() <= maxTextBytes; };
  return std::isfinite(position) && position >= 0 && position < maxPosition && scope.size() <= maxTextBytes &&
         item.size() <= maxTextBytes && fits(source) && fits(session) && method.size() <= maxTextBytes;
}

std::string PendingWatchReports::sessionKey(const Payload& payload) {
  return payload.scope + "|" + payload.item + "|" + payload.session.value_or("");
}

std::string PendingWatchReports::encode(std::span<const Entry> entries) {
  json list = json::array();
  for (const auto& entry : entries)
    list.push_back({{"id", entry.id.uuidString()}, {"payload", payloadJSON(entry.payload)},
                    {"stopped", entry.stopped}, {"started", entry.started}, {"attempts", entry.attempts},
                    {"due", entry.due}, {"updated", entry.updated}});
  return list.dump();
}

std::optional<std::vector<PendingWatchReports::Entry>> PendingWatchReports::decode(std::string_view bytes) {
  try {
    const auto list = json::parse(bytes);
    if (!list.is_array()) return std::nullopt;
    std::vector<Entry> entries;
    for (const auto& object : list) {
      if (!object.is_object()) return std::nullopt;
      const auto id = platform::Uuid::parse(text(object, "id"));
      if (!id) return std::nullopt;
      entries.push_back({.id = *id, .payload = payloadOf(required(object, "payload")),
                         .stopped = flag(object, "stopped"), .started = flag(object, "started"),
                         .attempts = integer(required(object, "attempts"), "attempts"),
                         .due = number(object, "due"), .updated = number(object, "updated")});
    }
    return entries;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

PendingWatchReports::PendingWatchReports(Now now, Save save, Note note, async::MainActor& mainActor,
                                         platform::Clock& clock)
    : save_(std::move(save)), note_(std::move(note)), now_(std::move(now)), mainActor_(mainActor), clock_(clock) {}

std::shared_ptr<PendingWatchReports> PendingWatchReports::make(std::optional<std::string> data, Now now, Save save,
                                                               Note note, async::MainActor& mainActor,
                                                               platform::Clock& clock) {
  std::shared_ptr<PendingWatchReports> outbox(
      new PendingWatchReports(std::move(now), std::move(save), std::move(note), mainActor, clock));
  std::vector<Entry> decoded;
  if (data && data->size() <= maxFileBytes) decoded = decode(*data).value_or(std::vector<Entry>{});
  const double at = outbox->now_();
  for (auto& entry : decoded) {
    if (!(at - entry.updated < maxAge) || !(entry.updated <= at + futureSlack) || !entry.payload.valid()) continue;
    outbox->entries_.push_back(std::move(entry));
  }
  if (outbox->entries_.size() > capacity)
    outbox->entries_.erase(outbox->entries_.begin(), outbox->entries_.end() - capacity);
  // The playback an entry belonged to cannot still run: each restored report ends as a stop.
  for (auto& entry : outbox->entries_) {
    entry.stopped = true;
    entry.attempts = 0;
    entry.due = outbox->now_();
  }
  if (data && decoded.empty()) outbox->note_("watch outbox empty or unreadable");
  return outbox;
}

PendingWatchReports::~PendingWatchReports() {
  if (worker_) worker_->cancel();
}

void PendingWatchReports::unacknowledge(const std::string& key) { std::erase(acknowledged_, key); }

void PendingWatchReports::acknowledge(const Payload& payload) {
  const auto key = sessionKey(payload);
  unacknowledge(key);
  acknowledged_.push_back(key);
  if (acknowledged_.size() > capacity)
    acknowledged_.erase(acknowledged_.begin(), acknowledged_.end() - capacity);
}

void PendingWatchReports::pruneAged() {
  const double at = now_();
  std::erase_if(entries_, [&](const Entry& entry) { return !(at - entry.updated < maxAge); });
}

void PendingWatchReports::enqueue(const Payload& payload, bool stopped) {
  if (!payload.valid()) return;
  const auto previous = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const Entry& entry) { return sameTitle(entry.payload, payload); });
  const bool hasPrevious = previous != entries_.end();
  if (hasPrevious && !sameSession(previous->payload, payload)) unacknowledge(sessionKey(previous->payload));
  const double at = now_();
  Entry entry{.id = platform::Uuid::random(), .payload = payload, .stopped = stopped, .due = at, .updated = at};
  const auto key = sessionKey(payload);
  entry.started = std::find(acknowledged_.begin(), acknowledged_.end(), key) != acknowledged_.end() ||
                  (hasPrevious && sameSession(previous->payload, payload) && previous->started);
  // A run of progress reports keeps a running back-off; a stop after them is due at once.
  if (hasPrevious && sameSession(previous->payload, payload) && previous->stopped == stopped) {
    entry.attempts = previous->attempts;
    entry.due = previous->due;
  }
  std::erase_if(entries_, [&](const Entry& other) {
    return sameTitle(other.payload, payload) || !(at - other.updated < maxAge);
  });
  entries_.push_back(std::move(entry));
  if (entries_.size() > capacity) {
    entries_.erase(entries_.begin(), entries_.end() - capacity);
    note_("watch outbox capacity reached; oldest report evicted");
  }
  persist();
  kick();
}

void PendingWatchReports::persist() {
  const auto saved = save_(encode(entries_));
  if (!saved) note_("watch outbox persistence failed; pending reports remain in memory");
}

void PendingWatchReports::replay(Transport transport) {
  transport_ = std::move(transport);
  const double at = now_();
  for (auto& entry : entries_) {
    entry.attempts = 0;
    entry.due = at;
  }
  kick();
}

void PendingWatchReports::setTransport(Transport transport) {
  transport_ = std::move(transport);
  kick();
}

void PendingWatchReports::kick() {
  if (!transport_) return;
  // A worker amid an attempt looks at the list again when the attempt ends. One asleep waits for
  // what was due when it lay down: a report due sooner (a stop, another title, a replay) would
  // wait out that back-off, so it makes way for a fresh worker.
  if (worker_ && !sleeping_) return;
  if (worker_) worker_->cancel();
  sleeping_ = false;
  worker_ = async::spawn(mainActor_.executor(), work(weak_from_this()));
}

async::Async<void> PendingWatchReports::work(std::weak_ptr<PendingWatchReports> weak) {
  // Holds the outbox only while it attempts: a sleeping worker lets its owner go.
  while (!async::isCancelled()) {
    std::optional<double> wait;
    platform::Clock* clock = nullptr;
    {
      const auto self = weak.lock();
      if (!self || !self->transport_) break;
      self->sleeping_ = false;
      if (co_await self->attempt(self->transport_)) continue;
      std::optional<double> earliest;
      for (const auto& entry : self->entries_)
        if (entry.attempts < parkedAttempts) earliest = std::min(earliest.value_or(entry.due), entry.due);
      if (!earliest) break;
      wait = std::max(*earliest - self->now_(), minimumWait);
      clock = &self->clock_;
      self->sleeping_ = true;
    }
    const auto slept = co_await async::sleep(platform::Clock::durationOf(*wait), *clock);
    if (!slept) co_return;  // cancelled: the outbox went or is going, or a fresh worker took over
  }
  // Cancelled after its sleep ended but before it ran again: worker_ is already its successor.
  if (async::isCancelled()) co_return;
  if (const auto self = weak.lock()) self->worker_.reset();
}

async::Async<bool> PendingWatchReports::attempt(Transport transport) {
  const auto self = shared_from_this();
  pruneAged();
  const double at = now_();
  const auto chosen = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.attempts <= parkedAttempts - 1 && entry.due <= at;
  });
  if (chosen == entries_.end()) co_return false;
  const Entry sent = *chosen;
  const Event event = !sent.started ? Event::start : sent.stopped ? Event::stop : Event::progress;
  const auto key = sessionKey(sent.payload);
  const auto outcome = co_await transport(event, sent.payload);
  const auto byId = [&] {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.id == sent.id; });
  };
  if (outcome && *outcome) {
    if (event == Event::start) {
      acknowledge(sent.payload);
      const auto same = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const Entry& entry) { return sessionKey(entry.payload) == key; });
      if (same != entries_.end()) same->started = true;
    }
    const auto found = byId();
    if (found == entries_.end()) {
      persist();
      co_return true;
    }
    if (event == Event::start) {
      found->started = true;
      found->attempts = 0;
      found->due = now_();
    } else {
      entries_.erase(found);
      if (event == Event::stop) unacknowledge(key);
    }
    persist();
    note_("watch " + std::string(name(event)) + " acknowledged");
    co_return true;
  }
  if (outcome) {  // refused: no matching signed-in account
    const auto found = byId();
    if (found != entries_.end()) {
      found->attempts = parkedAttempts;
      persist();
      note_("watch report deferred: matching account unavailable");
    } else {
      persist();
    }
    co_return true;
  }
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.id == sent.id || (sessionKey(entry.payload) == key && entry.stopped == sent.stopped);
  });
  if (found == entries_.end()) co_return true;
  if (outcome.error().cancelled || async::isCancelled()) {
    found->attempts = parkedAttempts;
  } else {
    found->attempts = std::max(found->attempts, sent.attempts) + 1;
    found->due = now_() + std::min(std::pow(2.0, found->attempts), maximumBackOff);
  }
  persist();
  note_("watch " + std::string(name(event)) +
        (found->attempts < parkedAttempts ? " not acknowledged; pending retry"
                                          : " not acknowledged; retained for lifecycle replay"));
  co_return true;
}

}  // namespace tamsel::player
