#pragma once
// HeadWordTimer: live word times for one decoder lane of a streaming session. After each pulse the session
// hands it the lane's tokens and its window of audio rows; it cuts the transcript into words (WordUnits),
// builds each word's query from the hidden states the pulse loop recorded into `capture`, lets the timing
// head score where every open word starts and ends among the window's rows, decodes monotone spans, and
// keeps a list of live words with stable ids that freeze once their text is final.
//
// Times are seconds of source audio; rows are encoder row indices from the start of the session (13 rows
// per chunk of 100 mel frames, the 13th covering the chunk's last 4 frames; 160 samples per frame); token
// indices count positions in the lane's whole token list. Not safe for concurrent use; logs to
// "org.tamsel.mlx" / "head-word-timer".
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/offline/live_word.h"
#include "engine/offline/source_map.h"
#include "engine/offline/timing_capture.h"
#include "engine/offline/word_units.h"
#include "engine/timing/timing_head.h"
#include "mx/mx.h"

namespace tamsel::engine {

class HeadWordTimer {
 public:
  using Times = std::pair<double, double>;  // (start, end) seconds

  struct Item {
    int64_t id = 0;
    std::string word;                    // normal form
    std::optional<Times> estimate;       // current estimate
    std::optional<Times> firstEstimate;  // the first one it ever received
    bool frozen = false;
    std::optional<Times> delivered;      // estimate when it froze; never changes afterwards
    std::optional<int64_t> tokenEnd;     // just past its last token
  };

  // The times of one audio row: the piece-weighted midpoint and the first sample of its source audio, and
  // whether that audio is one unbroken stretch of the source.
  struct RowClock {
    double center = 0;
    double start = 0;
    bool continuous = true;
  };

  static constexpr std::int32_t transcriptStart = 151704;  // "<asr_text>"
  static constexpr double timeTolerance = 1e-6;
  static constexpr double runGap = 0.25;

  HeadWordTimer(std::shared_ptr<const TimingHead> head, std::shared_ptr<const TokenByteTable> tokenBytes);

  // Set by subsystem 5 directly.
  SourceMap sourceMap;           // appended as audio is scheduled
  int64_t textStart = 0;         // leading primer tokens, never timed
  bool holdFirstEstimate = false;
  int64_t lastTimedWordEnd = -1;  // last token of the newest word newestWordSpan timed; the stop line resets it
  std::optional<double> lastBelievableEnd;
  struct RejectedSpan {
    double start;
    double end;
    std::optional<double> after;
  };
  std::vector<RejectedSpan> rejectedSpans;

  // The states the lane's pulse loop records (its timing capture).
  const std::shared_ptr<TimingCapture>& capture() const { return capture_; }
  const std::vector<Item>& live() const { return live_; }
  int64_t frozenCount() const { return frozenCount_; }
  int64_t nextID() const { return nextID_; }
  const std::set<int64_t>& retired() const { return retired_; }

  RowClock clock(int64_t row, int64_t melFrames, int64_t scheduledEnd) const;
  // Run labels of row clocks: a new run at every row that is not continuous with the one before or
  // starts more than runGap after it. None while TimingDecode::spansWithinSpeech is off.
  static std::optional<std::vector<int>> runs(std::span<const RowClock> clocks);

  // After a pulse: tokens the lane's whole token list, the first `finalized` of them final; audioRows the
  // window's encoder rows [first, end) and encoderRows their encoder output [1, rows, E]; melFrames the
  // frames computed so far; scheduledEnd the session position scheduled so far; finish the session's end.
  void observe(std::span<const std::int32_t> tokens, int64_t finalized, std::pair<int64_t, int64_t> audioRows,
               const mx::array& encoderRows, int64_t melFrames, int64_t scheduledEnd, bool finish);

  // Folds predictions (one optional time pair per unit) into the live words; the last step of observe.
  void update(const std::vector<std::string>& words, const std::vector<std::optional<Times>>& predictions,
              int64_t finalizedTokens, const std::vector<WordUnit>& units, bool finish);

  // The span of the newest complete word from token `from` on (the last of `jointWords` words timed
  // together), or none; each new complete word is timed at most once.
  std::optional<Times> newestWordSpan(std::span<const std::int32_t> tokens, int64_t from,
                                      std::pair<int64_t, int64_t> audioRows, const mx::array& encoderRows,
                                      int64_t melFrames, int64_t scheduledEnd, int64_t jointWords);

  std::vector<LiveWord> words() const;

 private:
  // The index just past the first transcript-start marker at or after min(s, count), or that position.
  static int64_t transcriptBegin(std::span<const std::int32_t> tokens, int64_t s);
  // The units of tokens[t0…] with absolute token indices.
  std::vector<WordUnit> unitsFrom(std::span<const std::int32_t> tokens, int64_t t0, bool finished) const;
  // The word query [2H] (state before the first token, state at the last), or none when a state is
  // missing or was recorded for another token.
  std::optional<std::vector<float>> query(std::span<const std::int32_t> tokens, const WordUnit& unit) const;

  // What one window gives the head: clocks, their centers and the scores [W][2][T] of the queries.
  struct Scored {
    std::vector<RowClock> clocks;
    std::vector<double> centers;
    std::vector<std::vector<std::vector<float>>> scores;
  };
  // None unless every row has an audio state and at least one row is continuous.
  std::optional<Scored> score(const std::vector<std::vector<float>>& queries, std::pair<int64_t, int64_t> audioRows,
                              const mx::array& encoderRows, int64_t melFrames, int64_t scheduledEnd) const;
  static void maskStartBefore(std::vector<float>& start, const std::vector<double>& centers, double limit);
  static void maskEndAfter(std::vector<float>& end, const std::vector<double>& centers, double limit);
  // A live word's times: delivered when frozen, else its estimate.
  static std::optional<Times> timesOf(const Item& item);

  std::shared_ptr<const TimingHead> head_;
  std::shared_ptr<const TokenByteTable> bytes_;
  std::shared_ptr<TimingCapture> capture_;
  std::vector<Item> live_;
  int64_t nextID_ = 0;
  int64_t frozenCount_ = 0;
  std::set<int64_t> retired_;
};

}  // namespace tamsel::engine
