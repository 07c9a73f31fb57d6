// The dictation session's own cost at its end: from `end` to `onComplete`, over a scripted engine
// that answers at once and a presentation that acknowledges at once. What is measured is the
// machinery (the drain signal, the last batch through capture and recognition, the finish, the
// consumer's terminal operation, the task hand-overs), i.e. the session's share of release-to-commit
// beside the real drain's last batch and the real engine's finish. Median and p99 over many
// dictations; each dictation's start and live text lie outside the timing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/capture/audio_engine.h"
#include "app/capture/device_catalog.h"
#include "app/coordination/session.h"
#include "app/coordination/tests/session_test_support.h"
#include "platform/audio_device/audio_device_catalog.h"
#include "platform/audio_device/memory_audio_devices.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/session/notification_center.h"

namespace {

using namespace tamsel;
using app::coordination::Session;
using app::coordination::SessionResult;
namespace support = app::coordination::testing;

// A memory microphone at 16 kHz behind the capture engine: each push is one batch of a session.
struct Microphone {
  Microphone() {
    auto backend = std::make_unique<platform::MemoryAudioDevices>(clock);
    devices = backend.get();
    platform::AudioDeviceList listing;
    platform::AudioDevice mic;
    mic.uid = "mic";
    mic.name = "Memory microphone";
    mic.inputChannels = 1;
    mic.nominalSampleRate = 16000;
    mic.isDefault = true;
    listing.devices.push_back(mic);
    listing.defaultUID = "mic";
    devices->setDevices(listing);
    std::vector<std::unique_ptr<platform::AudioDeviceBackend>> backends;
    backends.push_back(std::move(backend));
    catalog = std::make_unique<platform::AudioDeviceCatalog>(std::move(backends));
    inputs = std::make_unique<app::capture::DeviceCatalog>(*catalog, notifications);
    support::eventually([&] { return !inputs->inputDevices().empty(); });
    engine = std::make_unique<app::capture::AudioEngine>(*inputs, output, [](std::string_view) {}, clock);
  }
  void push(const std::vector<float>& batch) { devices->push("mic", batch); }

  platform::ManualClock clock;
  platform::MemoryAudioDevices* devices = nullptr;
  std::unique_ptr<platform::AudioDeviceCatalog> catalog;
  platform::session::NotificationCenter notifications;
  std::unique_ptr<app::capture::DeviceCatalog> inputs;
  platform::NullAudioOutput output;
  std::unique_ptr<app::capture::AudioEngine> engine;
};

void BM_SessionEnding(benchmark::State& state) {
  Microphone microphone;
  support::LogSink sink;
  app::reports::DictationRecorder recorder(nullptr);
  std::vector<double> costs;
  const auto speech = support::speech(1600);
  const auto silence = support::silence(1024);
  for (auto _ : state) {
    auto engine = std::make_shared<support::ScriptedEngine>();
    auto presentation = std::make_shared<support::RecordingPresentation>();
    std::atomic<bool> completed = false;
    Session::Services services;
    services.audioEngine = microphone.engine.get();
    services.transcriptionService = engine;
    services.clock = &microphone.clock;
    services.logs = sink.logs();
    services.recorder = &recorder;
    services.makeTracker = support::loudTracker;
    Session::Parameters parameters;
    parameters.id = platform::Uuid::random();
    parameters.textPresentation = presentation;
    parameters.sealLateSubmitDecision = [](platform::Uuid, bool) -> platform::async::Async<std::optional<bool>> {
      co_return false;
    };
    parameters.onComplete = [&](const SessionResult&) { completed.store(true, std::memory_order_release); };
    auto session = Session::make(std::move(services), std::move(parameters));
    support::run(session->start("en", 200));
    support::run(session->routeDidBecomeActive(std::nullopt));
    microphone.push(speech);
    support::eventually([&] { return session->textSnapshot()->get().text == "hello"; });

    const auto begin = std::chrono::steady_clock::now();
    auto ending = platform::async::detached(session->end(app::capture::EndMode::commit(false), nullptr));
    while (!session->drainSignal()->get()) {
    }
    microphone.push(silence);  // the batch in which capture sees the end
    while (!completed.load(std::memory_order_acquire)) {
    }
    const auto cost = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ending.wait();
    state.SetIterationTime(cost);
    costs.push_back(cost * 1e6);
  }
  std::sort(costs.begin(), costs.end());
  if (!costs.empty()) {
    state.counters["median_us"] = costs[costs.size() / 2];
    state.counters["p99_us"] = costs[std::min(costs.size() - 1, costs.size() * 99 / 100)];
  }
}
BENCHMARK(BM_SessionEnding)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace
