// Voice clones with a scripted speech model (an espeak-ng word padded with silence, made by the
// command-line tools) and a scripted engine: the small operations' tables, which seeds a word gets,
// what is stored and dropped and what the log says, the switch, a failed generation and a stop
// before the first word.
#include <deque>

#include <gtest/gtest.h>

#include "app/vocabulary/voice/rivod_arizo_job.h"
#include "app/vocabulary/voice/voice_clones.h"
#include "engine/vad/clip_speech.h"
#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/audio_file/audio_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::vocabulary {
namespace {

using platform::async::Async;

TEST(VoiceClonesTest, SpokenFormsFrameBudgetsAndProblems) {
  const std::pair<const char*, const char*> spoken[] = {{"McDonald", "Mc donald"},
                                                        {"iPhone15", "i phone 15"},
                                                        {"node.js", "node dot js"},
                                                        {"GPT4", "GPT 4"},
                                                        {"snake_case-word", "snake case word"},
                                                        {"..", "dot dot"},
                                                        {"ÉcoleNormale", "École normale"},
                                                        {"", ""}};
  for (const auto& [spelling, expected] : spoken) EXPECT_EQ(VoiceClones::speakable(spelling), expected) << spelling;

  const std::pair<const char*, std::int64_t> budgets[] = {
      {"", 13}, {"xyz", 13}, {"cat", 13}, {"dictation", 23}, {"QUEUE", 13}};
  for (const auto& [text, frames] : budgets) EXPECT_EQ(VoiceClones::frameBudget(text), frames) << text;

  WordTake take;
  EXPECT_EQ(VoiceClones::problem(take, "node.js"), "Not checked: the dictation model is not loaded.");
  take.heard = "";
  EXPECT_EQ(VoiceClones::problem(take, "node.js"), "Tamsel heard nothing in it.");
  take.heard = "Node dot JS";  // the spoken form counts
  EXPECT_EQ(VoiceClones::problem(take, "node.js"), std::nullopt);
  take.heard = "Nobody";
  EXPECT_EQ(VoiceClones::problem(take, "node.js"), "Heard \u201cNobody\u201d instead.");
}

// Speaks one fixed clip at 16 kHz and keeps the seeds it was given.
struct ClipModel final : SpeechGenerator {
  std::vector<float> clip;
  std::vector<std::uint64_t>* seeds;
  bool fails = false;
  std::uint64_t seeded = 0;
  int sampleRate() const override { return 16000; }
  Parameters defaultParameters() const override { return {}; }
  void seed(std::uint64_t seed) override { seeded = seed; }
  std::expected<std::vector<float>, SpeechError> generate(std::string_view, std::optional<std::span<const float>>,
                                                          std::optional<std::string_view>, std::string_view,
                                                          const Parameters&) override {
    if (fails) return std::unexpected(SpeechError{"speech: out of frames"});
    seeds->push_back(seeded);
    return clip;
  }
};

class VoiceClonesRun : public ::testing::Test {
 protected:
  VoiceClonesRun() {
    const std::string d = folder.path().string();
    platform::testing::runCommand("espeak-ng -v en-us -w " + d + "/word.wav calendar && sox " + d +
                                  "/word.wav -r 16000 -c 1 -b 16 " + d + "/padded.wav pad 0.5 0.5");
    clip = platform::AudioFile::readAll(folder.path() / "padded.wav")->samples;
    EXPECT_TRUE(store.recordVoiceSample(std::vector<float>(16000, 0.05f), {.version = 2, .sentences = {"Hello there."}},
                                        Date{}));
    EXPECT_TRUE(appGroup->set(true, VoiceClones::enabledKey));
  }

  SpeechLoader loader() {
    return [this](const std::string&) -> std::expected<std::unique_ptr<SpeechGenerator>, SpeechError> {
      ++loads;
      auto model = std::make_unique<ClipModel>();
      model->clip = clip;
      model->seeds = &seeds;
      model->fails = generationFails;
      return model;
    };
  }
  // Answers each transcription with the next scripted text.
  ClipTranscriber engine() {
    return [this](std::vector<float> heardClip) -> Async<std::optional<std::string>> {
      clipsHeard.push_back(heardClip.size());
      std::optional<std::string> answer = heard.empty() ? std::nullopt : heard.front();
      if (!heard.empty()) heard.pop_front();
      co_return answer;
    };
  }
  VoiceClones clones(bool engineRuns = true, SpeechLoader speech = {}) {
    return VoiceClones({.store = store,
                        .appGroup = appGroup,
                        .speech = speech ? speech : loader(),
                        .gate = gate,
                        .engine = [this, engineRuns] { return engineRuns ? engine() : ClipTranscriber{}; },
                        .clock = clock,
                        .now = [] { return Date{} + std::chrono::hours(24 * 20000); }});
  }
  std::expected<std::vector<std::string>, VoiceStoreError> run(VoiceClones& voiceClones, std::vector<std::string> words,
                                                               std::set<std::string> replacing = {}, bool go = true) {
    auto task = platform::async::spawn(
        queue.executor(), [&]() -> Async<std::expected<std::vector<std::string>, VoiceStoreError>> {
          co_return co_await voiceClones.synthesize(
              words, replacing, [go]() -> Async<bool> { co_return go; },
              [this](const std::string& word, std::int64_t index, std::int64_t count) {
                progress.push_back(word + " " + std::to_string(index) + "/" + std::to_string(count));
              });
        });
    while (!task.isFinished()) {
      queue.runPending();
      queue.waitForWork(std::chrono::milliseconds(2));
    }
    queue.runPending();
    return task.wait();
  }
  std::vector<std::string> logged(std::string_view prefix) const {
    std::vector<std::string> lines;
    for (const auto& line : log)
      if (line.starts_with(prefix)) lines.push_back(line);
    return lines;
  }

  platform::testing::TempFolder folder{"voice-clones"};
  std::vector<std::string> log;
  VocabularyVoice store{{.root = folder.path() / "voice",
                         .log = [this](const std::string& line) { log.push_back(line); },
                         .keepWordsInLog = true}};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> appGroup =
      *platform::UserDefaults::openIn(folder.path() / "config", "group", clock);
  engine::ModelGate gate{clock};
  platform::MainQueue queue;
  std::vector<float> clip;
  std::vector<std::uint64_t> seeds;
  std::deque<std::optional<std::string>> heard;
  std::vector<std::size_t> clipsHeard;
  std::vector<std::string> progress;
  int loads = 0;
  bool generationFails = false;
};

TEST_F(VoiceClonesRun, AcceptedClonesAreStoredRejectedOnesRetriedThenDropped) {
  // calendar: heard at once. agenda: heard wrongly three times. memo: heard, but it has a take already.
  WordTake recorded{.id = "r", .file = "take-r.wav", .end = 16000};
  std::filesystem::create_directories(store.dir("memo"));
  ASSERT_TRUE(VocabularyVoice::writeWAV(clip, store.dir("memo") / "take-r.wav"));
  ASSERT_TRUE(store.keep("memo", recorded));
  heard = {"Calendar.", "banana", "orange", "cherry", "memo"};
  VoiceClones voiceClones = clones();
  auto stored = run(voiceClones, {"calendar", "agenda", "memo"});
  ASSERT_TRUE(stored) << stored.error().description();
  EXPECT_EQ(*stored, std::vector<std::string>{"calendar"});
  EXPECT_EQ(seeds, (std::vector<std::uint64_t>{0, 0, 1, 2, 0}));
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(progress, (std::vector<std::string>{"calendar 0/3", "agenda 1/3", "memo 2/3"}));

  const auto voice = store.voice("calendar");
  ASSERT_TRUE(voice && voice->current);
  const WordTake& take = *voice->current;
  EXPECT_FALSE(voice->reviewed);
  EXPECT_EQ(take.source, WordTake::Source::clone);
  EXPECT_EQ(take.synthesis, 6);
  EXPECT_EQ(take.issues, std::vector<std::string>{});
  EXPECT_EQ(take.heard, "Calendar.");
  EXPECT_EQ(take.sampleHash, store.voiceSampleHash(VoiceSample{"Hello there.", 2, Date{}}));
  const auto span = engine::ClipSpeech::analyze(clip)->speechSpan();
  ASSERT_TRUE(span);
  EXPECT_EQ(take.start, std::max<std::int64_t>(span->lower - 2400, 0));
  EXPECT_EQ(take.end, std::min<std::int64_t>(span->upper + 4000, static_cast<std::int64_t>(clip.size())));
  auto file = platform::AudioFile::readAll(store.dir("calendar") / take.file);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->samples.size(), clip.size());                                    // the whole generated audio
  EXPECT_EQ(clipsHeard.front(), static_cast<std::size_t>(take.end - take.start));  // the rendered selection

  EXPECT_EQ(store.voice("memo")->current->id, "r");
  EXPECT_EQ(logged("VOCAB-VOICE: clone of agenda rejected").size(), 3u);
  EXPECT_EQ(logged("VOCAB-VOICE: clone of agenda rejected (seed 2): Heard \u201ccherry\u201d instead.").size(), 1u);
  EXPECT_TRUE(logged("VOCAB-VOICE: clone of calendar").empty());
  EXPECT_EQ(logged("VOCAB-VOICE: no usable clone for "),
            std::vector<std::string>{"VOCAB-VOICE: no usable clone for agenda, memo (dropped)"});
  EXPECT_EQ(logged("VOCAB-VOICE: en-us loaded in ").size(), 1u);
  ASSERT_EQ(logged("VOCAB-VOICE: synthesized ").size(), 1u);
  EXPECT_TRUE(logged("VOCAB-VOICE: synthesized ")[0].starts_with("VOCAB-VOICE: synthesized calendar in "));

  heard = {"memo"};  // replacing memo this time stores it
  progress.clear();
  auto again = run(voiceClones, {"memo"}, {"memo"});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, std::vector<std::string>{"memo"});
  EXPECT_EQ(store.voice("memo")->current->source, WordTake::Source::clone);
}

TEST_F(VoiceClonesRun, WithoutAnEngineEachWordIsTriedOnceAndDropped) {
  VoiceClones voiceClones = clones(false);
  auto stored = run(voiceClones, {"calendar", "agenda"});
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->empty());
  EXPECT_EQ(seeds, (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(logged("VOCAB-VOICE: clone of calendar rejected (seed 0): Not checked: the dictation model is not loaded.")
                .size(),
            1u);
  EXPECT_FALSE(store.voice("calendar"));
}

TEST_F(VoiceClonesRun, NothingHappensWhenSwitchedOffOrWithoutASample) {
  appGroup->removeObject(VoiceClones::enabledKey);
  VoiceClones voiceClones = clones();
  EXPECT_EQ(run(voiceClones, {"calendar"}), std::vector<std::string>{});
  EXPECT_TRUE(appGroup->set(std::string("yes"), VoiceClones::enabledKey));  // not a number: off
  EXPECT_EQ(run(voiceClones, {"calendar"}), std::vector<std::string>{});
  EXPECT_TRUE(appGroup->set(true, VoiceClones::enabledKey));
  std::filesystem::remove(store.root() / "voice-sample.json");
  EXPECT_EQ(run(voiceClones, {"calendar"}), std::vector<std::string>{});
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(log.size() == 1u);  // only the sample's own line
}

TEST_F(VoiceClonesRun, AStopBeforeTheFirstWordAndAFailedGeneration) {
  VoiceClones voiceClones = clones();
  auto stopped = run(voiceClones, {"calendar"}, {}, false);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->empty());
  EXPECT_EQ(loads, 1);  // loaded, but nothing spoken
  EXPECT_TRUE(seeds.empty());
  EXPECT_TRUE(logged("VOCAB-VOICE: no usable clone").empty());
  EXPECT_EQ(logged("VOCAB-VOICE: synthesized  in ").size(), 1u);

  generationFails = true;
  log.clear();
  auto failed = run(voiceClones, {"calendar"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description(), "speech: out of frames");
  EXPECT_TRUE(logged("VOCAB-VOICE: synthesized").empty());
}

TEST_F(VoiceClonesRun, TheDownloadSwitchesClonesOn) {
  appGroup->removeObject(VoiceClones::enabledKey);
  VoiceClones voiceClones = clones();
  auto task = platform::async::spawn(queue.executor(), [&]() -> Async<std::expected<void, VoiceStoreError>> {
    co_return co_await voiceClones.downloadModel();
  });
  while (!task.isFinished()) {
    queue.runPending();
    queue.waitForWork(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(task.wait());
  EXPECT_TRUE(VoiceClones::modelEnabled(appGroup.get()));
  EXPECT_FALSE(VoiceClones::modelEnabled(nullptr));
  EXPECT_EQ(log.back(), "VOCAB-VOICE: speech model en-us downloaded");
}

TEST_F(VoiceClonesRun, TheJobStoresCheckedEspeakClonesForAListOfWords) {
  heard = {"Calendar", "node dot JS"};
  VoiceClones voiceClones = clones(true, espeakSpeechLoader());
  RivodArizoJob job({.synthesize =
                         [&voiceClones](std::vector<std::string> words, std::set<std::string> replacing,
                                        VoiceClones::Proceed proceed, VoiceClones::Progress progress) {
                           return voiceClones.synthesize(std::move(words), std::move(replacing), std::move(proceed),
                                                         std::move(progress));
                         },
                     .clock = clock,
                     .main = queue.executor(),
                     .log = {}});
  job.start({"calendar", "node.js"}, {});
  while (job.running()) {
    queue.runPending();
    queue.waitForWork(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(job.done(), 2);
  EXPECT_FALSE(job.problem());
  for (const char* word : {"calendar", "node.js"}) {
    const auto voice = store.voice(word);
    ASSERT_TRUE(voice && voice->current) << word;
    EXPECT_EQ(voice->current->source, WordTake::Source::clone);
    auto audio = platform::AudioFile::readAll(store.dir(word) / voice->current->file);
    ASSERT_TRUE(audio);
    const auto span = engine::ClipSpeech::analyze(audio->samples)->speechSpan();
    ASSERT_TRUE(span) << word;  // espeak-ng's word, found again in the stored take
    EXPECT_LE(voice->current->start, span->lower);
    EXPECT_GE(voice->current->end, span->upper);
    EXPECT_TRUE(store.clip(word)) << word;  // rendered for the dictation history
  }
}

}  // namespace
}  // namespace tamsel::app::vocabulary
