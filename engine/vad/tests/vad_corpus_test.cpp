// The default scorer on a small espeak-ng corpus made by vad_corpus.py (the same generator as the
// measurement; its full figures are in figures.txt). Held-out sentences, two voices, 10 dB SNR.
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/vad/voice_activity_tracker.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/float_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

std::vector<std::uint8_t> readLabels(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Clip {
  std::string name, condition;
  std::vector<float> samples;
  std::vector<std::uint8_t> labels;  // one per frame: 1 speech
};

class VadCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new platform::testing::TempFolder("vad-corpus");
    platform::testing::runCommand(std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("engine/vad/tests/vad_corpus.py") + " corpus '" + folder->path().string() + "' --small");
    std::ifstream index(folder->path() / "corpus.tsv");
    std::string line;
    while (std::getline(index, line)) {
      std::istringstream fields(line);
      Clip clip;
      std::string split;
      std::getline(fields, clip.name, '\t');
      std::getline(fields, split, '\t');
      std::getline(fields, clip.condition, '\t');
      clip.samples = platform::testing::readFloats(folder->path() / (clip.name + ".f32"));
      clip.labels = readLabels(folder->path() / (clip.name + ".lab"));
      clips->push_back(std::move(clip));
    }
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }

  static platform::testing::TempFolder* folder;
  static std::vector<Clip>* clips;
};
platform::testing::TempFolder* VadCorpus::folder = nullptr;
std::vector<Clip>* VadCorpus::clips = new std::vector<Clip>;

struct Tracked {
  double accuracy;                    // frames on the right side of the threshold
  std::optional<std::int64_t> onset;  // first voiced frame of the confirming window − first labelled frame
  std::optional<double> confirmDelay;  // seconds from the labelled onset to the frame that confirmed
};

Tracked track(const Clip& clip) {
  auto tracker = VoiceActivityTracker::make();
  EXPECT_TRUE(tracker);
  Tracked run{0.0, std::nullopt, std::nullopt};
  std::int64_t correct = 0;
  const auto firstLabel = std::find(clip.labels.begin(), clip.labels.end(), 1) - clip.labels.begin();
  // Fed in 10 ms pieces, as capture delivers it.
  for (std::size_t at = 0; at < clip.samples.size(); at += 160) {
    const bool before = tracker->speechConfirmed();
    tracker->feed(std::span(clip.samples).subspan(at, std::min<std::size_t>(160, clip.samples.size() - at)));
    if (!before && tracker->speechConfirmed() && firstLabel < static_cast<std::ptrdiff_t>(clip.labels.size())) {
      run.onset = *tracker->firstVoicedSample() / 256 - firstLabel;
      run.confirmDelay = (static_cast<double>(tracker->scores().size()) - static_cast<double>(firstLabel)) * 256 / 16000;
    }
  }
  const auto& scores = tracker->scores();
  EXPECT_EQ(scores.size(), clip.labels.size()) << clip.name;
  for (std::size_t f = 0; f < std::min(scores.size(), clip.labels.size()); ++f) {
    correct += (scores[f] >= VoiceActivityTracker::defaultThreshold) == (clip.labels[f] == 1);
  }
  run.accuracy = static_cast<double>(correct) / static_cast<double>(clip.labels.size());
  if (!tracker->speechConfirmed()) run.onset.reset();
  return run;
}

TEST_F(VadCorpus, ConfirmsSpeechPromptlyAndNeverNoise) {
  ASSERT_FALSE(clips->empty());
  std::map<std::string, std::pair<double, int>> accuracy;  // condition → (sum, clips)
  for (const Clip& clip : *clips) {
    SCOPED_TRACE(clip.name);
    const Tracked run = track(clip);
    accuracy[clip.condition].first += run.accuracy;
    accuracy[clip.condition].second += 1;
    const bool speech = std::find(clip.labels.begin(), clip.labels.end(), 1) != clip.labels.end();
    if (!speech) {
      EXPECT_FALSE(run.confirmDelay) << "confirmed on " << clip.condition;
      continue;
    }
    ASSERT_TRUE(run.onset) << "speech never confirmed";
    if (clip.condition == "clean") {
      EXPECT_LE(std::abs(*run.onset), 3);
    }
    EXPECT_LE(*run.confirmDelay, 0.3);
  }
  for (const auto& [condition, sum] : accuracy) {
    const double mean = sum.first / sum.second;
    std::printf("%-12s %d clips, frame accuracy %.1f%%\n", condition.c_str(), sum.second, 100.0 * mean);
    if (condition == "clean") {
      EXPECT_GE(mean, 0.95);
    } else if (condition.ends_with(" 10 dB")) {
      EXPECT_GE(mean, 0.85) << condition;
    }
  }
  EXPECT_TRUE(accuracy.contains("clean") && accuracy.contains("noise only") && accuracy.contains("hum") &&
              accuracy.contains("silence"));
}

}  // namespace
}  // namespace tamsel::engine
