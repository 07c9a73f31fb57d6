// The job runner: each pass of the worker picks the oldest runnable job, makes sure the engine holds
// a run for it (decoding a file source first), feeds it at most one second of audio on the engine
// queue, commits the windows that come back and settles the job's state.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "link/jobs/executor_hop.h"
#include "link/jobs/file_job_manager.h"
#include "link/jobs/job_audio_stream.h"
#include "link/jobs/path_audio.h"
#include "platform/async/continuation.h"

namespace tamsel::link {

using platform::async::Async;
using protocol::JobState;
using protocol::ServerMessage;

namespace {

std::string packIDs(const std::optional<protocol::JobProvenance>& provenance) {
  if (!provenance) return "?";
  std::string joined;
  for (const auto& model : provenance->models) joined += (joined.empty() ? "" : "+") + model.packID;
  return joined;
}

std::string shortest(double value) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return {text, end};
}

std::string oneDecimal(double value) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1).ptr;
  return {text, end};
}

}  // namespace

std::shared_ptr<FileJobManager::Entry> FileJobManager::nextRunnable() const {
  std::shared_ptr<Entry> best;
  for (const auto& [id, entry] : jobs_) {
    if (entry->busy || !entry->control->shouldContinue()) continue;
    const JobState& state = entry->record.state;
    if (!isRunning(state) && !state.value.is<JobState::Queued>()) continue;
    if (!isPath(entry->record)) {
      const bool hasAudio = entry->audio && (entry->audio->hasPending() || entry->audio->hasEnded());
      if (!entry->finishing && !hasAudio) continue;
    }
    if (!best || entry->record.createdAt < best->record.createdAt) best = entry;
  }
  return best;
}

Async<void> FileJobManager::step(std::shared_ptr<Entry> entry) {
  entry->busy = true;
  co_await feed(entry);
  entry->busy = false;
  settle(*entry);
}

Async<void> FileJobManager::feed(std::shared_ptr<Entry> entry) {
  Entry& e = *entry;
  if (!e.run) {
    const int epoch = modelEpoch_;
    if (!co_await prepare(entry)) co_return;
    if (epoch != modelEpoch_ || holding_) {  // the model was released while the run was made
      e.run->close();
      e.run.reset();
      co_return;
    }
  } else if (holding_) {
    co_return;
  }
  if (!isRunning(e.record.state)) setState(e, JobState{JobState::Running{}});

  std::vector<float> samples;
  bool last = false;
  std::shared_ptr<JobAudioStream> stream;
  std::uint64_t through = 0;
  if (e.finishing) {
    last = true;
  } else if (isPath(e.record)) {
    if (!e.record.totalSamples) {
      fail(e, "the file's length is unknown");
      co_return;
    }
    const std::int64_t total = *e.record.totalSamples;
    const std::int64_t n = std::min(total - e.fed, feedSamples);
    if (n < 1) {
      last = e.fed >= total;
    } else {
      auto read = PathAudio::read(store_.audioFile(e.record.id), e.fed, n);
      if (!read) {
        fail(e, "Reading the decoded audio failed: " + read.error().description());
        co_return;
      }
      if (static_cast<std::int64_t>(read->size()) < n) {
        fail(e, "the decoded audio ends at " + std::to_string(e.fed + static_cast<std::int64_t>(read->size())) +
                    ", not " + std::to_string(total));
        co_return;
      }
      samples = std::move(*read);
      last = e.fed + n >= total;
    }
  } else if (e.audio) {
    stream = e.audio;
    auto taken = stream->take(feedSamples);
    samples = std::move(taken.samples);
    last = taken.ended;
    through = taken.through;
  } else {
    co_return;
  }

  const std::size_t count = samples.size();
  // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
  std::function<Fed()> work = [run = e.run, samples = std::move(samples), last]() {
    Fed out;
    auto gather = [&](FileJobRun::Commits commits) {
      if (!commits) {
        out.failure = std::move(commits.error());
        return false;
      }
      std::ranges::move(*commits, std::back_inserter(out.commits));
      return true;
    };
    if (!samples.empty() && !gather(run->append(samples))) return out;
    if (last) gather(run->finish());
    return out;
  };
  Fed result = co_await offActor(std::move(work));

  if (stream) {
    stream->consumed(count * 4, through);
  } else {
    e.fed += static_cast<std::int64_t>(count);
  }
  if (last) e.finishing = true;
  for (auto& commit : result.commits) {
    if (!commitWindow(e, std::move(commit))) co_return;
  }
  if (result.failure) {
    if (!result.failure->cancelled) {
      fail(e, result.failure->description());
    } else if (e.control->get(Control::cancel)) {
      end(e, JobState{JobState::Cancelled{}});
    }  // a pause or a stop is settled after the step
  } else if (e.run && e.run->isComplete()) {
    end(e, JobState{JobState::Finished{}});
  }
}

Async<bool> FileJobManager::prepare(std::shared_ptr<Entry> entry) {
  Entry& e = *entry;
  FileJobRecord& record = e.record;
  const std::filesystem::path audio = store_.audioFile(record.id);
  if (const auto* path = record.request.source.value.as<protocol::JobSource::Path>();
      path && (!record.totalSamples || !std::filesystem::exists(audio))) {
    if (!record.state.value.is<JobState::Running>()) setState(e, JobState{JobState::Running{}});
    const auto started = clock_.now();
    using Decoded = std::expected<std::int64_t, PathAudioError>;
    std::function<Decoded()> decode = [source = path->path, audio] { return PathAudio::decode(source, audio); };
    Decoded decoded = co_await hop<Decoded>(platform::async::Executor::pool(), std::move(decode));
    if (!decoded) {
      fail(e, decoded.error().description());
      co_return false;
    }
    if (*decoded == 0) {
      fail(e, path->path + " decoded to no audio");
      co_return false;
    }
    if (record.totalSamples && *record.totalSamples != *decoded) {
      fail(e, path->path + " decoded to " + std::to_string(*decoded) + " samples, " +
                  std::to_string(*record.totalSamples) + " before: the file changed");
      co_return false;
    }
    record.totalSamples = *decoded;
    const double elapsed = std::chrono::duration<double>(clock_.now() - started).count();
    log_("JOBS " + record.id.description() + " decoded " + path->path + ": " + std::to_string(*decoded) +
         " samples (" + oneDecimal(static_cast<double>(*decoded) / 16000.0) + " s) in " + shortest(elapsed) +
         " seconds");
  }

  std::shared_ptr<Control> control = e.control;
  FileJobSetup setup{record.id,
                     record.request,
                     record.totalSamples,
                     e.checkpoint,
                     [control] { return control->shouldContinue(); },
                     [control, preemptions = preemptions_, job = record.id](bool preempted) {
                       control->set(Control::preempted, preempted);
                       preemptions.yield(job);
                     }};
  auto made = co_await engine_->makeRun(std::move(setup));
  if (!made) {
    fail(e, "The engine could not start: " + made.error().description());
    co_return false;
  }
  std::shared_ptr<FileJobRun> run = std::move(*made);
  auto refuse = [&](const std::string& text) {
    run->close();
    fail(e, text);
    return false;
  };
  if (run->resumedAtWindow() != record.windowsCommitted) {
    co_return refuse("This job's checkpoint (window " + std::to_string(record.windowsCommitted) +
                     ") does not match the engine as loaded (" + packIDs(record.provenance) + " before, " +
                     packIDs(run->provenance()) + " now): start a new job");
  }
  if (run->audioResumeFromSample() != record.audioResumeFromSample) {
    co_return refuse("the checkpoint resumes at sample " + std::to_string(run->audioResumeFromSample()) +
                     ", the job at " + std::to_string(record.audioResumeFromSample));
  }
  if (e.audio && e.audio->firstSample() != static_cast<std::uint64_t>(run->audioResumeFromSample())) {
    co_return refuse("the audio starts at sample " + std::to_string(e.audio->firstSample()) +
                     ", the job resumes at " + std::to_string(run->audioResumeFromSample()));
  }
  e.run = run;
  e.fed = run->audioResumeFromSample();
  e.finishing = false;
  record.provenance = run->provenance();
  record.windowsTotalEstimate = estimate(record, false);
  setState(e, JobState{JobState::Running{}});
  log_("JOBS " + record.id.description() + " run from window " + std::to_string(run->resumedAtWindow()) +
       ", sample " + std::to_string(run->audioResumeFromSample()));
  co_return true;
}

bool FileJobManager::commitWindow(Entry& entry, FileJobCommit commit) {
  protocol::WindowResult window = std::move(commit.window);
  if (entry.record.request.words == protocol::JobWords::none) {
    window.words.clear();
    window.retimed.clear();
  }
  const std::uint32_t expected = entry.record.windowsCommitted;
  if (window.index != expected) {
    fail(entry, "the engine committed window " + std::to_string(window.index) + ", expected " + std::to_string(expected));
    return false;
  }
  FileJobRecord advanced = entry.record;
  advanced.windowsCommitted += 1;
  advanced.committedThrough = commit.committedThrough;
  advanced.audioResumeFromSample = commit.audioResumeFromSample;
  advanced.windowsTotalEstimate = estimate(advanced, false);
  advanced.updatedAt = JobDate::now();
  std::optional<std::vector<std::uint8_t>> checkpoint = std::move(commit.checkpoint);
  auto saved = store_.append(window, advanced.id);
  if (saved) saved = store_.save(advanced, checkpoint);
  if (!saved) {
    fail(entry, "Saving window " + std::to_string(window.index) + " failed: " + saved.error().description());
    return false;
  }
  entry.record = std::move(advanced);
  entry.checkpoint = std::move(checkpoint);
  emit(entry.record.owner, ServerMessage{ServerMessage::JobWindow{entry.record.id, window}});
  emit(entry.record.owner, ServerMessage{ServerMessage::JobChanged{{snapshot(entry.record)}}});
  return true;
}

void FileJobManager::settle(Entry& entry) {
  if (entry.busy || hasEnded(entry.record.state)) return;
  if (entry.control->get(Control::cancel)) {
    end(entry, JobState{JobState::Cancelled{}});
    return;
  }
  if (entry.record.state.value.is<JobState::Failed>()) return;
  if (entry.control->get(Control::pause) && !entry.record.state.value.is<JobState::Paused>()) {
    setState(entry, JobState{JobState::Paused{}});
  }
  if (entry.record.state.value.is<JobState::Preempted>()) setState(entry, JobState{JobState::Running{}});
  if (!entry.audio) settleDetached(entry);
}

Async<FileJobManager::Fed> FileJobManager::offActor(std::function<Fed()> work) {
  TAMSEL_CHECK(isCurrent(), "the engine hop is entered from the job manager's executor");
  co_return co_await hop<Fed>(engineQueue_.executor(), std::move(work));
}

}  // namespace tamsel::link
