#pragma once
// The answer to a statistics request: a diagnostic snapshot of the serving process.
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/service/media_time.h"
#include "protocol/service/status.h"
#include "protocol/wire/fields.h"

namespace tamsel::protocol {

struct Stats {
  struct App {
    std::optional<std::string> bundleID;
    std::optional<std::string> version;  // the short version string
    std::optional<std::string> build;    // the build version
    std::string os;                      // the operating system's version text
    std::int32_t pid = 0;

    bool operator==(const App&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("bundleID", &App::bundleID), field("version", &App::version),
                        field("build", &App::build), field("os", &App::os), field("pid", &App::pid)};
    }
  };

  struct Model {
    std::optional<PackInfo> pack;  // an empty id stands for an unknown pack
    std::optional<std::string> base;
    std::optional<std::string> registryQuant;
    std::optional<std::string> status;
    std::optional<std::int64_t> sizeMB;
    std::optional<std::string> path;  // the loaded pack's folder
    std::string decoderQuant;
    std::optional<std::string> encoderQuant;  // absent when the encoder is not quantised
    bool draftHead = false;
    bool timingHead = false;

    bool operator==(const Model&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("pack", &Model::pack),
                        field("base", &Model::base),
                        field("registryQuant", &Model::registryQuant),
                        field("status", &Model::status),
                        field("sizeMB", &Model::sizeMB),
                        field("path", &Model::path),
                        field("decoderQuant", &Model::decoderQuant),
                        field("encoderQuant", &Model::encoderQuant),
                        field("draftHead", &Model::draftHead),
                        field("timingHead", &Model::timingHead)};
    }
  };

  struct Memory {
    std::uint64_t mlxActiveBytes = 0;
    std::uint64_t mlxCacheBytes = 0;
    std::uint64_t mlxPeakBytes = 0;
    std::uint64_t mlxCacheLimitBytes = 0;
    std::uint64_t footprintBytes = 0;  // 0 when the kernel does not answer

    bool operator==(const Memory&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("mlxActiveBytes", &Memory::mlxActiveBytes),
                        field("mlxCacheBytes", &Memory::mlxCacheBytes),
                        field("mlxPeakBytes", &Memory::mlxPeakBytes),
                        field("mlxCacheLimitBytes", &Memory::mlxCacheLimitBytes),
                        field("footprintBytes", &Memory::footprintBytes)};
    }
  };

  struct Gate {
    bool busy = false;  // the model is held by some work at this moment
    std::uint32_t interactiveSessions = 0;
    std::uint32_t interactiveWaiting = 0;
    MediaTime backgroundWaited;  // total wait of background work for interactive work

    bool operator==(const Gate&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("busy", &Gate::busy), field("interactiveSessions", &Gate::interactiveSessions),
                        field("interactiveWaiting", &Gate::interactiveWaiting),
                        field("backgroundWaited", &Gate::backgroundWaited)};
    }
  };

  App app;
  std::optional<Model> model;  // absent when no model is loaded
  std::optional<std::string> mlxVersion;
  std::optional<std::string> registryURL;
  Memory memory;
  std::string thermalState;  // "nominal", "fair", "serious", "critical" or "unknown"
  Gate gate;

  bool operator==(const Stats&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("app", &Stats::app),
                      field("model", &Stats::model),
                      field("mlxVersion", &Stats::mlxVersion),
                      field("registryURL", &Stats::registryURL),
                      field("memory", &Stats::memory),
                      field("thermalState", &Stats::thermalState),
                      field("gate", &Stats::gate)};
  }
};

}  // namespace tamsel::protocol
