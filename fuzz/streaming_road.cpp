// The whole streaming road of one session on tiny random towers: appends of any size at the session's
// rate, finishes, resets, explicit lane pulses and commits, lanes added and removed, in any order. The
// scorer takes each frame's first sample as its voice score, so the input also decides when speech is
// confirmed, parks and wakes. Contract: no check fails; between resets no lane's finalised text ever
// loses what it held; finish called twice returns one snapshot; an append after finish is refused as
// finished.
//
// The input: one setting byte (bits 0–1 the sample rate, 2 fused prefill, 3 decoding waiting audio at
// finish, 4 a 6 s history window), then one byte per operation with its argument bytes.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/streaming/inference_service.h"
#include "engine/streaming/streaming_session.h"
#include "engine/streaming/tests/tiny_towers.h"
#include "engine/vad/tests/scripted_scorer.h"
#include "fuzz/support/fuzz_target.h"

namespace {

using tamsel::engine::InferenceService;
using tamsel::engine::TranscriptSnapshot;

constexpr int64_t kMaxSamples16k = 8 * 16000;  // audio per input, so one input stays well under a second

InferenceService& service() {
  static InferenceService* instance = [] {
    const auto folder = std::filesystem::temp_directory_path() / ("tamsel-streaming-road-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "vocab.json") << R"({"a":0,"b":1,"ab":2})";
    auto made = InferenceService::make(tamsel::engine::testing::tinyTowers(), {.vocab = folder / "vocab.json"},
                                       tamsel::platform::Clock::monotonic());
    // The vocabulary is read while the service is made, and the instance is never destroyed: the
    // folder goes now, so that no run leaves it behind.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    TAMSEL_CHECK(made.has_value(), "the tiny service does not build");
    (*made)->makeTracker = [] {
      return tamsel::engine::VoiceActivityTracker(std::make_unique<tamsel::engine::testing::ScriptedScorer>());
    };
    return made->release();
  }();
  return *instance;
}

class Input {
 public:
  explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool empty() const { return at_ >= bytes_.size(); }
  std::uint8_t next() { return empty() ? 0 : bytes_[at_++]; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// `count` samples: a quiet tone whose frames start with 0.9 (voiced) where `voicing` has a bit set.
std::vector<float> audio(std::size_t count, std::uint8_t voicing, std::uint8_t tone, int64_t rate) {
  std::vector<float> out(count);
  const double step = 2 * M_PI * (100.0 + 20.0 * tone) / double(rate);
  const std::size_t frame = std::size_t(256 * rate / 16000);
  for (std::size_t i = 0; i < count; ++i) out[i] = float(0.2 * std::sin(step * double(i)));
  for (std::size_t f = 0; f * frame < count; ++f) out[f * frame] = (voicing >> (f % 8)) & 1 ? 0.9f : 0.0f;
  return out;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  InferenceService& s = service();
  Input in({data, size});
  const std::uint8_t settings = in.next();
  const int64_t rate = std::array<int64_t, 4>{16000, 24000, 48000, 16000}[settings & 3];
  s.rewindFusePrefill = settings & 4;
  s.finishDecodesWaiting = settings & 8;
  InferenceService::PrimedSessionOptions options;
  if (settings & 16) options.historySeconds = 6.0;
  const auto created = s.createPrimedSession(options);
  TAMSEL_CHECK(created.has_value(), "the default session is refused: " + description(created.error()));
  const auto id = *created;

  std::vector<int64_t> lanes{0};
  std::map<int64_t, std::string> finalized;  // per lane, since the last reset
  std::optional<TranscriptSnapshot> finished;
  int64_t fed = 0;
  const auto check = [&] {
    for (const int64_t lane : lanes) {
      const auto snapshot = s.snapshot(id, lane);
      TAMSEL_CHECK(snapshot.has_value(), "a lane of the session has no snapshot");
      TAMSEL_CHECK(startsWith(snapshot->finalizedTranscript, finalized[lane]),
                   "lane " + std::to_string(lane) + "'s finalised text shrank from \"" + finalized[lane] + "\" to \"" +
                       snapshot->finalizedTranscript + "\"");
      finalized[lane] = snapshot->finalizedTranscript;
    }
  };
  while (!in.empty()) {
    const std::uint8_t op = in.next();
    switch (op >> 5) {
      case 0: case 1: case 2: {
        const std::size_t count = std::size_t(op & 31) * 256 * std::size_t(rate / 16000) * 2 + in.next();
        const auto samples = audio(count, in.next(), op, rate);
        if (fed + int64_t(count) * 16000 / rate > kMaxSamples16k) break;
        const auto result = s.append(id, samples, rate);
        if (finished) {
          TAMSEL_CHECK(!result && result.error() == tamsel::engine::InferenceError::sessionFinished(),
                       "an append after finish is not refused as finished");
          break;
        }
        TAMSEL_CHECK(result.has_value(), "an append is refused: " + result.error().description());
        fed += int64_t(count) * 16000 / rate;
        break;
      }
      case 3: {
        const auto first = s.finish(id);
        TAMSEL_CHECK(first.has_value(), "finish is refused");
        finished = *first;
        const auto again = s.finish(id);
        TAMSEL_CHECK(again.has_value() && *again == *first, "a second finish returns another snapshot");
        break;
      }
      case 4:
        s.reset(id);
        finalized.clear();
        finished.reset();
        fed = 0;
        break;
      case 5: {
        if (lanes.size() >= 3) break;
        const auto lane = s.addLane(id, std::nullopt, std::nullopt, nullptr, std::nullopt);
        TAMSEL_CHECK(lane.has_value(), "a plain lane is refused: " + description(lane.error()));
        lanes.push_back(*lane);
        break;
      }
      case 6: {
        // An unknown lane or lane 0 changes nothing; otherwise the newest added lane goes.
        const int64_t lane = op & 1 || lanes.size() == 1 ? int64_t(op & 16 ? 0 : 99) : lanes.back();
        s.removeLane(id, lane);
        if (lane != 0 && lane != 99) {
          lanes.pop_back();
          finalized.erase(lane);
        }
        break;
      }
      case 7:
        if (op & 1) {
          TAMSEL_CHECK(s.pulse(id).has_value(), "a pulse of a live session is refused");
        } else {
          s.commit(id, lanes[std::size_t(op >> 1) % lanes.size()], in.next());
        }
        break;
    }
    check();
  }
  s.remove(id);
  return 0;
}
