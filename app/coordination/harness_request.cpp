#include "app/coordination/harness_request.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/audio_file/audio_file.h"

namespace tamsel::app::coordination {

namespace {

// A decimal number written whole (as the user wrote it, no surrounding space); "inf" and "nan" count.
std::optional<double> decimal(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

HarnessRequest harnessRequestOf(const platform::session::UserInfo& info) {
  HarnessRequest request;
  if (auto mode = info.find("mode"); mode != info.end()) {
    if (mode->second == "submit") request.endMode = capture::EndMode::commit(true);
    if (mode->second == "cancel") request.endMode = capture::EndMode::cancel();
  }
  if (auto rate = info.find("rate"); rate != info.end() && rate->second != "realtime" && !rate->second.empty()) {
    if (rate->second == "fast") {
      request.rateMultiple = 0;
    } else if (auto value = decimal(rate->second)) {
      request.rateMultiple = std::isnan(*value) || *value < 0 ? 0 : *value;
    }
  }
  return request;
}

bool harnessMarkerAccepted(const std::filesystem::path& marker) {
  struct stat status {};
  if (::lstat(marker.c_str(), &status) != 0) return false;
  return S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

std::vector<float> loadHarnessAudio(const std::filesystem::path& path, const std::optional<std::string>& maxSeconds) {
  std::optional<std::int64_t> cut;
  if (maxSeconds) {
    if (auto seconds = decimal(*maxSeconds); seconds && *seconds > 0) {
      const double count = std::floor(*seconds * 16000.0);
      // Never converted when it does not fit: infinity and huge values refuse the request.
      if (!(count < 9.2e18)) return {};
      cut = static_cast<std::int64_t>(count);
    }
  }
  auto file = platform::AudioFile::open(path);
  if (!file) return {};
  const std::int64_t frames = file->frames();
  const int channels = file->format().channels;
  const double rate = file->format().sampleRate;
  if (frames <= 0 || channels <= 0 || rate <= 0 || frames > std::numeric_limits<std::uint32_t>::max()) return {};
  std::vector<float> interleaved(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
  std::size_t read = 0;
  while (read < static_cast<std::size_t>(frames)) {
    auto got = file->read(std::span<float>(interleaved).subspan(read * static_cast<std::size_t>(channels)));
    if (!got) return {};
    if (*got == 0) break;
    read += *got;
  }
  if (read == 0) return {};
  std::vector<float> mono(read, 0.0f);
  for (std::size_t frame = 0; frame < read; ++frame) {
    for (int channel = 0; channel < channels; ++channel) mono[frame] += interleaved[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
  }
  if (channels > 1) {
    const float scale = 1.0f / static_cast<float>(channels);
    for (auto& sample : mono) sample *= scale;
  }
  const auto n = static_cast<std::int64_t>(static_cast<double>(read) * 16000.0 / rate);
  if (n < 1) return {};
  std::vector<float> out(static_cast<std::size_t>(n));
  const double step = rate / 16000.0;
  const std::size_t last = read - 1;
  for (std::int64_t k = 0; k < n; ++k) {
    const double p = step * static_cast<double>(k);
    const auto i = static_cast<std::size_t>(p);
    const float a = mono[std::min(i, last)];
    const float b = mono[std::min(i + 1, last)];
    out[static_cast<std::size_t>(k)] = a + (b - a) * static_cast<float>(p - static_cast<double>(i));
  }
  if (cut && *cut < n) out.resize(static_cast<std::size_t>(*cut));
  return out;
}

}  // namespace tamsel::app::coordination
