#include "player/stats/player_stats.h"

#include <cctype>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <thread>
#include <expected>
#include <limits>

#include "platform/async/sleep.h"
#include "platform/base/check.h"
#include "platform/os/logger.h"
#include "player/model/player_model.h"
#include "player/stats/stats_format.h"
#include "player/stats/stats_text.h"

namespace tamsel::player {
namespace async = platform::async;

namespace {

constexpr auto tickPeriod = std::chrono::milliseconds(500);
constexpr auto tamselPeriod = std::chrono::seconds(1);

double seconds(const platform::Clock& clock) {
  return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query item's name as the server reads it: percent-decoded ("+" stays), lower-cased.
std::string itemName(std::string_view item) {
  const std::string_view raw = item.substr(0, item.find('='));
  std::string name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 && hexValue(raw[i + 2]) >= 0) {
      name += static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
      i += 2;
    } else {
      name += raw[i];
    }
  }
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The server's token travels as api_key, ApiKey or under a name ending in "token" (its header names
// also work as query items): none of them may reach the overlay, the clipboard or the log.
bool carriesToken(std::string_view item) {
  const std::string name = itemName(item);
  return name == "api_key" || name == "apikey" || name.ends_with("token");
}

bool validSchemeAndText(std::string_view url) {
  for (const char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return true;
  if (scheme == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (const char c : url.substr(0, scheme))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

std::string debugEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '"': escaped += "\\\""; break;
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\t': escaped += "\\t"; break;
      case '\0': escaped += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          escaped += cFormat("\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        else
          escaped += c;
    }
  }
  return escaped;
}

}  // namespace

struct PlayerStats::Box {
  std::mutex lock;
  TamselFetch fetch;  // guarded by lock
  std::optional<std::expected<engine::TamselStats, std::string>> value;  // guarded by lock
  // The process footprint, read once a second by the statistics loop: smaps_rollup walks the page
  // tables, which costs more than the rest of a tick together. Guarded by lock.
  std::optional<std::optional<std::uint64_t>> footprint;
  // The thermal state, read by the loop too: it walks every thermal zone's trip points.
  std::optional<std::string> thermal;
};

// One run of the statistics loop: a fetch, then a wait of one period on the clock or until stopped.
struct PlayerStats::FetchRun {
  std::mutex lock;
  std::condition_variable woken;
  bool stopping = false;  // guarded by lock
  bool due = false;       // guarded by lock
  std::atomic<bool> ended = false;
  std::thread thread;
};

PlayerStats::PlayerStats(StatsLibrary& library, Environment environment)
    : library_(library),
      environment_(std::move(environment)),
      box_(std::make_shared<Box>()),
      alive_(std::make_shared<Alive>(Alive{this})) {
  TAMSEL_CHECK(environment_.main != nullptr && environment_.clock != nullptr);
  if (!environment_.log) {
    auto logger = std::make_shared<platform::Logger>("org.tamsel.player", "stats");
    environment_.log = [logger](std::string_view line) { logger->info(line); };
  }
  if (!environment_.cacheStats) environment_.cacheStats = [] { return JellyfinCache::shared().currentStats(); };
  if (!environment_.placeOf) environment_.placeOf = [](std::string_view) { return GeoDatabase::Place{}; };
}

PlayerStats::~PlayerStats() {
  alive_->self = nullptr;
  cancelLoops();
  watch_.reset();
  // The statistics threads end at once once stopped (after a fetch in progress, which may still be
  // calling the host's closure): wait for them. The tick loop ends on the main queue's next turn and does
  // nothing more (it finds no sampler).
  for (const auto& run : fetchEnding_) run->thread.join();
}

void PlayerStats::setTamsel(TamselFetch fetch) {
  std::lock_guard hold(box_->lock);
  box_->fetch = std::move(fetch);
}

void PlayerStats::start() {
  if (running_) return;
  running_ = true;
  changes_.tell(Field::running);
  timer_ = async::spawn(environment_.main->executor(), tickLoop(alive_, *environment_.clock));
  fetchRun_ = std::make_shared<FetchRun>();
  fetchRun_->thread = std::thread(fetchLoop, fetchRun_, box_, std::ref(*environment_.clock), environment_.systemBus,
                                  environment_.probeRoot);
}

// Plain coroutine functions, not lambdas: what they hold lives in their frames.
async::Async<void> PlayerStats::tickLoop(std::shared_ptr<Alive> alive, platform::Clock& clock) {
  while (!async::isCancelled()) {
    if (alive->self != nullptr) alive->self->tick();
    (void)co_await async::sleep(tickPeriod, clock);  // cut short by cancellation: the loop ends
  }
}

void PlayerStats::fetchOnce(Box& box, const platform::session::SystemBus* bus, const std::filesystem::path& root) {
  const auto footprint = SystemProbe::footprint(root);
  std::string thermal = SystemProbe::thermal(SystemProbe::thermalState());
  {
    std::lock_guard hold(box.lock);
    box.footprint = footprint;
    box.thermal = std::move(thermal);
  }
  TamselFetch fetch;
  {
    std::lock_guard hold(box.lock);
    fetch = box.fetch;
  }
  if (fetch) {
    std::optional<std::expected<engine::TamselStats, std::string>> outcome;
    try {
      outcome = fetch();
    } catch (const std::exception& error) {
      outcome = std::unexpected(std::string(error.what()));
    } catch (...) {
      outcome = std::unexpected(std::string("the speech engine's statistics failed"));
    }
    std::lock_guard hold(box.lock);
    box.value = std::move(outcome);
  }
  SystemProbe::refreshLowPowerMode(bus);
}

void PlayerStats::fetchLoop(std::shared_ptr<FetchRun> run, std::shared_ptr<Box> box, platform::Clock& clock,
                            const platform::session::SystemBus* bus, std::filesystem::path root) {
  std::unique_lock hold(run->lock);
  while (!run->stopping) {
    hold.unlock();
    fetchOnce(*box, bus, root);
    hold.lock();
    if (run->stopping) break;
    run->due = false;
    // Asked for without the lock: a clock may run a wake already due (a manual clock moved past it meanwhile)
    // inside wakeAt, and the wake takes the lock.
    hold.unlock();
    clock.wakeAt(clock.now() + tamselPeriod, [run] {
      std::lock_guard wake(run->lock);
      run->due = true;
      run->woken.notify_all();
    });
    hold.lock();
    run->woken.wait(hold, [&] { return run->stopping || run->due; });
  }
  run->ended = true;
}

void PlayerStats::cancelLoops() {
  if (timer_) {
    timer_->cancel();
    std::erase_if(ending_, [](const async::Task<void>& old) { return old.isFinished(); });
    ending_.push_back(std::move(*timer_));
    timer_.reset();
  }
  if (fetchRun_) {
    {
      std::lock_guard hold(fetchRun_->lock);
      fetchRun_->stopping = true;
      fetchRun_->woken.notify_all();
    }
    // Not joined here: a slow fetch must not hold up the main thread; the destructor joins.
    fetchEnding_.push_back(std::move(fetchRun_));
  }
}

void PlayerStats::stop() {
  if (!running_ || logEvery_) return;
  running_ = false;
  changes_.tell(Field::running);
  cancelLoops();
  if (watch_) watch_->stop();
}

bool PlayerStats::loopsEnded() const {
  if (timer_ || fetchRun_) return false;
  for (const auto& task : ending_)
    if (!task.isFinished()) return false;
  for (const auto& run : fetchEnding_)
    if (!run->ended) return false;
  return true;
}

std::optional<std::int64_t> PlayerStats::logPeriod(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string_view text(value);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t n = 0;
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 2;  // 2 × N must fit
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (limit - (c - '0')) / 10) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (negative || n <= 0) return std::nullopt;
  return 2 * n;
}

void PlayerStats::startLoggingFromEnvironment() { startLogging(std::getenv("TAMSEL_STATS_LOG")); }

void PlayerStats::startLogging(const char* value) {
  const auto period = logPeriod(value);
  if (!period) return;
  logEvery_ = period;
  start();
  log(cFormat("stats logging every %lld s", static_cast<long long>(*period / 2)));
}

std::string PlayerStats::text() const {
  return StatsText::render(sample_, environment_.cacheStats(), std::chrono::system_clock::now());
}

void PlayerStats::log(std::string_view line) const { environment_.log(line); }

PlayerStats::Place PlayerStats::httpPlace(std::string_view url) {
  Place place;
  if (!validSchemeAndText(url)) {
    place.delivery = "HTTP stream";
    return place;
  }
  std::string_view rest = url;
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::optional<std::string_view> query;
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  std::string_view path = rest;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    const auto slash = rest.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  place.location = std::string(path);
  if (query) {
    std::string kept;
    bool first = true;
    std::size_t at = 0;
    while (true) {
      const auto amp = query->find('&', at);
      const std::string_view item = query->substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
      if (!carriesToken(item)) {
        if (!first) kept += '&';
        kept += item;
        first = false;
      }
      if (amp == std::string_view::npos) break;
      at = amp + 1;
    }
    place.location += "?" + kept;
  }
  place.delivery = place.location.find("static=true") != std::string::npos ? "direct play (static file)" : "HTTP stream";
  return place;
}

std::string PlayerStats::stateText(const PlaybackEngineState& state) {
  switch (state.kind) {
    case PlaybackEngineState::Kind::failed: return "failed(\"" + debugEscaped(state.failure) + "\")";
    case PlaybackEngineState::Kind::buffering: return "buffering";
    case PlaybackEngineState::Kind::playing: return "playing";
    case PlaybackEngineState::Kind::paused: return "paused";
    case PlaybackEngineState::Kind::ended: return "ended";
  }
  return "buffering";
}

void PlayerStats::fillServer(StatsSample& s) {
  const auto client = library_.nowPlayingClient();
  if (!client) {
    if (watch_) watch_->stop();
    watch_.reset();
    watched_.clear();
    return;
  }
  const std::string& server = client->server();
  if (!watch_ || watched_ != server) {
    if (watch_) watch_->stop();
    watch_ = std::make_unique<ServerWatch>(*client, *environment_.clock, environment_.placeOf);
    watched_ = server;
  }
  watch_->start();
  s.server = watch_->current();
  for (const auto& account : library_.signIns()) {
    if (account.server != server) continue;
    s.userName = account.userName;
    break;
  }
}

void PlayerStats::tick() {
  std::optional<std::optional<std::uint64_t>> footprint;
  std::optional<std::string> thermal;
  {
    std::lock_guard hold(box_->lock);
    footprint = box_->footprint;
    thermal = box_->thermal;
  }
  // Until the loop's first reading, read here.
  StatsSample s(StatsSample::Clock::now(), thermal ? std::move(*thermal) : SystemProbe::thermal(SystemProbe::thermalState()),
                SystemProbe::lowPowerMode(), SystemProbe::identity());
  PlayerModel& p = library_.playerModel();
  s.title = p.title();
  s.state = stateText(p.state());
  s.captionsOn = p.captions().has_value();
  s.captionSource = p.captionSource();
  s.captionNote = p.captionNote();

  if (const auto& e = p.engine()) {
    const EngineSnapshot snap = e->snapshot();
    s.engine = snap;
    s.playhead = snap.playhead;
    s.rate = snap.clock.rate;
    s.duration = e->duration();
    s.formatName = e->formatName();
    s.formatLongName = e->formatLongName();
    s.containerBitRate = e->containerBitRate();
    const auto& source = e->source();
    if (source) s.fileBytes = source->size();
    s.streams = e->streams();
    s.videoStream = e->videoStream();
    s.audioStream = e->audioStream();
    s.videoPath = e->videoPath();
    s.chapters = p.chapters();
    if (const auto index = p.chapterIndex(snap.playhead)) s.chapterIndex = static_cast<std::int64_t>(*index);
    if (auto* http = dynamic_cast<HTTPByteSource*>(source.get())) {
      s.http = http->cacheStats();
      s.throughput = http->throughput();
      s.connection = http->connectionInfo();
      auto place = httpPlace(http->url());
      s.location = std::move(place.location);
      s.delivery = std::move(place.delivery);
    } else if (source) {
      s.location = source->name();
      s.delivery = dynamic_cast<FileByteSource*>(source.get()) != nullptr ? "local file" : "stream";
    }
  }

  if (const auto& c = p.session()) {
    s.lookAhead = c->lookAhead();
    s.windowLength = c->window();
    if (const auto covered = c->timeline().coverage(s.playhead)) s.readyThrough = covered->upper;
    if (const auto spoken = c->timeline().spokenLanguage()) s.spokenLanguage = spoken->name;
    s.captionStatus = c->status();
  }
  s.windows = (environment_.ledger != nullptr ? *environment_.ledger : CaptionWindowLedger::shared()).windows();

  fillServer(s);

  s.footprint = footprint ? *footprint : SystemProbe::footprint(environment_.probeRoot);
  const double now = seconds(*environment_.clock);
  const double cpu = SystemProbe::cpuSeconds();
  if (lastCPU_ && lastCPU_->wall < now) s.cpuPercent = (cpu - lastCPU_->cpu) / (now - lastCPU_->wall) * 100;
  lastCPU_ = CPUReading{now, cpu};

  s.audioOutput = SystemProbe::audioOutput(environment_.audioOutput);
  if (environment_.displayRefresh) s.displayRefresh = environment_.displayRefresh();

  {
    std::lock_guard hold(box_->lock);
    if (!box_->value) {
      if (!box_->fetch) s.tamselError = "not connected";
    } else if (*box_->value) {
      s.tamsel = **box_->value;
    } else {
      s.tamselError = box_->value->error();
    }
  }

  sample_ = std::move(s);
  changes_.tell(Field::sample);
  ++ticks_;
  if (ticks_ % 2 == 0) {
    history_.push(sample_);
    changes_.tell(Field::history);
  }
  if (logEvery_ && ticks_ % *logEvery_ == 0) {
    const std::string report = text();
    std::size_t at = 0;
    while (at <= report.size()) {
      auto end = report.find('\n', at);
      if (end == std::string::npos) end = report.size();
      if (end > at) log("STATS " + report.substr(at, end - at));
      at = end + 1;
    }
  }
}

}  // namespace tamsel::player
