#pragma once
// CaptionWindowLedger: the most recent caption windows, for the statistics overlay: when each
// began, when its first segment came, how long it took, its segments' languages, how far it
// reached and how it ended. Caption sessions write it as they caption; the overlay copies it on
// every tick. Records are keyed by their first sample, so two windows that begin at the same
// sample (two sessions, or a retry at the same frontier) share one record.
//
// Every operation holds the ledger's lock for its whole run and calls nothing out under it, so it
// is always the innermost lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/captions/caption_records.h"

namespace tamsel::player {

using WallTime = std::chrono::system_clock::time_point;

struct CaptionWindowRecord {
  std::int64_t fromSample = 0;  // 16 kHz; the record's key
  std::int64_t toSample = 0;
  WallTime started{};  // when the window (last) began
  std::optional<double> firstSegmentSeconds{};
  std::optional<double> totalSeconds{};  // none while the window runs
  std::vector<std::optional<std::string>> languages{};  // one per segment, in arrival order
  double reached = 0;  // seconds: the furthest segment end so far
  std::optional<std::string> outcome{};  // "done", "interrupted" or "failed"; none while running
  std::optional<double> readySeconds{};  // a window captioned elsewhere: until it was ready
  std::optional<double> audioSecondsSent{};
  std::optional<engine::CaptionWindowReport> report{};

  std::int64_t id() const { return fromSample; }
  double from() const { return static_cast<double>(fromSample) / 16000; }
  double to() const { return static_cast<double>(toSample) / 16000; }
  std::int64_t segments() const { return static_cast<std::int64_t>(languages.size()); }
  bool running() const { return !totalSeconds.has_value(); }
  bool operator==(const CaptionWindowRecord&) const = default;
};

class CaptionWindowLedger {
 public:
  static constexpr std::size_t kept = 24;

  // The process's ledger, on the system's wall clock.
  static CaptionWindowLedger& shared();
  explicit CaptionWindowLedger(std::function<WallTime()> now);

  std::vector<CaptionWindowRecord> windows() const;
  void clear();
  // A window begins (again): its end, start time, languages, first segment, total and outcome are
  // renewed; what it reached and an attached report stay.
  void begin(std::int64_t fromSample, std::int64_t toSample);
  void segment(std::int64_t fromSample, std::optional<std::string> language, double end);
  void end(std::int64_t fromSample, std::string outcome);
  // The figures of a window captioned elsewhere.
  void attach(std::int64_t fromSample, std::optional<double> readySeconds, double audioSecondsSent,
              std::optional<engine::CaptionWindowReport> report);

 private:
  // Applies the change to the record of `fromSample`, made first when there is none; keeps the
  // newest 24.
  void update(std::int64_t fromSample, const std::function<void(CaptionWindowRecord&, WallTime now)>& change);

  std::function<WallTime()> now_;
  mutable std::mutex lock_;
  std::vector<CaptionWindowRecord> records_;  // in creation order
};

}  // namespace tamsel::player
