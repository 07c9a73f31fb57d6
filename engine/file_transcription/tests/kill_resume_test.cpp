// A job killed with SIGKILL and started again from its stored checkpoint: the resume program runs on
// tiny packs over three minutes of espeak-ng speech, once straight through, and once killed after a
// few windows, killed again in the middle of a checkpoint write (its rename held back under strace),
// and run to the end. The windows the two runs stored, put together, are the straight run's, none
// missing, none twice, and the checkpoint on disk is always a whole document.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "engine/file_transcription/testing/tiny_models.h"
#include "engine/file_transcription/transcription_checkpoint.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::FileTranscription {
namespace {

namespace fs = std::filesystem;
using platform::testing::RunningProgram;

// What one run printed: its window lines in order, and the final line.
struct Printed {
  std::vector<std::pair<std::int64_t, std::string>> windows;
  std::string done;
};

// Reads the program's lines until `stop` says so or its output ends.
Printed readUntil(const RunningProgram& program, const std::function<bool(const std::string&, const Printed&)>& stop) {
  Printed printed;
  for (std::string line = platform::testing::readLine(program); !line.empty();
       line = platform::testing::readLine(program)) {
    if (line.starts_with("window ")) {
      const std::size_t space = line.find(' ', 7);
      printed.windows.emplace_back(std::stoll(line.substr(7, space - 7)), line);
    } else if (line.starts_with("done")) {
      printed.done = line;
    }
    if (stop(line, printed)) break;
  }
  return printed;
}

class KillResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeTranscriberPack(asr);
    testing::writeAlignerPack(aligner);
    std::string text;
    for (int i = 0; i < 12; ++i)
      text += "The quick brown fox jumps over the lazy dog while seven wizards quietly judge the boxing match. ";
    platform::testing::runCommand("espeak-ng -s 160 -w '" + (scratch.path() / "speech.wav").string() + "' '" + text + "'");
    // Exactly three minutes: padded with silence, then cut.
    platform::testing::runCommand("sox '" + (scratch.path() / "speech.wav").string() +
                                  "' -r 16000 -c 1 -b 32 -e floating-point -t raw '" + audio.string() +
                                  "' pad 0 180 trim 0 180");
    ASSERT_EQ(fs::file_size(audio), 180u * 16000u * 4u);
    fs::create_directories(checkpointFolder);
  }

  std::vector<std::string> program(const fs::path& checkpoint) const {
    return {platform::testing::buildPath(TAMSEL_RESUME_PROGRAM), asr.string(), aligner.string(), audio.string(), checkpoint.string()};
  }
  // One thread and the same kernels in every run, so that the runs compute the same numbers.
  const std::vector<std::string> environment{"TAMSEL_MX_THREADS=1", "OPENBLAS_NUM_THREADS=1"};

  // The stored checkpoint's next window; the file always reads as a whole document.
  std::int64_t storedNextWindow() const {
    const auto stored = ASRTranscriptionCheckpoint::load(checkpoint);
    EXPECT_TRUE(stored.has_value()) << "the checkpoint on disk does not read";
    return stored ? stored->state.nextWindowIndex : -1;
  }

  platform::testing::TempFolder scratch{"kill-resume"};
  fs::path asr = scratch.path() / "asr", aligner = scratch.path() / "aligner", audio = scratch.path() / "audio.f32";
  fs::path checkpointFolder = scratch.path() / "checkpoints";
  fs::path checkpoint = checkpointFolder / "job.checkpoint.json";
};

TEST_F(KillResumeTest, NothingLostOrRepeated) {
  const auto straight = platform::testing::runProgram(program(scratch.path() / "straight.json"), environment);
  ASSERT_TRUE(WIFEXITED(straight.status) && WEXITSTATUS(straight.status) == 0) << straight.output;
  std::vector<std::string> expected;
  std::string expectedDone;
  for (std::size_t at = 0, end; at < straight.output.size(); at = end + 1) {
    end = straight.output.find('\n', at);
    const std::string line = straight.output.substr(at, end - at);
    if (line.starts_with("window ")) expected.push_back(line);
    if (line.starts_with("done")) expectedDone = line;
  }
  ASSERT_GE(expected.size(), 8u);

  std::vector<std::string> joined;
  const auto keepStored = [&](const Printed& printed, std::int64_t from, std::int64_t below) {
    for (const auto& [index, line] : printed.windows)
      if (index >= from && index < below) joined.push_back(line);
  };

  // Killed once three windows are stored.
  auto first = platform::testing::startProgram(program(checkpoint), environment);
  const Printed run1 = readUntil(first, [](const std::string& line, const Printed&) { return line == "stored 2"; });
  platform::testing::stopProgram(first);
  const std::int64_t afterRun1 = storedNextWindow();
  ASSERT_GE(afterRun1, 3);
  keepStored(run1, 0, afterRun1);

  // Killed while its second checkpoint write waits in rename: the temporary file beside the checkpoint
  // is written, the checkpoint itself still the first write's.
  std::vector<std::string> traced{"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
                                  "-e", "inject=rename,renameat,renameat2:delay_enter=60000000:when=2"};
  for (const auto& argument : program(checkpoint)) traced.push_back(argument);
  auto second = platform::testing::startProgram(traced, environment);
  const std::string pid = platform::testing::readLine(second);
  ASSERT_TRUE(pid.starts_with("pid ")) << pid;
  int windowsSeen = 0;
  const Printed run2 = readUntil(second, [&](const std::string& line, const Printed&) {
    return line.starts_with("window ") && ++windowsSeen == 2;
  });
  const auto entries = [&] { return std::distance(fs::directory_iterator(checkpointFolder), fs::directory_iterator()); };
  for (int i = 0; i < 3000 && entries() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(entries(), 2) << "no temporary file beside the checkpoint";
  ::kill(std::stoi(pid.substr(4)), SIGKILL);
  platform::testing::stopProgram(second);
  const std::int64_t afterRun2 = storedNextWindow();
  EXPECT_EQ(afterRun2, afterRun1 + 1);
  keepStored(run2, afterRun1, afterRun2);

  // The rest, to the end.
  auto third = platform::testing::startProgram(program(checkpoint), environment);
  const Printed run3 = readUntil(third, [](const std::string&, const Printed&) { return false; });
  EXPECT_EQ(platform::testing::finishProgram(third).status, 0);
  keepStored(run3, afterRun2, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(run3.done, expectedDone);
}

}  // namespace
}  // namespace tamsel::engine::FileTranscription
