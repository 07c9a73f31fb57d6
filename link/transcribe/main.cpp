// tamsel-transcribe: a file transcribed by the running Tamsel, from the command line.
//
//   tamsel-transcribe FILE [--format text|srt|vtt] [--language L]
//
// A local app of the link's apps socket: it asks the resident program for a file job on FILE (read
// and decoded there, as a job that names a path is), prints the job's progress on standard error
// and the transcript on standard output. Exit status 0 with the transcript; 1 when Tamsel is not
// running or the job failed; 2 for bad arguments or a file that is not audio or video; 130 when
// interrupted (SIGINT, SIGTERM or SIGHUP), after asking Tamsel to cancel the job.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/bundle_info.h"
#include "link/client/local_link.h"
#include "link/client/local_socket.h"
#include "link/client/protocol_client.h"
#include "link/transcribe/job_progress.h"
#include "link/transcribe/transcribe_request.h"
#include "link/transcribe/transcript_output.h"
#include "platform/audio_file/media_decoder.h"
#include "platform/os/termination_signals.h"
#include "platform/os/uuid.h"

namespace {

using namespace tamsel;
using protocol::JobState;

constexpr const char* program = "tamsel-transcribe";

int fail(const std::string& line, int status) {
  std::cerr << program << ": " << line << std::endl;
  return status;
}

// Whether FFmpeg finds a sound track in the file, from its first buffer: the probe's sink stops the
// decode there, so a long file is not read through.
std::optional<std::string> notAudioReason(const std::filesystem::path& file) {
  constexpr std::string_view heard = "heard";
  const auto probed = platform::decodeMono16k(file.string(), [&](std::span<const float>) -> std::expected<void, std::string> {
    return std::unexpected(std::string(heard));
  });
  if (probed || (probed.error().kind == platform::MediaDecodeError::Kind::readerFailed && probed.error().reason.find(heard) != std::string::npos)) {
    return std::nullopt;
  }
  if (probed.error().kind == platform::MediaDecodeError::Kind::noAudio) return file.string() + " has no sound track";
  return file.string() + " is not an audio or video file";
}

bool ended(const JobState& state) {
  return state.value.is<JobState::Finished>() || state.value.is<JobState::Failed>() || state.value.is<JobState::Cancelled>();
}

// The job events of the connection, kept per job: the program's own job id is known only once the
// start's answer came, and its first events may come before that.
struct JobWatch {
  std::mutex lock;
  std::condition_variable changed;
  std::map<std::string, protocol::JobSnapshot> latest;
  std::optional<std::string> connectionEnd;
  bool interrupted = false;
};

// The program's run over its arguments; its exit status.
int transcribe(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::cout << link::TranscribeRequest::usage << std::endl;
    return 0;
  }
  std::error_code error;
  const auto here = std::filesystem::current_path(error);
  const auto request = link::TranscribeRequest::parse(arguments, here);
  if (!request) return fail(request.error() + "\n" + link::TranscribeRequest::usage, 2);
  if (!std::filesystem::is_regular_file(request->file, error)) return fail(request->file.string() + ": no such file", 2);
  if (const auto reason = notAudioReason(request->file)) return fail(*reason, 2);

  auto connection = link::connectLocal(link::LocalLink::appsSocketPath(), link::LocalLink::serverRequirement());
  if (!connection) return fail("Tamsel is not running, or does not answer: " + connection.error().description(), 1);
  auto watch = std::make_shared<JobWatch>();
  const bool watched = platform::watchTerminationSignals([](std::function<void()> hop) { hop(); },
                                                         [watch](platform::TerminationSignal) {
                                                           std::lock_guard guard(watch->lock);
                                                           watch->interrupted = true;
                                                           watch->changed.notify_all();
                                                         });
  if (!watched) return fail("the interruption signals cannot be watched", 1);
  const auto& bundle = common::BundleInfo::main();
  auto client = link::ProtocolClient::make(
      *connection, {{1}, {3}, protocol::ClientKind::application, program, bundle.value("CFBundleShortVersionString")}, nullptr,
      [watch](const link::ProtocolClientError& end) {
        std::lock_guard guard(watch->lock);
        watch->connectionEnd = end.description();
        watch->changed.notify_all();
      });
  const auto welcome = client->welcomeBlocking(std::chrono::seconds(20));
  if (!welcome) return fail("Tamsel refused the connection: " + welcome.error().description(), 1);
  if (!welcome->capabilities.contains(protocol::Capability::fileJobs)) {
    return fail("this Tamsel transcribes no files (its speech model is not loaded)", 1);
  }
  client->onJobEvents([watch](const protocol::ServerMessage& message) {
    if (const auto* changed = message.value.as<protocol::ServerMessage::JobChanged>()) {
      std::lock_guard guard(watch->lock);
      watch->latest[changed->payload.id.description()] = changed->payload;
      watch->changed.notify_all();
    }
  });
  if (auto subscribed = client->jobs(); !subscribed) return fail("listing the jobs failed: " + subscribed.error().description(), 1);

  const std::string key = std::string(program) + "-" + platform::Uuid::random().uuidString();
  auto started = client->startJob(
      {{protocol::JobSource::Path{request->file.string()}}, std::nullopt, request->words(), key});
  if (!started) return fail("Tamsel did not take the file: " + started.error().description(), 1);
  const std::string id = started->id.description();
  std::cerr << program << ": transcribing " << request->file.string() << std::endl;

  protocol::JobSnapshot last = *started;
  link::JobProgress progress(::isatty(STDERR_FILENO) == 1);
  const auto endProgress = [&progress] { std::cerr << progress.end() << std::flush; };
  std::cerr << progress.update(last.windowsCommitted, last.windowsTotalEstimate) << std::flush;
  {
    std::unique_lock guard(watch->lock);
    while (!ended(last.state)) {
      watch->changed.wait(guard, [&] {
        const auto found = watch->latest.find(id);
        return watch->interrupted || watch->connectionEnd || (found != watch->latest.end() && !(found->second == last));
      });
      if (watch->interrupted) {
        guard.unlock();
        endProgress();
        client->send(protocol::ClientMessage{protocol::ClientMessage::JobCancel{{started->id}}});
        // Answered after the cancel was read: the server has it before the program ends.
        (void)client->jobs();
        client->close();
        return fail("interrupted: the job is cancelled", 130);
      }
      if (const auto found = watch->latest.find(id); found != watch->latest.end()) last = found->second;
      if (ended(last.state)) break;
      std::cerr << progress.update(last.windowsCommitted, last.windowsTotalEstimate) << std::flush;
      if (watch->connectionEnd) {
        endProgress();
        return fail("Tamsel went away: " + *watch->connectionEnd, 1);
      }
    }
  }
  // The last windows' count, then the end of the bar's line before the job's outcome.
  if (last.state.value.is<JobState::Finished>()) std::cerr << progress.update(last.windowsCommitted, last.windowsTotalEstimate);
  endProgress();
  if (const auto* failed = last.state.value.as<JobState::Failed>()) return fail("the transcription failed: " + failed->message, 1);
  if (last.state.value.is<JobState::Cancelled>()) return fail("the transcription was cancelled in Tamsel", 1);

  auto detail = client->job(started->id, std::nullopt);
  if (!detail) return fail("reading the transcript failed: " + detail.error().description(), 1);
  if (request->language) {
    for (const auto& window : detail->second) {
      if (window.language && window.language->rawValue != request->language->name) {
        std::cerr << program << ": window " << window.index << " was heard as " << window.language->rawValue << ", not "
                  << request->language->name << std::endl;
      }
    }
  }
  std::cout << link::transcriptText(detail->second, request->format, request->language) << std::flush;
  client->close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that an interruption reaches the watcher and the job is cancelled.
  (void)platform::blockTerminationSignals();
  const int status = transcribe(std::vector<std::string>(argv + 1, argv + argc));
  // The signal watcher runs on: the program ends here, without a static teardown under it.
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(status);
}
