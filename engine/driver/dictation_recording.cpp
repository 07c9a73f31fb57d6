#include "engine/driver/dictation_recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <mutex>
#include <system_error>

#include "platform/base/private_files.h"
#include "platform/async/serial_queue.h"
#include "platform/base/file.h"

namespace tamsel::engine {
namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little, "samples are written in memory order");

namespace {


struct Hooks {
  std::mutex mutex;
  DictationRecording::Report logger;
  DictationRecording::Report onStop;
  std::optional<std::string> keepMarker;
  bool keepUnuploaded = false;
};

Hooks& hooks() {
  static Hooks* instance = new Hooks;  // recordings' queues may still report at exit
  return *instance;
}

void report(DictationRecording::Report Hooks::*which, const std::string& text) {
  DictationRecording::Report call;
  {
    std::lock_guard lock(hooks().mutex);
    call = hooks().*which;
  }
  if (call) call(text);
}

void log(const std::string& line) { report(&Hooks::logger, line); }
void stop(const std::string& reason) { report(&Hooks::onStop, reason); }

struct Totals {
  std::string base;
  std::string day;
  int64_t cap = 0;
  platform::Clock::Instant taken{};
  int64_t total = 0;
  int64_t today = 0;
};

// Serialises store-wide size checks and pruning, and guards the cached totals.
std::mutex& totalsLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::optional<Totals>& totalsCache() {
  static std::optional<Totals>* cache = new std::optional<Totals>;
  return *cache;
}

int openFile(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, platform::privateFileMode);
  if (fd >= 0) ::fchmod(fd, platform::privateFileMode);
  return fd;
}

bool writeAll(int fd, const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

void put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
void put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}


std::pair<int64_t, int64_t> totals(const fs::path& base, const fs::path& day, int64_t cap, platform::Clock& clock) {
  std::lock_guard lock(totalsLock());
  auto& cache = totalsCache();
  const auto now = clock.now();
  if (cache && cache->base == base.string() && cache->day == day.string() && cache->cap == cap &&
      now - cache->taken < std::chrono::seconds(60)) {
    return {cache->total, cache->today};
  }
  const int64_t total = DictationRecording::prune(base, cap);
  const int64_t today = DictationRecording::size(day);
  cache = Totals{base.string(), day.string(), cap, now, total, today};
  return {total, today};
}

std::vector<std::string> sortedNames(const fs::path& folder, bool* listed = nullptr) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (listed) *listed = !error;
  if (error) return names;
  for (const auto& entry : it) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

struct DictationRecording::State {
  platform::SerialQueue queue{std::string(queueLabel)};  // every step below runs on it, in call order
  int64_t maxBytesPerDay = 0;
  std::string name;  // the session folder's
  fs::path directory;
  int audio = -1;
  int events = -1;
  bool journalFailing = false;  // the last journal line could not be written (said once until one is)
  int64_t samples = 0;
  int64_t bytes = 0;
  std::vector<int64_t> pendingAppends;

  ~State() {
    // A recording released while open leaves its files as they are (the header says 0 samples).
    if (audio >= 0) ::close(audio);
    if (events >= 0) ::close(events);
  }

  void finishAudio() {
    if (audio < 0) return;
    const auto header = wavHeader(samples);
    if (::lseek(audio, 0, SEEK_SET) == 0) writeAll(audio, header.data(), header.size());
    ::close(audio);
    audio = -1;
  }

  // Writes all of `length` or, on a failure (a full disk), takes the part written back off the end of
  // the file, so that it holds whole samples and whole lines only; the error, or none.
  static std::optional<std::string> append(int fd, const void* data, size_t length) {
    const off_t before = ::lseek(fd, 0, SEEK_END);
    if (before >= 0 && writeAll(fd, data, length)) return std::nullopt;
    const std::string error = std::strerror(errno);
    if (before >= 0) (void)!::ftruncate(fd, before);
    return error;
  }

  void writeAudio(std::span<const float> chunk) {
    if (audio < 0 || chunk.empty()) return;
    if (auto failed = append(audio, chunk.data(), chunk.size_bytes())) {
      // The samples so far stay a whole recording; the journal goes on counting the appends.
      log("DICTREC cannot write " + (directory / "audio.wav").string() + ": " + *failed + ": audio stops here");
      stop("cannot write audio.wav of " + name + ": " + *failed);
      finishAudio();
      return;
    }
    samples += static_cast<int64_t>(chunk.size());
    bytes += static_cast<int64_t>(chunk.size_bytes());
    if (bytes > maxBytesPerDay) {
      const std::string cap = std::to_string(maxBytesPerDay);
      log("DICTREC session over " + cap + " bytes: audio stops here");
      stop("a dictation over " + cap + " bytes: its audio stopped");
      finishAudio();
    }
  }

  void writeRecord(DictationRecord record) {
    if (!pendingAppends.empty()) record.appends = std::exchange(pendingAppends, {});
    if (events < 0) return;
    auto line = record.line();
    if (!line) return;
    line->push_back('\n');
    if (auto failed = append(events, line->data(), line->size())) {
      if (!std::exchange(journalFailing, true))
        log("DICTREC cannot write " + (directory / "events.jsonl").string() + ": " + *failed + ": its lines are lost until one can be");
      return;
    }
    if (std::exchange(journalFailing, false)) log("DICTREC events.jsonl of " + name + " written again");
    bytes += static_cast<int64_t>(line->size());
  }

  double audioSeconds() const { return static_cast<double>(samples) / 16000.0; }
};

void DictationRecording::setLogger(Report logger) {
  std::lock_guard lock(hooks().mutex);
  hooks().logger = std::move(logger);
}
void DictationRecording::setOnStop(Report onStop) {
  std::lock_guard lock(hooks().mutex);
  hooks().onStop = std::move(onStop);
}
void DictationRecording::setKeepUnuploaded(bool keep) {
  std::lock_guard lock(hooks().mutex);
  hooks().keepUnuploaded = keep;
}
void DictationRecording::setKeepMarker(std::optional<std::string> name) {
  std::lock_guard lock(hooks().mutex);
  hooks().keepMarker = std::move(name);
}

std::string DictationRecording::internetDateTime(std::chrono::system_clock::time_point wallTime) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(wallTime);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::array<uint8_t, 44> DictationRecording::wavHeader(int64_t samples) {
  std::array<uint8_t, 44> header{};
  const auto data = static_cast<uint32_t>(static_cast<uint64_t>(samples) * 4);
  std::memcpy(&header[0], "RIFF", 4);
  put32(&header[4], 36 + data);
  std::memcpy(&header[8], "WAVE", 4);
  std::memcpy(&header[12], "fmt ", 4);
  put32(&header[16], 16);
  put16(&header[20], 3);
  put16(&header[22], 1);
  put32(&header[24], 16000);
  put32(&header[28], 64000);
  put16(&header[32], 4);
  put16(&header[34], 32);
  std::memcpy(&header[36], "data", 4);
  put32(&header[40], data);
  return header;
}

int64_t DictationRecording::size(const fs::path& folder) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error);
  if (error) return 0;
  int64_t total = 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::error_code entryError;
    if (!it->is_regular_file(entryError) || entryError) continue;
    const auto bytes = it->file_size(entryError);
    if (!entryError) total += static_cast<int64_t>(bytes);
  }
  return total;
}

int64_t DictationRecording::prune(const fs::path& base, int64_t maxBytesTotal) {
  bool listed = false;
  std::vector<std::string> days;
  for (auto& name : sortedNames(base, &listed)) {
    if (!name.starts_with(".")) days.push_back(std::move(name));
  }
  if (!listed) return 0;
  int64_t total = 0;
  for (const auto& day : days) total += size(base / day);
  if (total <= maxBytesTotal) return total;

  bool keepUnuploaded;
  std::optional<std::string> keepMarker;
  {
    std::lock_guard lock(hooks().mutex);
    keepUnuploaded = hooks().keepUnuploaded;
    keepMarker = hooks().keepMarker;
  }
  std::error_code ignored;
  if (!keepUnuploaded) {
    // The newest day is never pruned in this mode.
    for (size_t i = 0; i + 1 < days.size() && total > maxBytesTotal; ++i) {
      total -= size(base / days[i]);
      fs::remove_all(base / days[i], ignored);
      log("DICTREC pruned " + days[i]);
    }
    return total;
  }
  for (const auto& day : days) {
    const fs::path dayFolder = base / day;
    for (const auto& session : sortedNames(dayFolder)) {
      if (total <= maxBytesTotal) break;
      if (session.starts_with(".")) continue;
      const fs::path folder = dayFolder / session;
      const bool uploaded = fs::exists(folder / uploadedMarker, ignored);
      const bool unmarked = keepMarker && !fs::exists(folder / *keepMarker, ignored);
      if (!uploaded && !unmarked) continue;
      total -= size(folder);
      fs::remove_all(folder, ignored);
      log("DICTREC pruned " + day + "/" + session + " (" + (uploaded ? "uploaded" : "not for the corpus") + ")");
    }
    if (sortedNames(dayFolder).empty()) fs::remove(dayFolder, ignored);
    if (total <= maxBytesTotal) return total;
  }
  return total;
}

std::shared_ptr<DictationRecording> DictationRecording::open(const DictationRecordingOptions& options,
                                                             platform::Clock& clock,
                                                             std::chrono::system_clock::time_point wallTime) {
  const auto started = clock.now();
  auto state = std::make_shared<State>();
  state->maxBytesPerDay = options.maxBytesPerDay;

  const std::string stamp = DictationRecording::internetDateTime(wallTime);
  const std::string dayName = stamp.substr(0, 10);
  const fs::path day = options.base / dayName;
  (void)platform::makePrivateFolder(day);

  const auto [total, today] = totals(options.base, day, options.maxBytesTotal, clock);
  std::optional<std::string> refusal;
  if (total >= options.maxBytesTotal) {
    refusal = std::to_string(total) + " bytes of recordings not uploaded yet, over the " +
              std::to_string(options.maxBytesTotal) + "-byte cap";
  } else if (today >= options.maxBytesPerDay) {
    refusal = "day cap reached (" + std::to_string(today) + " bytes in " + dayName + ", a UTC day)";
  }
  if (refusal) {
    log("DICTREC " + *refusal + ": not recording");
    stop(*refusal);
    return nullptr;
  }

  std::string stem = stamp;
  std::replace(stem.begin(), stem.end(), ':', '-');
  std::string name = stem;
  std::error_code ignored;
  for (int k = 2; fs::exists(fs::symlink_status(day / name, ignored)); ++k) name = stem + "-" + std::to_string(k);
  const fs::path directory = day / name;
  state->name = name;
  state->directory = directory;

  auto cannotOpen = [&](std::error_code error) {
    log("DICTREC cannot open " + directory.string() + ": " + error.message());
    // Nothing half made stays behind (a full disk): a folder without its journal is no recording.
    for (int* fd : {&state->audio, &state->events}) {
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
    }
    fs::remove_all(directory, ignored);
    return nullptr;
  };
  if (auto made = platform::makePrivateFolder(directory); !made) return cannotOpen(made.error().code);
  state->audio = openFile(directory / "audio.wav", O_WRONLY | O_CREAT | O_TRUNC);
  if (state->audio < 0) return cannotOpen({errno, std::generic_category()});
  const auto header = wavHeader(0);
  if (!writeAll(state->audio, header.data(), header.size())) return cannotOpen({errno, std::generic_category()});
  state->events = openFile(directory / "events.jsonl", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
  if (state->events < 0) return cannotOpen({errno, std::generic_category()});

  DictationRecord session(DictationRecord::Kind::session, 0);
  session.route = options.route;
  session.model = options.model;
  session.pulseMs = options.pulseMs;
  session.language = options.language;
  session.build = options.build;
  session.device = options.device;
  session.client = options.client;
  std::optional<std::vector<float>> history;
  if (options.policies) {
    session.setPolicies(*options.policies);
    history = options.policies->historyAudio;
  }

  std::shared_ptr<DictationRecording> recording(new DictationRecording(state, directory, clock, started));
  state->queue.async([state, directory, session = std::move(session), history = std::move(history)]() mutable {
    if (history) {
      const fs::path file = directory / DictationRecord::historyAudioFile;
      const auto header = wavHeader(static_cast<int64_t>(history->size()));
      // Written whole, so it is replaced atomically rather than streamed like the session's audio.
      std::string contents(reinterpret_cast<const char*>(header.data()), header.size());
      contents.append(reinterpret_cast<const char*>(history->data()), history->size() * sizeof(float));
      if (platform::writePrivateFile(file, contents)) {
        session.historyAudio = std::string(DictationRecord::historyAudioFile);
        state->bytes += static_cast<int64_t>(header.size() + history->size() * sizeof(float));
      } else {
        log("DICTREC cannot write " + file.string());
      }
    }
    state->writeRecord(std::move(session));
  });
  log("DICTREC session " + dayName + "/" + name + " route=" + options.route);
  return recording;
}

DictationRecording::DictationRecording(std::shared_ptr<State> state, fs::path directory, platform::Clock& clock,
                                       platform::Clock::Instant started)
    : state_(std::move(state)), directory_(std::move(directory)), clock_(clock), started_(started) {}

DictationRecording::~DictationRecording() = default;

double DictationRecording::elapsed() const {
  return std::chrono::duration<double>(clock_.now() - started_).count();
}

void DictationRecording::append(std::span<const float> samples) {
  state_->queue.async([state = state_, chunk = std::vector<float>(samples.begin(), samples.end())] {
    state->pendingAppends.push_back(static_cast<int64_t>(chunk.size()));
    state->writeAudio(chunk);
  });
}

void DictationRecording::audio(std::span<const float> samples) {
  state_->queue.async(
      [state = state_, chunk = std::vector<float>(samples.begin(), samples.end())] { state->writeAudio(chunk); });
}

void DictationRecording::write(DictationRecord record) {
  state_->queue.async([state = state_, record = std::move(record)]() mutable { state->writeRecord(std::move(record)); });
}

void DictationRecording::mailbox(int64_t sid) {
  DictationRecord record(DictationRecord::Kind::mailbox, elapsed());
  record.sid = sid;
  write(std::move(record));
}

void DictationRecording::pulse(const DictationPulse& pulse) { write(DictationRecord::of(pulse, elapsed())); }

void DictationRecording::remote(const std::string& text, bool final) {
  DictationRecord record(final ? DictationRecord::Kind::final : DictationRecord::Kind::remote, elapsed());
  record.transcript = text;
  state_->queue.async([state = state_, record = std::move(record)]() mutable {
    record.audio = state->audioSeconds();
    state->writeRecord(std::move(record));
  });
}

void DictationRecording::ended() {
  state_->queue.async([state = state_, record = DictationRecord(DictationRecord::Kind::end, elapsed())]() mutable {
    record.audio = state->audioSeconds();
    state->writeRecord(std::move(record));
  });
}

void DictationRecording::inserted(const std::string& text, bool submitted, std::optional<std::string> app,
                                  const std::string& mode) {
  DictationRecord record(DictationRecord::Kind::inserted, elapsed());
  record.text = text;
  record.submitted = submitted;
  record.app = std::move(app);
  record.mode = mode;
  write(std::move(record));
}

void DictationRecording::kept(std::optional<bool> kept, double after) {
  DictationRecord record(DictationRecord::Kind::kept, elapsed());
  record.kept = kept;
  record.after = after;
  write(std::move(record));
}

void DictationRecording::finishAudio() {
  state_->queue.async([state = state_] { state->finishAudio(); });
}

void DictationRecording::close() {
  state_->queue.async([state = state_] {
    state->finishAudio();
    if (state->events < 0) return;
    ::close(state->events);
    state->events = -1;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", state->audioSeconds());
    log("DICTREC closed " + state->name + " audio=" + seconds + "s");
  });
}

void DictationRecording::drain() {
  std::promise<void> done;
  auto future = done.get_future();
  state_->queue.async([&done] { done.set_value(); });
  future.wait();
}

}  // namespace tamsel::engine
