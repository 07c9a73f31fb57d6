// The program the kill-and-resume test starts and kills: it transcribes a raw 16 kHz float32 file
// through a job on the given transcription and aligner packs, resuming from the checkpoint file when
// there is one and sending the audio from the job's resume sample. For every committed window it
// prints "window <index> <the window as JSON, model times left out>", then stores the window's
// checkpoint, then prints "stored <index>"; at the end "done <the transcript's text>". Its first line
// is "pid <its process id>" (the test may run it under strace).
//
//   resume_program ASR_PACK ALIGNER_PACK AUDIO.f32 CHECKPOINT
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "engine/file_transcription/job.h"
#include "engine/file_transcription/testing/tiny_models.h"
#include "platform/os/json.h"
#include "platform/testing/float_file.h"
#include "protocol/wire/json_coding.h"

using namespace tamsel::engine::FileTranscription;

namespace {

int fail(const std::string& message) {
  std::cerr << "resume_program: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: resume_program ASR_PACK ALIGNER_PACK AUDIO.f32 CHECKPOINT");
  std::cout << "pid " << ::getpid() << std::endl;
  testing::useTinyShapes();
  auto models = Models::load({argv[1], {}, {}, {}}, {argv[2], {}, {}, {}});
  if (!models) return fail(models.error().description());
  const Qwen3WindowedTranscriber windowed(*models, ASRWindowScheduler{}, tamsel::platform::Clock::monotonic());
  const std::vector<float> audio = tamsel::platform::testing::readFloats(argv[3]);
  const std::filesystem::path checkpointFile = argv[4];
  // The model times differ from run to run; the scheduler's own step times are not measured.
  tamsel::platform::ManualClock still;
  auto job = Job::make(windowed, "kill-and-resume", std::int64_t(audio.size()), ASRTranscriptionCheckpoint::load(checkpointFile),
                       [] { return true; }, still);
  if (!job) return fail(job.error().description());

  const auto report = [&](const std::vector<Committed>& committed) -> bool {
    for (Committed c : committed) {
      c.window.asrSeconds = c.window.alignerSeconds = 0;
      std::cout << "window " << c.window.index << " " << tamsel::platform::plainJSON(tamsel::protocol::encode(c.window)).value()
                << std::endl;
      if (auto written = c.checkpoint.write(checkpointFile); !written) return false;
      std::cout << "stored " << c.window.index << std::endl;
    }
    return true;
  };
  const std::size_t start = std::size_t((*job)->audioResumeFromSample());
  // Sent in one-second pieces, as a client would stream it.
  for (std::size_t at = start; at < audio.size(); at += 16000) {
    const auto committed = (*job)->append(std::span(audio).subspan(at, std::min<std::size_t>(16000, audio.size() - at)));
    if (!committed) return fail(committed.error().description());
    if (!report(*committed)) return fail("cannot store the checkpoint");
  }
  const auto last = (*job)->finish();
  if (!last) return fail(last.error().description());
  if (!report(*last)) return fail("cannot store the checkpoint");
  const auto result = (*job)->result();
  if (!result) return fail(result.error().description());
  std::cout << "done " << result->text << std::endl;
  return 0;
}
