// Clone synthesis and the model download.
#include "app/vocabulary/voice/voice_clones.h"

// g++ 12 takes the heap objects that synthesize's coroutine frame owns (the loaded model, the spoken
// audio) for pointers into the frame itself when their destructors are inlined there, and warns.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif

#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>  // the parsed record

#include "engine/vad/clip_speech.h"
#include "engine/vad/word_match.h"
#include "platform/base/private_files.h"
#include "platform/async/continuation.h"
#include "platform/base/file.h"
#include "platform/os/json.h"

namespace tamsel::app::vocabulary {
namespace {

namespace fs = std::filesystem;
using platform::async::Async;
using platform::async::CheckedContinuation;

// Runs blocking `work` on a thread of its own and resumes the awaiting task with its result, so the
// main actor goes on meanwhile. The awaiting frame (and `work`) outlive the thread's use of them.
template <class F>
Async<std::invoke_result_t<F&>> onWorker(F work) {
  using Result = std::invoke_result_t<F&>;
  co_return co_await platform::async::withCheckedContinuation<Result>([&work](CheckedContinuation<Result> done) {
    std::thread([&work, done]() mutable { done.resume(work()); }).detach();
  });
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", value);
  return text;
}

VoiceStoreError failure(const SpeechError& error) { return {error.description()}; }

}  // namespace

Async<std::expected<std::vector<std::string>, VoiceStoreError>> VoiceClones::synthesize(std::vector<std::string> words,
                                                                                        std::set<std::string> replacing,
                                                                                        Proceed proceed,
                                                                                        Progress progress) const {
  const VocabularyVoice& store = environment_.store;
  std::error_code error;
  const fs::path sampleFile = store.root() / "voice-sample.wav";
  if (!modelEnabled(environment_.appGroup.get()) || !fs::exists(sampleFile, error) || words.empty())
    co_return std::vector<std::string>{};
  const auto sample = readVoiceSample(store.root());
  if (!sample) co_return std::vector<std::string>{};

  const auto hash = store.voiceSampleHash(*sample);
  auto reference = VoiceReference::fromWAV(sampleFile, sample->transcript);
  if (!reference) co_return std::unexpected(failure(reference.error()));
  if (!hash) co_return std::unexpected(VoiceStoreError{"cannot read " + sampleFile.string()});
  const auto started = environment_.clock.now();
  const auto elapsed = [&] { return std::chrono::duration<double>(environment_.clock.now() - started).count(); };

  const SpeechLoader& loader = environment_.speech;
  auto loaded =
      co_await onWorker([&loader] { return TamselSpeech::load(std::string(TamselSpeech::defaultModel), loader); });
  if (!loaded) co_return std::unexpected(failure(loaded.error()));
  TamselSpeech& speech = **loaded;
  store.log("VOCAB-VOICE: " + speech.modelID() + " loaded in " + seconds(elapsed()) + ", synthesizing " +
            std::to_string(words.size()) + " words");

  std::vector<std::string> stored, dropped;
  const auto count = static_cast<std::int64_t>(words.size());
  for (std::int64_t index = 0; index < count; ++index) {
    const std::string& word = words[static_cast<std::size_t>(index)];
    if (!co_await proceed()) break;
    const std::string spoken = speakable(word);
    const std::vector<std::string> forms{word, spoken};
    std::optional<std::pair<std::vector<float>, WordTake>> accepted;
    for (std::uint64_t seed = 0; seed < attempts && !accepted; ++seed) {
      engine::ModelGate& gate = environment_.gate;
      auto audio = co_await onWorker([&] {
        return gate.background([&] { return speech.speak(spoken, &*reference, language, seed, frameBudget(spoken)); });
      });
      if (!audio) co_return std::unexpected(failure(audio.error()));
      WordTake candidate{.source = WordTake::Source::clone,
                         .end = static_cast<std::int64_t>(audio->size()),
                         .made = environment_.now(),
                         .sampleHash = hash,
                         .synthesis = WordTake::synthesisVersion};
      if (auto analysis = engine::ClipSpeech::analyze(*audio))
        if (auto span = analysis->speechSpan()) {
          candidate.start = std::max<std::int64_t>(span->lower - marginBefore, 0);
          candidate.end = std::min(span->upper + marginAfter, analysis->sampleCount);
        }
      candidate = co_await check(candidate, *audio);
      if (candidate.heard && engine::WordMatch::acceptable(engine::WordMatch::verdict(*candidate.heard, forms))) {
        accepted.emplace(std::move(*audio), std::move(candidate));
        break;
      }
      store.log("VOCAB-VOICE: clone of " + store.shown(word) + " rejected (seed " + std::to_string(seed) +
                "): " + problem(candidate, word).value_or("?"));
      if (!candidate.heard) break;  // nobody listened: another seed would not be checked either
    }

    const auto existing = accepted ? store.voice(word) : std::nullopt;
    if (accepted && (!existing || !existing->current || replacing.contains(word))) {
      auto& [audio, candidate] = *accepted;
      const Date made = environment_.now();
      WordTake take = candidate;
      take.id = WordTake::idAt(made);
      take.file = WordTake::fileName(take.id);
      take.end = std::max(take.start, take.end);
      take.made = made;
      take.issues = std::vector<std::string>{};
      const fs::path folder = store.dir(word);
      if (auto made = platform::makePrivateFolder(folder); !made) {
        co_return std::unexpected(VoiceStoreError{"cannot make " + folder.string() + ": " + made.error().code.message()});
      }
      if (auto written = VocabularyVoice::writeWAV(audio, folder / take.file); !written)
        co_return std::unexpected(written.error());
      if (auto kept = store.keep(word, take); !kept) co_return std::unexpected(kept.error());
      if (auto record = store.voice(word)) {
        record->reviewed = false;
        (void)store.save(*record);  // the clone is kept either way; the page shows it for review
      }
      stored.push_back(word);
    } else {
      dropped.push_back(word);
    }
    progress(word, index, count);
  }

  const auto joined = [](const std::vector<std::string>& list) {
    std::string text;
    for (const auto& word : list) text += (text.empty() ? "" : ", ") + word;
    return text;
  };
  if (!dropped.empty()) store.log("VOCAB-VOICE: no usable clone for " + store.shown(joined(dropped)) + " (dropped)");
  store.log("VOCAB-VOICE: synthesized " + store.shown(joined(stored)) + " in " + seconds(elapsed()));
  co_return stored;
}

Async<std::expected<void, VoiceStoreError>> VoiceClones::downloadModel() const {
  const SpeechLoader& loader = environment_.speech;
  auto loaded =
      co_await onWorker([&loader] { return TamselSpeech::load(std::string(TamselSpeech::defaultModel), loader); });
  if (!loaded) co_return std::unexpected(failure(loaded.error()));
  if (environment_.appGroup) (void)environment_.appGroup->set(true, enabledKey);
  environment_.store.log("VOCAB-VOICE: speech model " + (*loaded)->modelID() + " downloaded");
  co_return std::expected<void, VoiceStoreError>{};
}

}  // namespace tamsel::app::vocabulary
