#include "player/captions/caption_window_ledger.h"

#include <algorithm>

namespace tamsel::player {
namespace {

double secondsBetween(WallTime from, WallTime to) { return std::chrono::duration<double>(to - from).count(); }

}  // namespace

CaptionWindowLedger& CaptionWindowLedger::shared() {
  static CaptionWindowLedger* ledger = new CaptionWindowLedger([] { return std::chrono::system_clock::now(); });
  return *ledger;
}

CaptionWindowLedger::CaptionWindowLedger(std::function<WallTime()> now) : now_(std::move(now)) {}

std::vector<CaptionWindowRecord> CaptionWindowLedger::windows() const {
  const std::scoped_lock hold(lock_);
  return records_;
}

void CaptionWindowLedger::clear() {
  const std::scoped_lock hold(lock_);
  records_.clear();
}

void CaptionWindowLedger::begin(std::int64_t fromSample, std::int64_t toSample) {
  update(fromSample, [&](CaptionWindowRecord& record, WallTime now) {
    record.toSample = toSample;
    record.started = now;
    record.totalSeconds.reset();
    record.outcome.reset();
    record.languages.clear();
    record.firstSegmentSeconds.reset();
  });
}

void CaptionWindowLedger::segment(std::int64_t fromSample, std::optional<std::string> language, double end) {
  update(fromSample, [&](CaptionWindowRecord& record, WallTime now) {
    if (!record.firstSegmentSeconds) record.firstSegmentSeconds = secondsBetween(record.started, now);
    record.languages.push_back(std::move(language));
    record.reached = std::max(record.reached, end);
  });
}

void CaptionWindowLedger::end(std::int64_t fromSample, std::string outcome) {
  update(fromSample, [&](CaptionWindowRecord& record, WallTime now) {
    record.totalSeconds = secondsBetween(record.started, now);
    record.outcome = std::move(outcome);
  });
}

void CaptionWindowLedger::attach(std::int64_t fromSample, std::optional<double> readySeconds, double audioSecondsSent,
                                 std::optional<engine::CaptionWindowReport> report) {
  update(fromSample, [&](CaptionWindowRecord& record, WallTime) {
    record.readySeconds = readySeconds;
    record.audioSecondsSent = audioSecondsSent;
    record.report = std::move(report);
  });
}

void CaptionWindowLedger::update(std::int64_t fromSample,
                                 const std::function<void(CaptionWindowRecord&, WallTime now)>& change) {
  const WallTime now = now_();
  const std::scoped_lock hold(lock_);
  const auto found = std::find_if(records_.rbegin(), records_.rend(),
                                  [&](const CaptionWindowRecord& record) { return record.fromSample == fromSample; });
  if (found != records_.rend()) {
    change(*found, now);
    return;
  }
  CaptionWindowRecord record;
  record.fromSample = fromSample;
  record.toSample = fromSample;
  record.started = now;
  record.reached = static_cast<double>(fromSample) / 16000;
  change(record, now);
  records_.push_back(std::move(record));
  if (records_.size() > kept) records_.erase(records_.begin(), records_.end() - kept);
}

}  // namespace tamsel::player
