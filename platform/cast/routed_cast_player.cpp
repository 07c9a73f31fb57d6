#include "platform/cast/routed_cast_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <utility>

#include "platform/async/cancellation.h"
#include "platform/async/sleep.h"
#include "platform/async/task.h"
#include "platform/cast/upnp_transport.h"
#include "platform/net/lan_addresses.h"

namespace tamsel::platform::cast {

namespace {

using namespace std::chrono_literals;

constexpr auto commandLatency = 100ms;  // how soon a queued transport change goes out

// A state change the renderer made on its own is taken after two polls in a row agree: a renderer
// passes through STOPPED while it seeks, and answers a moment late after a pause.
constexpr int stoppedPollsForEnd = 2;
// A renderer may refuse or lose a seek in the moment after it reports PLAYING, before its pipeline
// has the title's first segments (gmediarender answers the hand-over's seek and plays on from 0):
// a refused seek is asked again after a poll, and one the next poll finds the renderer far from
// (behind the target, or further on than play since then explains) is sent again, at most this
// many times in all.
constexpr int seekRefusalsAllowed = 6;
// How long a renderer may take to show a seek it took in the position it reports.
constexpr auto seekSettles = 1s;

}  // namespace

struct RoutedCastPlayer::Remote {
  enum class Command { play, pause, volume, mute };

  Remote(HttpClient& http, const FoundRenderer& renderer) : transport(http, renderer.description) {}

  UpnpTransport transport;
  std::string name;  // as offered
  std::string url;
  bool active = true;  // false once unbound: the task sends Stop (if the URI went out) and ends
  bool uriSet = false;
  bool failed = false;
  bool wantPlaying = false;
  float rate = 1;
  float volume = 1;
  bool muted = false;
  std::optional<double> pendingSeek;
  int seekRefusals = 0;  // of the pending seek, refused or lost
  int seekSendsAllowed = seekRefusalsAllowed;  // the hand-over's; a user's seek goes twice at most
  std::optional<double> unmovedSeek;  // a user's seek the renderer did not take
  bool finished = false;  // played to its end; a play starts it again
  struct Sought {
    double target;
    Clock::Instant at;
  };
  std::optional<Sought> sought;  // a seek the renderer took, until a poll found it there
  std::string state;
  bool sawPlaying = false;  // PLAYING seen since the last Play
  int stoppedPolls = 0;
  int contraryPolls = 0;  // polls in a row whose state says the other of playing and paused
  double position = 0;
  std::optional<Clock::Instant> polledAt;  // when `position` was read while playing
  std::optional<Clock::Instant> silentSince;  // the first unanswered call of a run of them
  std::deque<Command> commands;
  std::function<void()> ended;

  void push(Command command) { commands.push_back(command); }

  // A call that got no answer: the renderer has vanished once none came for `after`.
  void unanswered(Clock& clock, Clock::Duration after) {
    if (!silentSince) silentSince = clock.now();
    if (clock.now() - *silentSince >= after) failed = true;
  }
  void answered() { silentSince.reset(); }

  // A refusal of the hand-over itself fails the item; no answer counts towards vanishing.
  void outcome(const std::expected<void, UpnpError>& done, bool handOver, Clock& clock, Clock::Duration after) {
    if (done) {
      answered();
    } else if (done.error().kind == UpnpError::Kind::unreachable) {
      unanswered(clock, after);
    } else if (handOver) {
      failed = true;
    } else {
      answered();
    }
  }
};

namespace {

using Remote = RoutedCastPlayer::Remote;

async::Async<void> runCommand(std::shared_ptr<Remote> remote, Remote::Command command, Clock& clock,
                              Clock::Duration vanishedAfter) {
  std::expected<void, UpnpError> done;
  bool handOver = false;
  switch (command) {
    case Remote::Command::play: {
      remote->sawPlaying = false;
      remote->stoppedPolls = 0;
      if (remote->finished) {
        // Played to its end: a renderer may have dropped the title (NO_MEDIA_PRESENT); it is given again.
        auto setting = remote->transport.setURI(remote->url, "Tamsel");
        if (const auto set = co_await std::move(setting); !set) {
          remote->outcome(set, true, clock, vanishedAfter);
          co_return;
        }
        remote->finished = false;
        remote->position = 0;
        remote->polledAt.reset();
      }
      auto playing = remote->transport.play(remote->rate);
      done = co_await std::move(playing);
      if (!done && done.error().kind == UpnpError::Kind::fault && remote->rate != 1) {
        // Many renderers play at one speed only: the title goes on at 1 rather than not at all.
        remote->rate = 1;
        auto again = remote->transport.play(1);
        done = co_await std::move(again);
      }
      handOver = true;
      break;
    }
    case Remote::Command::pause: {
      auto pausing = remote->transport.pause();
      done = co_await std::move(pausing);
      break;
    }
    case Remote::Command::volume: {
      auto setting = remote->transport.setVolume(remote->volume);
      done = co_await std::move(setting);
      break;
    }
    case Remote::Command::mute: {
      auto setting = remote->transport.setMuted(remote->muted);
      done = co_await std::move(setting);
      break;
    }
  }
  remote->outcome(done, handOver, clock, vanishedAfter);
}

async::Async<void> pollRemote(std::shared_ptr<Remote> remote, Clock& clock, Clock::Duration vanishedAfter) {
  auto asking = remote->transport.transportState();
  auto state = co_await std::move(asking);
  if (!state) {
    if (state.error().kind == UpnpError::Kind::unreachable) remote->unanswered(clock, vanishedAfter);
    co_return;
  }
  remote->answered();
  auto placing = remote->transport.positionInfo();
  const auto position = co_await std::move(placing);
  remote->state = *state;
  if (remote->sought && clock.now() - remote->sought->at >= seekSettles && position && position->position) {
    const auto sought = std::exchange(remote->sought, std::nullopt);
    const double at = *position->position;
    const double since = std::chrono::duration<double>(clock.now() - sought->at).count();
    const bool lost = at < sought->target - 1 || at > sought->target + 2 + since * remote->rate;
    if (lost && !remote->pendingSeek && remote->seekRefusals + 1 < remote->seekSendsAllowed) {
      ++remote->seekRefusals;
      remote->pendingSeek = sought->target;
    } else if (lost && !remote->pendingSeek) {
      remote->unmovedSeek = sought->target;  // it stays where it is: its own position stands
    }
  }
  if (position && position->position && !remote->pendingSeek) {
    remote->position = *position->position;
    remote->polledAt = remote->state == "PLAYING" ? std::optional(clock.now()) : std::nullopt;
  }
  if (remote->state == "PLAYING") {
    remote->sawPlaying = true;
    remote->stoppedPolls = 0;
  }
  // Played or paused at the renderer itself (its own remote): the player follows, once two polls agree.
  const bool settled = remote->commands.empty() && !remote->pendingSeek;
  const bool contrary = (remote->state == "PLAYING" && !remote->wantPlaying) ||
                        (remote->state == "PAUSED_PLAYBACK" && remote->wantPlaying && remote->sawPlaying);
  remote->contraryPolls = settled && contrary ? remote->contraryPolls + 1 : 0;
  if (remote->contraryPolls >= stoppedPollsForEnd) {
    remote->wantPlaying = !remote->wantPlaying;
    remote->contraryPolls = 0;
  }
  const bool stopped = remote->state == "STOPPED" || remote->state == "NO_MEDIA_PRESENT";
  if (stopped && remote->sawPlaying && remote->wantPlaying && !remote->pendingSeek) {
    if (++remote->stoppedPolls >= stoppedPollsForEnd) {
      // Played to its end (or stopped at the renderer): the item has ended here.
      remote->wantPlaying = false;
      remote->sawPlaying = false;
      remote->stoppedPolls = 0;
      remote->finished = true;
      remote->unmovedSeek.reset();
      if (remote->ended) remote->ended();
    }
  }
}

async::Async<void> runRemote(std::shared_ptr<Remote> remote, Clock& clock, RoutedCastPlayer::Timing timing) {
  std::string title = "Tamsel";
  auto setting = remote->transport.setURI(remote->url, title);
  const auto set = co_await std::move(setting);
  if (!set) {
    remote->failed = true;
    co_return;
  }
  remote->uriSet = true;
  remote->push(Remote::Command::volume);
  remote->push(Remote::Command::mute);
  if (remote->wantPlaying) remote->push(Remote::Command::play);
  Clock::Instant lastPoll = clock.now() - timing.poll;
  while (remote->active && !remote->failed) {
    while (!remote->commands.empty() && remote->active && !remote->failed) {
      const Remote::Command command = remote->commands.front();
      remote->commands.pop_front();
      co_await runCommand(remote, command, clock, timing.vanishedAfter);
    }
    if (!remote->active || remote->failed) break;
    const bool seekable = remote->state == "PLAYING" || remote->state == "PAUSED_PLAYBACK";
    if (remote->pendingSeek && seekable) {
      const double target = *remote->pendingSeek;
      auto seeking = remote->transport.seek(target);
      const auto sought = co_await std::move(seeking);
      const bool refused = !sought && sought.error().kind != UpnpError::Kind::unreachable;
      if (refused && remote->pendingSeek == target && ++remote->seekRefusals < remote->seekSendsAllowed) {
        remote->outcome(sought, false, clock, timing.vanishedAfter);
        lastPoll = clock.now();  // asked again after the next poll
        if (!co_await async::sleep(timing.poll, clock)) co_return;
        continue;
      }
      if (sought || refused) {
        // A renderer that cannot seek plays on from where it is.
        if (remote->pendingSeek == target) remote->pendingSeek.reset();
        if (refused && remote->seekSendsAllowed != seekRefusalsAllowed) remote->unmovedSeek = target;
        if (sought) {
          remote->position = target;
          remote->polledAt.reset();
          remote->sought = Remote::Sought{target, clock.now()};
        }
      }
      remote->outcome(sought, false, clock, timing.vanishedAfter);
      lastPoll = clock.now() - timing.poll;
      continue;
    }
    if (clock.now() - lastPoll >= timing.poll) {
      lastPoll = clock.now();
      co_await pollRemote(remote, clock, timing.vanishedAfter);
      continue;
    }
    if (!co_await async::sleep(commandLatency, clock)) co_return;
  }
  if (!remote->active && remote->uriSet && !remote->failed) {
    auto stopping = remote->transport.stop();
    (void)co_await std::move(stopping);
  }
}

bool isThisMachine(std::string_view host) {
  if (host == "localhost" || host.starts_with("127.")) return true;
  for (const net::SocketAddress& address : net::lanAddresses(0)) {
    if (address.host() == host) return true;
  }
  return false;
}

}  // namespace

std::string addressForRenderer(const std::string& url, const std::string& localAddress) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos || localAddress.empty()) return url;
  const std::size_t hostStart = scheme + 3;
  const std::size_t authorityEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
  const std::string_view authority = std::string_view(url).substr(hostStart, authorityEnd - hostStart);
  if (authority.find('@') != std::string_view::npos || authority.starts_with('[')) return url;
  const std::string_view host = authority.substr(0, authority.find(':'));
  if (!isThisMachine(host)) return url;
  return url.substr(0, hostStart) + localAddress + url.substr(hostStart + host.size());
}

async::Async<void> offerFoundRenderers(RoutedCastPlayer& player, HttpClient& http, Clock& clock, SsdpSearch search,
                                       Clock::Duration every) {
  for (;;) {
    auto searching = searchRenderers(http, clock, search);  // built first: g++ 12
    const std::vector<FoundRenderer> found = co_await std::move(searching);
    if (async::isCancelled()) co_return;
    player.offer(found);
    if (!co_await async::sleep(every, clock)) co_return;
  }
}

RoutedCastPlayer::RoutedCastPlayer(CastPlayer& local, HttpClient& http, async::MainActor& main, Clock& clock,
                                   Timing timing)
    : local_(local), http_(http), main_(main), clock_(clock), timing_(timing) {
  receivers_.setObserver([this] { chosen(); });
  // Only a title that plays here can end here; a handler may run on the local player's thread.
  localEnd_ = local_.observeItemEnd([this] { itemEnded(); });
}

RoutedCastPlayer::~RoutedCastPlayer() {
  receivers_.setObserver({});
  localEnd_.reset();
  unbind();
}

void RoutedCastPlayer::offer(const std::vector<FoundRenderer>& renderers) {
  found_.clear();
  std::vector<std::string> names;
  for (const FoundRenderer& renderer : renderers) {
    std::string name = renderer.description.friendlyName;
    if (found_.contains(name)) name += " (" + renderer.description.avTransport.control.host + ")";
    if (found_.contains(name)) continue;
    found_.emplace(name, renderer);
    names.push_back(name);
  }
  const std::optional<std::string> before = receivers_.chosen();
  // A chosen renderer that the search missed this time keeps its hand-over.
  if (remote_ && before && !found_.contains(*before)) names.push_back(*before);
  receivers_.setOffered(std::move(names));
}

std::optional<std::string> RoutedCastPlayer::boundReceiver() const {
  return remote_ ? receivers_.chosen() : std::nullopt;
}

bool RoutedCastPlayer::settled() const {
  return std::ranges::all_of(remoteWork_, [](const async::Task<>& task) { return task.isFinished(); });
}

void RoutedCastPlayer::chosen() {
  if (remote_ && remote_->name == receivers_.chosen()) return;  // already there
  unbind();
  bind();
}

void RoutedCastPlayer::bind() {
  if (remote_ || url_.empty() || !local_.hasItem() || !receivers_.chosen()) return;
  const auto renderer = found_.find(*receivers_.chosen());
  if (renderer == found_.end()) return;
  auto remote = std::make_shared<Remote>(http_, renderer->second);
  remote->name = renderer->first;
  remote->url = addressForRenderer(url_, renderer->second.localAddress);
  remote->wantPlaying = !local_.isPaused();
  remote->rate = 1;
  remote->volume = volume_;
  remote->muted = muted_;
  if (const double at = local_.currentTime(); std::isfinite(at) && at > 0) {
    remote->pendingSeek = at;
    remote->seekRefusals = 0;
    remote->position = at;
  }
  remote->ended = [this] { itemEnded(); };
  local_.pause();
  remote_ = remote;
  std::erase_if(remoteWork_, [](const async::Task<>& task) { return task.isFinished(); });
  remoteWork_.push_back(async::spawn(main_.executor(), runRemote(std::move(remote), clock_, timing_)));
}

void RoutedCastPlayer::unbind() {
  if (!remote_) return;
  remote_->active = false;
  remote_->ended = nullptr;
  remote_.reset();
}

void RoutedCastPlayer::setExternalPlaybackAllowed(bool allowed) { local_.setExternalPlaybackAllowed(allowed); }

bool RoutedCastPlayer::isExternalPlaybackActive() const { return remote_ && remote_->uriSet && !remote_->failed; }

void RoutedCastPlayer::setVolume(float volume) {
  volume_ = volume;
  local_.setVolume(volume);
  if (remote_) {
    remote_->volume = volume;
    remote_->push(Remote::Command::volume);
  }
}

void RoutedCastPlayer::setMuted(bool muted) {
  muted_ = muted;
  local_.setMuted(muted);
  if (remote_) {
    remote_->muted = muted;
    remote_->push(Remote::Command::mute);
  }
}

void RoutedCastPlayer::pause() {
  if (!remote_) return local_.pause();
  remote_->wantPlaying = false;
  remote_->push(Remote::Command::pause);
}

void RoutedCastPlayer::playImmediately(float rate) {
  if (!remote_) return local_.playImmediately(rate);
  remote_->wantPlaying = true;
  remote_->rate = rate;
  remote_->push(Remote::Command::play);
}

bool RoutedCastPlayer::isPaused() const { return remote_ ? !remote_->wantPlaying : local_.isPaused(); }

CastTimeControl RoutedCastPlayer::timeControlStatus() const {
  if (!remote_) return local_.timeControlStatus();
  if (!remote_->wantPlaying) return CastTimeControl::paused;
  return remote_->state == "PLAYING" && !remote_->pendingSeek ? CastTimeControl::playing : CastTimeControl::waitingToPlay;
}

double RoutedCastPlayer::currentTime() const {
  if (!remote_) return local_.currentTime();
  if (remote_->pendingSeek) return *remote_->pendingSeek;
  if (!remote_->wantPlaying || remote_->state != "PLAYING" || !remote_->polledAt) return remote_->position;
  // Between polls the renderer plays on; never further ahead than two polls' worth.
  const double since = std::chrono::duration<double>(clock_.now() - *remote_->polledAt).count();
  return remote_->position + std::clamp(since, 0.0, 2 * std::chrono::duration<double>(timing_.poll).count()) * remote_->rate;
}

async::Async<bool> RoutedCastPlayer::seek(double seconds) {
  if (remote_) {
    remote_->pendingSeek = seconds;
    remote_->seekRefusals = 0;
    remote_->seekSendsAllowed = 2;  // sent, and once more when not taken
    remote_->unmovedSeek.reset();
    remote_->position = seconds;
    remote_->polledAt.reset();
  }
  // The local player seeks too: it keeps the preview, and the session's readiness, at the target.
  return local_.seek(seconds);
}

CastReceiverState RoutedCastPlayer::receiverState() const {
  if (!remote_) return {};
  return {.receiver = remote_->name, .finished = remote_->finished, .unmovedSeek = remote_->unmovedSeek};
}

void RoutedCastPlayer::createAsset(const std::string& url) {
  unbind();
  url_ = url;
  local_.createAsset(url);
}

void RoutedCastPlayer::attachItem() {
  local_.attachItem();
  bind();
}

void RoutedCastPlayer::clearItem() {
  unbind();
  local_.clearItem();
}

CastItemStatus RoutedCastPlayer::itemStatus() const {
  if (remote_ && remote_->failed) return CastItemStatus::failed;
  return local_.itemStatus();
}

double RoutedCastPlayer::itemDuration() const { return local_.itemDuration(); }

}  // namespace tamsel::platform::cast
