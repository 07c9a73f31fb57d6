#pragma once
// TamselStats: a snapshot of the running engine (application, loaded pack, memory, model gate) in a
// plain record that travels as JSON (keys are the field names; absent optionals are left out). The
// link service assembles it on request and converts it to the protocol's Stats for its peers.
#include <cstdint>
#include <optional>
#include <string>
#include "protocol/service/stats.h"
#include "protocol/wire/fields.h"

namespace tamsel::engine {

struct TamselStats {
  // The same record as the protocol's: the link service hands it on as it is.
  using App = protocol::Stats::App;
  // The six registry fields are all absent when the registry has no entry for the loaded pack.
  struct Pack {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> base;
    std::optional<std::string> registryQuant;
    std::optional<std::string> status;
    std::optional<std::int64_t> sizeMB;
    std::optional<std::string> path;  // the folder the pack was loaded from
    std::string decoderQuant;
    std::optional<std::string> encoderQuant;  // absent when the encoder is not quantised
    bool operator==(const Pack&) const = default;
    static constexpr auto fields() {
      using protocol::field;
      return std::tuple{field("id", &Pack::id),         field("name", &Pack::name),
                        field("base", &Pack::base),     field("registryQuant", &Pack::registryQuant),
                        field("status", &Pack::status), field("sizeMB", &Pack::sizeMB),
                        field("path", &Pack::path),     field("decoderQuant", &Pack::decoderQuant),
                        field("encoderQuant", &Pack::encoderQuant)};
    }
  };
  struct Memory {
    std::int64_t mlxActiveBytes = 0;
    std::int64_t mlxCacheBytes = 0;
    std::int64_t mlxPeakBytes = 0;
    std::int64_t mlxCacheLimitBytes = 0;
    std::uint64_t footprintBytes = 0;
    bool operator==(const Memory&) const = default;
    static constexpr auto fields() {
      using protocol::field;
      return std::tuple{field("mlxActiveBytes", &Memory::mlxActiveBytes),
                        field("mlxCacheBytes", &Memory::mlxCacheBytes),
                        field("mlxPeakBytes", &Memory::mlxPeakBytes),
                        field("mlxCacheLimitBytes", &Memory::mlxCacheLimitBytes),
                        field("footprintBytes", &Memory::footprintBytes)};
    }
  };
  struct Gate {
    bool busy = false;
    std::int64_t interactiveSessions = 0;
    std::int64_t interactiveWaiting = 0;
    double backgroundWaitedSeconds = 0;
    bool operator==(const Gate&) const = default;
    static constexpr auto fields() {
      using protocol::field;
      return std::tuple{field("busy", &Gate::busy), field("interactiveSessions", &Gate::interactiveSessions),
                        field("interactiveWaiting", &Gate::interactiveWaiting),
                        field("backgroundWaitedSeconds", &Gate::backgroundWaitedSeconds)};
    }
  };

  App app;
  std::optional<Pack> pack;  // absent when no pack is loaded
  bool draftHead = false;
  bool timingHead = false;
  std::optional<std::string> mlxVersion;  // "core " + the mlx core version
  std::optional<std::string> registryURL;
  Memory memory;
  std::string thermalState;  // "nominal", "fair", "serious", "critical" or "unknown"
  Gate gate;
  bool operator==(const TamselStats&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    return std::tuple{field("app", &TamselStats::app),
                      field("pack", &TamselStats::pack),
                      field("draftHead", &TamselStats::draftHead),
                      field("timingHead", &TamselStats::timingHead),
                      field("mlxVersion", &TamselStats::mlxVersion),
                      field("registryURL", &TamselStats::registryURL),
                      field("memory", &TamselStats::memory),
                      field("thermalState", &TamselStats::thermalState),
                      field("gate", &TamselStats::gate)};
  }
};

}  // namespace tamsel::engine
