#include "engine/driver/dictation_corpus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <system_error>

#include "engine/audio/wav_file.h"
#include "engine/tokenizer/utf8_decoder.h"
#include "platform/audio_file/opus_mp4.h"
#include "platform/os/crypto.h"
#include "platform/os/json.h"
#include "platform/os/uuid.h"

#ifndef TAMSEL_CORPUS_CAMPAIGN
#error "TAMSEL_CORPUS_CAMPAIGN is set by the build"
#endif

namespace tamsel::engine {
namespace fs = std::filesystem;
using nlohmann::json;
using Date = DictationCorpus::Date;

namespace {

std::vector<std::string> sortedNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  if (error) return {};
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<Date> modified(const fs::path& path, bool follow) {
  struct stat status {};
  if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) return std::nullopt;
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                         std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

// The folder's own change date raised to that of any entry directly in it (sub-folders are not
// descended); the distant past when the folder's own date cannot be read.
Date latestModification(const fs::path& folder) {
  Date latest = modified(folder, true).value_or(Date::min());
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (auto date = modified(it->path(), false)) latest = std::max(latest, *date);
  }
  return latest;
}

double secondsBetween(Date later, Date earlier) {
  if (earlier == Date::min()) return std::numeric_limits<double>::infinity();
  return std::chrono::duration<double>(later - earlier).count();
}

bool finished(const std::vector<json>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const json& line) {
    const auto kind = line.find("kind");
    return kind != line.end() && kind->is_string() &&
           (*kind == "end" || *kind == "final" || *kind == "inserted");
  });
}

std::optional<std::string> text(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DDTHH:MM:SSZ" exactly, as an internet date-time in UTC.
std::optional<Date> parseInternetDateTime(std::string_view text) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z') {
    return std::nullopt;
  }
  for (size_t at : {0, 5, 8, 11, 14, 17}) {
    if (!digits(text.substr(at, at == 0 ? 4 : 2))) return std::nullopt;
  }
  auto number = [&](size_t at, size_t length) { return std::stoi(std::string(text.substr(at, length))); };
  const std::chrono::year_month_day day{std::chrono::year(number(0, 4)), std::chrono::month(number(5, 2)),
                                        std::chrono::day(number(8, 2))};
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (!day.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return std::chrono::sys_days(day) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

uint32_t little32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint64_t big(std::span<const uint8_t> bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
  return value;
}
void putBig(std::span<uint8_t> bytes, size_t at, size_t width, uint64_t value) {
  for (size_t i = width; i-- > 0; value >>= 8) bytes[at + i] = static_cast<uint8_t>(value);
}

struct Box {
  std::string type;
  size_t offset = 0;
  size_t size = 0;
};

// Lowers every chunk offset inside [begin, end) by `removed`; false where a box or table does not
// fit or an offset would go below zero.
bool lowerChunkOffsets(std::span<uint8_t> bytes, size_t begin, size_t end, uint64_t removed) {
  for (size_t at = begin; at + 8 <= end;) {
    const uint64_t size = big(bytes, at, 4);
    if (size < 8 || size > end - at) return false;
    const std::string type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
    if (type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
      if (!lowerChunkOffsets(bytes, at + 8, at + size, removed)) return false;
    } else if (type == "stco" || type == "co64") {
      const size_t width = type == "stco" ? 4 : 8;
      if (size < 16) return false;
      const uint64_t count = big(bytes, at + 12, 4);
      if (count > (size - 16) / width) return false;
      for (uint64_t i = 0; i < count; ++i) {
        const size_t entry = at + 16 + i * width;
        const uint64_t offset = big(bytes, entry, width);
        if (offset < removed) return false;
        putBig(bytes, entry, width, offset - removed);
      }
    }
    at += size;
  }
  return true;
}

CorpusError encodeError(std::string message) { return CorpusError::encode(std::move(message)); }

// A file made for one encoding, removed however the encoding ends.
class PrivateTemporaryFile {
 public:
  static std::expected<PrivateTemporaryFile, platform::FileError> make() {
    const char* folder = std::getenv("TMPDIR");
    const fs::path path = fs::path(folder != nullptr && *folder != '\0' ? folder : "/tmp") /
                          ("corpus-" + platform::Uuid::random().uuidString() + ".mp4");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(platform::FileError{"create", path, std::error_code(errno, std::generic_category())});
    return PrivateTemporaryFile(path, fd);
  }
  PrivateTemporaryFile(PrivateTemporaryFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  PrivateTemporaryFile& operator=(PrivateTemporaryFile&&) = delete;
  ~PrivateTemporaryFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }

  std::expected<std::vector<uint8_t>, platform::FileError> readAll() const {
    std::vector<uint8_t> bytes;
    uint8_t block[1 << 16];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd_, block, sizeof block, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(platform::FileError{"read", path_, std::error_code(errno, std::generic_category())});
      if (got == 0) return bytes;
      bytes.insert(bytes.end(), block, block + got);
      at += got;
    }
  }

 private:
  PrivateTemporaryFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_ = -1;
};

}  // namespace

std::string CorpusError::description() const {
  switch (kind) {
    case Kind::encode: return "Opus encoding failed: " + message;
    case Kind::http: return "HTTP " + std::to_string(status) + ": " + message;
    case Kind::hashMismatch:
      return "the store kept other bytes (sha256 " + stored.value_or("none") + ", ours " + local + ")";
  }
  return message;
}

std::string DictationCorpus::Failure::description() const {
  return std::visit(
      [](const auto& error) -> std::string {
        using T = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<T, MelError>) {
          return engine::description(error);
        } else {
          return error.description();
        }
      },
      cause);
}

std::string_view DictationCorpus::campaign() { return TAMSEL_CORPUS_CAMPAIGN; }

std::vector<DictationCorpus::Session> DictationCorpus::pending(const fs::path& base, const std::string& device,
                                                               bool requireMarker, Date now,
                                                               const ClientIDRule& clientID) {
  std::vector<Session> sessions;
  for (const auto& day : sortedNames(base)) {
    if (day.starts_with(".")) continue;
    for (const auto& name : sortedNames(base / day)) {
      if (name.starts_with(".")) continue;
      const fs::path folder = base / day / name;
      std::error_code error;
      if (!fs::exists(folder / "audio.wav", error)) continue;
      if (fs::exists(folder / uploadedFile, error)) continue;
      if (requireMarker && !fs::exists(folder / markerFile, error)) continue;
      const double age = secondsBetween(now, latestModification(folder));
      if (age < settleSeconds) continue;
      auto events = readEvents(folder);
      if (!finished(events.lines) && age < abandonedAfter) continue;
      auto id = clientID(name, events.session);
      if (!id) continue;
      const auto size = fs::file_size(folder / "audio.wav", error);
      if (error || size < 6445) continue;
      const auto bytes = static_cast<int64_t>(size);
      sessions.push_back(Session{
          .clientID = std::move(*id),
          .directory = folder,
          .day = day,
          .recordedAt = recordedAt(name).value_or(now),
          .seconds = static_cast<double>(bytes - 44) / 4 / 16000,
          .wavBytes = bytes,
          .device = text(events.session, "client").value_or(text(events.session, "device").value_or(device)),
          .route = text(events.session, "route"),
      });
    }
  }
  return sessions;
}

DictationCorpus::Summary::Summary(std::span<const Session> sessions) {
  std::map<std::pair<std::string, std::string>, Group> byDayAndDevice;
  for (const auto& session : sessions) {
    ++count;
    seconds += session.seconds;
    wavBytes += session.wavBytes;
    auto& group = byDayAndDevice[{session.day, session.device}];
    group.day = session.day;
    group.device = session.device;
    ++group.count;
    group.seconds += session.seconds;
  }
  uploadBytes = static_cast<int64_t>(1200.0 * static_cast<double>(count) + seconds * 32000 * 0.125 * 1.12);
  for (auto it = byDayAndDevice.rbegin(); it != byDayAndDevice.rend(); ++it) groups.push_back(it->second);
}

DictationCorpus::Events DictationCorpus::readEvents(const fs::path& folder) {
  Events events;
  const auto content = platform::readFileText(folder / "events.jsonl", platform::file_limits::table);
  if (!content) return events;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(content->data()), content->size());
  if (UTF8Decoder::replacing(bytes) != *content) return events;  // not UTF-8: no line is trusted
  std::string_view rest = *content;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty()) continue;
    auto parsed = platform::parseJSON(line);
    if (parsed && parsed->is_object()) events.lines.push_back(std::move(*parsed));
  }
  for (const auto& line : events.lines) {
    if (text(line, "kind") == "session") {
      events.session = line;
      break;
    }
  }
  return events;
}

json DictationCorpus::metadata(const Session& session, const std::string& device) {
  const auto events = readEvents(session.directory);
  std::map<std::string, const json*> last;
  for (const auto& line : events.lines) {
    if (auto kind = text(line, "kind")) last[*kind] = &line;
  }
  auto record = [&](const char* kind) -> const json* {
    const auto it = last.find(kind);
    return it == last.end() ? nullptr : it->second;
  };
  const json* inserted = record("inserted");
  const json* final = record("final");
  const json* pulse = record("pulse");

  std::string transcript;
  std::string origin = "none";
  if (inserted != nullptr) {
    transcript = text(*inserted, "text").value_or("");
    origin = "inserted";
  } else if (final != nullptr) {
    transcript = text(*final, "transcript").value_or("");
    origin = "final";
  } else if (pulse != nullptr) {
    transcript = text(*pulse, "transcript").value_or("");
    origin = "pulse";
  }

  json source = json::object();
  auto copy = [&](const char* key, const json* from, const char* field) {
    if (from == nullptr) return;
    const auto it = from->find(field);
    if (it != from->end() && !it->is_null()) source[key] = *it;
  };
  const json* sessionRecord = &events.session;
  source["session"] = session.directory.filename().string();
  source["day"] = session.day;
  source["text_from"] = origin;
  source["device"] = device;
  copy("client", sessionRecord, "client");
  copy("route", sessionRecord, "route");
  copy("app", inserted, "app");
  copy("mode", inserted, "mode");
  copy("submitted", inserted, "submitted");
  copy("kept", record("kept"), "kept");
  copy("mailbox_sid", record("mailbox"), "sid");
  copy("language", sessionRecord, "language");
  copy("languages", sessionRecord, "languages");
  const json* detected = final != nullptr ? final : pulse;
  copy("detected_language", detected, "detectedLanguage");
  copy("language_source", detected, "languageSource");
  copy("vocabulary", sessionRecord, "vocabulary");
  copy("history_text", sessionRecord, "historyText");
  copy("history_layout", sessionRecord, "historyLayout");
  copy("left_context", sessionRecord, "leftContext");
  copy("adapter", sessionRecord, "adapter");
  copy("build", sessionRecord, "build");
  copy("pack", sessionRecord, "pack");
  copy("model", sessionRecord, "model");
  copy("weights", sessionRecord, "weights");
  copy("encoder_policy", sessionRecord, "encoderPolicy");
  copy("decode_policy", sessionRecord, "decodePolicy");
  copy("pulse_ms", sessionRecord, "pulseMs");
  copy("audio_s", record("end") != nullptr ? record("end") : final, "audio");
  source["audio"] = {{"codec", "opus"}, {"container", "mp4"}, {"bitrate", opusBitRate}, {"from", "audio.wav 16 kHz float32"}};

  return {{"recorded_at", DictationRecording::internetDateTime(session.recordedAt)},
          {"transcript", transcript},
          {"source", std::move(source)}};
}

std::expected<std::vector<float>, DictationCorpus::Failure> DictationCorpus::recordedSamples(const fs::path& wav) {
  auto bytes = platform::readFileBytes(wav, platform::file_limits::recording);
  if (!bytes) return std::unexpected(Failure{std::move(bytes.error())});
  const auto empty = DictationRecording::wavHeader(0);
  if (bytes->size() > 44 && std::equal(empty.begin() + 12, empty.begin() + 36, bytes->begin() + 12) &&
      std::memcmp(bytes->data() + 36, "data", 4) == 0) {
    const uint64_t samples = (bytes->size() - 44) / 4;
    if (little32(bytes->data() + 40) != 4 * samples) {
      // A writer that never finished its header (killed, or still writing): read what is there.
      const auto header = DictationRecording::wavHeader(static_cast<int64_t>(samples));
      std::copy(header.begin(), header.end(), bytes->begin());
      bytes->resize(44 + 4 * samples);
    }
  }
  auto parsed = parseWAV(*bytes);
  if (!parsed) return std::unexpected(Failure{parsed.error()});
  if (parsed->sampleRate != 16000) {
    return std::unexpected(
        Failure{encodeError(wav.filename().string() + " at " + std::to_string(parsed->sampleRate) + " Hz")});
  }
  return std::move(parsed->samples);
}

std::expected<std::vector<uint8_t>, DictationCorpus::Failure> DictationCorpus::opusMP4(const fs::path& wav) {
  auto samples = recordedSamples(wav);
  if (!samples) return std::unexpected(std::move(samples.error()));
  if (samples->empty()) return std::unexpected(Failure{encodeError(wav.filename().string() + " holds no audio")});
  auto file = PrivateTemporaryFile::make();
  if (!file) return std::unexpected(Failure{std::move(file.error())});
  auto written = platform::writeOpusMP4(file->fd(), file->path(), *samples,
                                        {.sampleRate = 16000, .bitRate = opusBitRate});
  if (!written) return std::unexpected(Failure{encodeError(written.error().description())});
  auto encoded = file->readAll();
  if (!encoded) return std::unexpected(Failure{std::move(encoded.error())});
  return withoutFreeBox(*encoded);
}

std::vector<uint8_t> DictationCorpus::withoutFreeBox(std::span<const uint8_t> mp4) {
  const std::vector<uint8_t> unchanged(mp4.begin(), mp4.end());
  std::vector<Box> boxes;
  for (size_t at = 0; mp4.size() - at >= 8;) {
    uint64_t size = big(mp4, at, 4);
    if (size == 0) size = mp4.size() - at;
    if (size < 8 || size > mp4.size() - at) return unchanged;
    boxes.push_back({std::string(reinterpret_cast<const char*>(mp4.data() + at + 4), 4), at, size});
    at += size;
  }
  auto first = [&](std::string_view type) {
    return std::find_if(boxes.begin(), boxes.end(), [&](const Box& box) { return box.type == type; });
  };
  const auto mdat = first("mdat");
  const auto moov = first("moov");
  if (mdat == boxes.end() || moov == boxes.end() || moov->offset >= mdat->offset) return unchanged;
  uint64_t removed = 0;
  for (auto it = moov + 1; it != mdat; ++it) {
    if (it->type == "free") removed += it->size;
  }
  if (removed == 0) return unchanged;
  std::vector<uint8_t> patched = unchanged;
  if (!lowerChunkOffsets(patched, moov->offset + 8, moov->offset + moov->size, removed)) return unchanged;
  std::vector<uint8_t> result;
  result.reserve(patched.size() - removed);
  for (auto it = boxes.begin(); it != boxes.end(); ++it) {
    if (it > moov && it < mdat && it->type == "free") continue;
    result.insert(result.end(), patched.begin() + it->offset, patched.begin() + it->offset + it->size);
  }
  return result;
}

std::string DictationCorpus::sha256(std::span<const uint8_t> bytes) { return platform::hexText(platform::sha256(bytes)); }

std::optional<Date> DictationCorpus::recordedAt(std::string_view session) {
  if (session.size() < 20) return std::nullopt;
  const std::string_view rest = session.substr(11);
  const size_t z = rest.find('Z');
  if (z == std::string_view::npos) return std::nullopt;
  std::string time(rest.substr(0, z));
  std::replace(time.begin(), time.end(), '-', ':');
  return parseInternetDateTime(std::string(session.substr(0, 10)) + "T" + time + "Z");
}

}  // namespace tamsel::engine
