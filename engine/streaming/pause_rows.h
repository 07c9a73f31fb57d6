#pragma once
// Pause rows: with them on, a session replaces every run of encoder rows inside a detected pause by one
// learned row that says only how long the pause lasted (vector + ln(seconds) · duration), or drops the
// run (drop-only). PauseRowWeights are loaded from a pack's "pause-rows.safetensors"; PauseRowFilter
// sits between the rewind pulse and the lanes, translating encoder rows (absolute, as the pulse hands
// them) into decoder rows (indices into its unit list).
//
// A pause is a run of tracker frames scoring below 0.5 that lasts longer than floorMs; its span begins
// floorMs − 40 ms into the silence and ends 40 ms before speech resumes. Rows inside an open trailing
// silence stay undecided until audio scored past them settles it, or the final pass decides them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/vad/voice_activity_tracker.h"
#include "mx/mx.h"

namespace tamsel::engine {

// A pause-row file that cannot be used: code 1 without "pause.vector" / "pause.duration", 2 without a
// usable "floor_ms", 3 when the two are not one-dimensional vectors of one shape, 0 when the file cannot
// be read as safetensors. The description names the file.
struct PauseRowsError {
  static constexpr const char* domain = "PauseRows";
  int code = 0;
  std::string message;
  const std::string& description() const { return message; }
  bool operator==(const PauseRowsError&) const = default;
};

struct PauseRowWeights {
  static constexpr const char* packFile = "pause-rows.safetensors";

  mx::array vector;    // [D] float32: the pause row's base embedding
  mx::array duration;  // [D] float32: added once per unit of ln(seconds)
  int64_t floorMs = 0;
  std::string source;  // the file name, or "drop"
  std::optional<std::string> sha256;  // of the file's bytes, lower-case hexadecimal
  bool dropOnly = false;

  // The weights of a file; floorMs absent: the metadata's "floor_ms". Any numeric element type becomes float32.
  static std::expected<PauseRowWeights, PauseRowsError> load(const std::filesystem::path& file,
                                                             std::optional<int64_t> floorMs = std::nullopt);
  // The pack's packFile when it has one (floor from its metadata); nothing when it has none.
  static std::expected<std::optional<PauseRowWeights>, PauseRowsError> inPack(const std::filesystem::path& pack);
  // The pack's weights for the engine: a file that cannot be used is reported on standard error and
  // the engine runs without pause rows.
  static std::optional<PauseRowWeights> inPackOrNone(const std::filesystem::path& pack);
  // From arrays: one-dimensional, of one shape (a programming error otherwise).
  static PauseRowWeights fromArrays(mx::array vector, mx::array duration, int64_t floorMs, std::string source,
                                    bool dropOnly = false);
  // Pauses vanish: zero arrays of shape [1], source "drop".
  static PauseRowWeights makeDropOnly(int64_t floorMs);

  int64_t width() const { return vector.shape(0); }
  // vector + ln(max(seconds, 0.001)) · duration, [D] float32.
  mx::array pauseRow(double seconds) const;
};

class PauseRowFilter {
 public:
  struct Row {
    int64_t row = 0;
    bool operator==(const Row&) const = default;
  };
  struct Pause {
    int64_t first = 0, end = 0;  // encoder rows first ..< end
    double seconds = 0;
    bool operator==(const Pause&) const = default;
  };
  using Unit = std::variant<Row, Pause>;
  struct Spans {
    std::vector<std::pair<double, double>> spans;
    std::optional<double> openStart;
    double scoredEnd = 0;
  };

  PauseRowFilter(PauseRowWeights weights, int64_t rowsPerChunk, VoiceActivityTracker vad);

  // Back to no audio; the weights, rowsPerChunk and scoresOverride stay.
  void reset();
  // Encoder rows start ..< start + n (rows [1, n, D]) in: the decoder rows that changed (the first
  // changed decoder row and the rows from there to the current end), or nothing.
  std::optional<std::pair<int64_t, mx::array>> hand(int64_t start, const mx::array& rows, bool final);
  // The first encoder row of a decoder row (`decided` past the units).
  int64_t encoderRow(int64_t decoderRow) const;
  // Seconds spanned by encoder row `row`.
  std::pair<double, double> rowTimes(int64_t row) const;
  Spans spans(bool final) const;
  // Forgets cached encoder rows below `row`.
  void trim(int64_t row);

  const PauseRowWeights weights;
  const int64_t rowsPerChunk;
  VoiceActivityTracker vad;  // fed every sample of the session
  std::optional<std::vector<float>> scoresOverride;

  const std::vector<Unit>& units() const { return units_; }
  int64_t decided() const { return decided_; }
  int64_t handed() const { return handed_; }
  int64_t droppedRows() const { return droppedRows_; }
  int64_t cacheBase() const { return cacheBase_; }
  int64_t cacheCount() const { return int64_t(cache_.size()); }

 private:
  std::vector<mx::array> cache_;  // one [1, 1, D] per handed encoder row from cacheBase_
  int64_t cacheBase_ = 0;
  std::vector<Unit> units_;
  int64_t decided_ = 0;
  int64_t handed_ = 0;
  int64_t droppedRows_ = 0;
};

}  // namespace tamsel::engine
