#include "engine/streaming/session_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/base/private_files.h"

namespace tamsel::engine {
namespace {

// Every missing component of `dir` made 0700; the folder itself opened without following a link.
int openFolder(const std::filesystem::path& dir) {
  if (!platform::makePrivateFolder(dir, platform::ExistingFolder::keep)) return -1;
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int createFile(int folder, const std::string& name) {
  if (folder < 0) return -1;
  return ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool writeAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

void put32(std::array<uint8_t, 44>& h, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) h[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void put16(std::array<uint8_t, 44>& h, size_t at, uint16_t v) {
  h[at] = uint8_t(v);
  h[at + 1] = uint8_t(v >> 8);
}

}  // namespace

std::string SessionCapture::baseName(std::string_view sessionID, std::chrono::system_clock::time_point wallTime) {
  const std::time_t t = std::chrono::system_clock::to_time_t(wallTime);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%SZ", &utc);
  return std::string(stamp) + "-" + std::string(sessionID.substr(0, 8));
}

int16_t SessionCapture::sample16(float value) {
  if (!(value < 1.0f)) return 32767;
  return int16_t(std::trunc(std::max(value, -1.0f) * 32767.0f));
}

SessionCapture::SessionCapture(const std::filesystem::path& dir, std::string_view sessionID,
                               std::chrono::system_clock::time_point wallTime, double startSeconds)
    : start_(startSeconds) {
  const std::string base = baseName(sessionID, wallTime);
  wavPath_ = dir / (base + ".wav");
  logPath_ = dir / (base + ".log");
  const int folder = openFolder(dir);
  wav_ = createFile(folder, base + ".wav");
  log_ = createFile(folder, base + ".log");
  if (folder >= 0) ::close(folder);
  const std::array<uint8_t, 44> zeros{};
  if (wav_ >= 0 && !writeAll(wav_, zeros.data(), zeros.size())) {
    ::close(wav_);
    wav_ = -1;
  }
}

SessionCapture::~SessionCapture() {
  if (wav_ >= 0) ::close(wav_);
  if (log_ >= 0) ::close(log_);
}

void SessionCapture::writeHeader() {
  std::array<uint8_t, 44> h{};
  const auto tag = [&](size_t at, const char* text) {
    for (int i = 0; i < 4; ++i) h[at + size_t(i)] = uint8_t(text[i]);
  };
  const uint32_t data = uint32_t(2 * samples_);
  tag(0, "RIFF");
  put32(h, 4, 36 + data);
  tag(8, "WAVE");
  tag(12, "fmt ");
  put32(h, 16, 16);
  put16(h, 20, 1);
  put16(h, 22, 1);
  put32(h, 24, 16000);
  put32(h, 28, 32000);
  put16(h, 32, 2);
  put16(h, 34, 16);
  tag(36, "data");
  put32(h, 40, data);
  if (::pwrite(wav_, h.data(), h.size(), 0) != ssize_t(h.size())) return;
}

void SessionCapture::append(std::span<const float> samples, double nowSeconds, const Line& line) {
  if (wav_ >= 0) {
    std::vector<uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (const float v : samples) {
      const auto s = uint16_t(sample16(v));
      bytes.push_back(uint8_t(s));
      bytes.push_back(uint8_t(s >> 8));
    }
    if (writeAll(wav_, bytes.data(), bytes.size())) samples_ += int64_t(samples.size());
    writeHeader();
  }
  if (log_ >= 0) {
    char head[160];
    std::snprintf(head, sizeof head, "%.3f audio=%.2f feed=%.3f tokens=%lld holds=%lld forced=%lld |",
                  nowSeconds - start_, double(samples_) / 16000.0, line.feedSeconds, static_cast<long long>(line.tokens),
                  static_cast<long long>(line.holds), static_cast<long long>(line.forced));
    const std::string text = head + line.delta + "\n";
    writeAll(log_, text.data(), text.size());
  }
}

}  // namespace tamsel::engine
