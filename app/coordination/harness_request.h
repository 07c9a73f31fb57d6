#pragma once
// The automation hook's pure parts: the values of a dictate request, the switch-on marker's check
// and the loader that turns an audio file into 16 kHz mono samples.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/capture/capture_records.h"
#include "platform/session/notification.h"

namespace tamsel::app::coordination {

struct HarnessRequest {
  capture::EndMode endMode = capture::EndMode::commit(false);
  double rateMultiple = 1;  // 0: unpaced
  bool operator==(const HarnessRequest&) const = default;
};

// "mode" and "rate" of a dictate request; exact, case-sensitive texts.
HarnessRequest harnessRequestOf(const platform::session::UserInfo& info);

// The marker switches the hook on only as a regular file owned by this user, not through a link.
bool harnessMarkerAccepted(const std::filesystem::path& marker);

// The file mixed to mono and linearly resampled to 16 kHz, cut to "maxSeconds" when that is a
// number above 0. Empty for an unreadable or too short file, a length beyond a 32-bit frame count,
// or a "maxSeconds" whose sample count does not fit a signed 64-bit integer.
std::vector<float> loadHarnessAudio(const std::filesystem::path& path, const std::optional<std::string>& maxSeconds);

}  // namespace tamsel::app::coordination
