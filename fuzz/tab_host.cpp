// A tab's caption host fed whatever the extension may send once its connection is open, in any order:
// records of [kind byte][length byte][body], the body a JSON client message, a binary audio frame
// (any wall time, NaN and infinities included) or new settings, read by the same decoders the socket
// server uses. The lanes are scripted: a live session whose text grows with its audio, a translation
// lane, and a captioner that captions every 0.1 s of a run's audio as one segment with two cues.
// Contract: no crash; live and translation revisions, cue-batch revisions and announced run numbers
// each only ever increase; every sent cue ends at least 0.5 s after it starts (when both are finite).
#include <cmath>
#include <mutex>
#include <thread>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "tab-captions/tab_caption_host.h"

namespace {

using namespace tamsel;
using namespace tamsel::tab_captions;

struct Session final : TabLiveSession {
  std::int64_t samples = 0;
  std::expected<engine::TranscriptSnapshot, std::string> append(std::span<const float> block) override {
    samples += static_cast<std::int64_t>(block.size());
    engine::TranscriptSnapshot snapshot;
    snapshot.transcript = (samples % 3 == 0 ? "language None" : "language English ") + std::to_string(samples / 1600);
    snapshot.finalizedTranscript = snapshot.transcript.substr(0, snapshot.transcript.size() / 2);
    snapshot.vad.state = samples % 2 ? "parked" : "active";
    return snapshot;
  }
  std::expected<engine::TranscriptSnapshot, std::string> finish() override { return append({}); }
  void close() override {}
};

struct Lane final : TabTranslationLane {
  int appended = 0;
  std::expected<engine::LiveTranslation, std::string> append(std::span<const float>, const std::optional<std::string>&) override {
    engine::LiveTranslation result;
    result.text = "t" + std::to_string(++appended / 2);
    result.session = 1;
    return result;
  }
  std::expected<engine::LiveTranslation, std::string> cycle() override { return engine::LiveTranslation{}; }
  void newRun() override {}
  void close() override {}
};

struct Captioner final : engine::CaptionEngine {
  std::mutex mutex;
  std::vector<std::thread> threads;
  platform::async::AsyncStream<engine::CaptionedSegment> captions(std::shared_ptr<const engine::PCMSource> source,
                                                                  int64_t, std::optional<int64_t>) override {
    auto [stream, writer] = platform::async::AsyncStream<engine::CaptionedSegment>::make();
    std::lock_guard lock(mutex);
    threads.emplace_back([source, writer = writer] {
      for (int64_t end = 1600; end <= 16000; end += 1600) {
        auto audio = source->samples(end - 1600, end);
        if (!audio || static_cast<int64_t>(audio->size()) < 1600) break;
        engine::CaptionedSegment segment;
        segment.source.range = {end - 1600, end};
        segment.source.language = engine::CaptionLanguage::english();
        const double start = static_cast<double>(end - 1600) / 16000;
        segment.sourceCues = {{start, start + 0.05, {"a"}, {}}, {start + 0.05, start + 0.1, {"b"}, {}}};
        segment.translations.push_back({engine::CaptionLanguage{"French"}, {{start + 0.01, start + 0.02, {"c"}, {}}}, {}, {}});
        if (writer.yield(std::move(segment)) == platform::async::YieldResult::terminated) break;
      }
      writer.finish();
    });
    return std::move(stream);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::limitAllocations(fuzz::defaultAllocationLimit);
  auto captioner = std::make_shared<Captioner>();
  auto models = std::make_shared<TabModels>(
      [](auto, const auto&) -> std::expected<std::shared_ptr<TabLiveSession>, std::string> {
        return std::make_shared<Session>();
      },
      [](auto, auto, const auto&) -> std::expected<std::shared_ptr<TabTranslationLane>, std::string> {
        return std::make_shared<Lane>();
      },
      nullptr, nullptr, engine::MediaCaptionerConfig{}, nullptr, engine::EncoderStreamPolicy::rewindDefault(), "m",
      [captioner](auto, auto, auto, const auto&) { return std::static_pointer_cast<engine::CaptionEngine>(captioner); });
  TabCaptionHost::Options options;
  options.initial = TabConfig{std::nullopt, "French", {TabLane::live, TabLane::segments, TabLane::translation}};
  options.sessionCycleSeconds = 0.2;
  options.log = [](TabLog::Level, std::string_view) {};
  std::mutex mutex;
  std::vector<TabHostMessage> sent;
  auto host = TabCaptionHost::make(models, options, nullptr, [&](TabHostMessage message) {
    std::lock_guard lock(mutex);
    sent.push_back(std::move(message));
  });
  host->start();
  for (std::size_t at = 0; at + 2 <= size;) {
    const std::uint8_t kind = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::span<const std::uint8_t> body(data + at + 2, length);
    at += 2 + length;
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (kind % 3 == 0) {
      if (auto message = decodeClientMessage(text)) host->receive(std::move(*message));
    } else if (kind % 3 == 1) {
      // A byte count stretches the frame, so that short inputs still carry whole 0.1 s blocks.
      if (auto frame = PCMFrame::from(body)) {
        frame->samples.resize(std::min<std::size_t>(frame->samples.size() + 160u * (kind >> 2), 16000), 0.1f);
        host->receive(std::move(*frame));
      }
    } else if (auto config = decodeTabConfig(text)) {
      host->settings(std::move(*config));
    }
  }
  host->settle();
  host->stop();
  host->settle();
  host->joinSegments();
  {
    std::lock_guard lock(captioner->mutex);
    for (auto& thread : captioner->threads) thread.join();
  }

  std::lock_guard lock(mutex);
  std::int64_t liveRev = 0, translationRev = 0, cueRev = 0, run = 1;
  for (const TabHostMessage& message : sent) {
    if (const auto* live = std::get_if<LiveText>(&message)) {
      std::int64_t& last = live->target ? translationRev : liveRev;
      TAMSEL_CHECK(live->rev > last, "a live revision went back");
      last = live->rev;
    } else if (const auto* batch = std::get_if<CueBatch>(&message)) {
      TAMSEL_CHECK(batch->rev > cueRev, "a cue revision went back");
      cueRev = batch->rev;
      for (const WireCue& cue : batch->cues) {
        if (std::isfinite(cue.start) && std::isfinite(cue.end)) TAMSEL_CHECK(cue.end >= cue.start + 0.5 - 1e-9, "a cue under 0.5 s");
      }
    } else if (const auto* reset = std::get_if<RunReset>(&message)) {
      TAMSEL_CHECK(reset->run > run, "a run number went back");
      run = reset->run;
    }
  }
  return 0;
}
