#pragma once
// What a keyboard companion is shown of a dictation: its state, level meter, engine and flags.
// The keyboard link stamps sentUptimeNs when it publishes a status.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"

namespace tamsel::protocol {

enum class KeyboardDictationState { idle, loading, ready, listening, processing, failed };
template <>
struct EnumText<KeyboardDictationState> {
  static constexpr std::string_view typeName = "KeyboardDictationState";
  static constexpr std::array<std::string_view, 6> names{"idle", "loading", "ready", "listening", "processing",
                                                         "failed"};
};

// Which engine recognises the keyboard's speech.
enum class KeyboardEngine { mac, iphone, dev, none };
template <>
struct EnumText<KeyboardEngine> {
  static constexpr std::string_view typeName = "KeyboardEngine";
  static constexpr std::array<std::string_view, 4> names{"mac", "iphone", "dev", "none"};
};

struct KeyboardStatus {
  KeyboardDictationState state = KeyboardDictationState::idle;
  float level = 0;
  std::vector<float> bands;
  std::uint64_t finalRoute = 0;
  KeyboardEngine engine = KeyboardEngine::none;
  bool localReady = false;
  bool fellBack = false;
  std::optional<std::string> macName;
  std::optional<double> pulseSeconds;
  bool live = false;
  bool armed = false;
  bool session = false;
  std::optional<std::string> loadedModel;
  std::optional<std::uint64_t> sentUptimeNs;  // raw monotonic uptime when the server published it
  std::optional<float> centroid;

  bool operator==(const KeyboardStatus&) const = default;
  static constexpr auto fields() {
    using S = KeyboardStatus;
    return std::tuple{field("state", &S::state),
                      field("level", &S::level),
                      field("bands", &S::bands),
                      field("finalRoute", &S::finalRoute),
                      field("engine", &S::engine),
                      field("localReady", &S::localReady),
                      field("fellBack", &S::fellBack),
                      field("macName", &S::macName),
                      field("pulseSeconds", &S::pulseSeconds),
                      field("live", &S::live),
                      field("armed", &S::armed),
                      field("session", &S::session),
                      field("loadedModel", &S::loadedModel),
                      field("sentUptimeNs", &S::sentUptimeNs),
                      field("centroid", &S::centroid)};
  }
};

}  // namespace tamsel::protocol
