// The job messages served over the protocol server: every refusal of the reply table, owners that
// see only their own jobs, pause and cancel while a window is in flight, events on every connection
// of an owner, and streamed job audio under credit.
#include <gmock/gmock.h>

#include "link/client/protocol_client.h"
#include "link/jobs/path_audio.h"
#include "link/jobs/tests/job_rig.h"
#include "link/server/tests/server_fixture.h"
#include "platform/testing/eventually.h"
#include "platform/testing/run_command.h"

#include <fstream>

namespace tamsel::link {
namespace {

using protocol::ClientMessage;
using protocol::JobID;
using protocol::JobRequest;
using protocol::JobState;
using protocol::ProtocolError;
using protocol::ProtocolErrorCode;
using protocol::RequestID;
using protocol::ServerMessage;
using protocol::StreamID;
using testing::RawPeer;
using testing::ServerHarness;

const std::string kOwner = "local/K4HX7QM2WL/org.tamsel.tests";

struct RequestRig : testing::JobRig {
  explicit RequestRig(protocol::Limits limits = protocol::Limits::standard()) : limits(limits) {}
  ~RequestRig() {
    stop();
    harness.reset();
  }
  void serve() {
    start();
    harness.emplace(limits, std::nullopt, true, manager);
  }
  FileJobRecord seed(JobState state, protocol::JobSource source, std::string owner = kOwner) {
    FileJobRecord r = testing::jobRecord(std::move(state), std::move(source), std::move(owner), 1000);
    if (hasEnded(r.state)) r.endedAt = JobDate::now();
    EXPECT_TRUE(store.create(r));
    return r;
  }
  protocol::Limits limits;
  std::optional<ServerHarness> harness;
};

ClientMessage jobStart(std::uint64_t request, protocol::JobSource source, std::string key = "k",
                       std::optional<std::string> language = std::nullopt) {
  JobRequest job{std::move(source), std::nullopt, protocol::JobWords::aligned, std::move(key)};
  if (language) job.language = protocol::Language{*language};
  return {ClientMessage::JobStart{RequestID{request}, std::move(job)}};
}
template <class C>
ClientMessage onJob(const JobID& id) {
  return testing::single<C>(id);
}

// Sends `message`, then a jobList as a marker; answers the errors that came before the marker's reply.
std::vector<ProtocolError> errorsOf(RawPeer& peer, const ClientMessage& message) {
  peer.send(message);
  peer.send(testing::single<ClientMessage::JobList>(RequestID{999}));
  std::vector<ProtocolError> errors;
  for (;;) {
    auto next = peer.next();
    if (!next) {
      ADD_FAILURE() << "the connection ended";
      return errors;
    }
    if (const auto* error = next->value.as<ServerMessage::Error>()) errors.push_back(error->error);
    if (const auto* jobs = next->value.as<ServerMessage::Jobs>(); jobs && jobs->request.rawValue == 999) return errors;
  }
}

TEST(JobRequests, RefusalsCarryTheirCodeTextAndIds) {
  RequestRig rig;
  auto finished = rig.seed({JobState::Finished{}}, testing::pathSource());
  auto failed = rig.seed({JobState::Failed{"boom"}}, testing::pathSource());
  auto cancelled = rig.seed({JobState::Cancelled{}}, testing::pathSource());
  auto paused = rig.seed({JobState::Paused{}}, testing::pathSource());
  auto waiting = rig.seed({JobState::WaitingForAudio{}}, testing::streamSource(7, 32000));
  auto queuedStream = rig.seed({JobState::WaitingForAudio{}}, testing::streamSource(8, 32000));
  auto failedStream = rig.seed({JobState::Failed{"boom"}}, testing::streamSource(9, 32000));
  auto finishedStream = rig.seed({JobState::Finished{}}, testing::streamSource(10, 32000));
  auto foreign = rig.seed({JobState::Finished{}}, testing::pathSource(), "device/" + std::string(64, 'a'));
  FileJobRecord broken = rig.seed({JobState::Finished{}}, testing::pathSource());
  protocol::WindowResult w;
  ASSERT_TRUE(rig.store.append(w, broken.id));
  broken.windowsCommitted = 1;
  ASSERT_TRUE(rig.store.save(broken, std::nullopt));
  rig.serve();
  // Unreadable after loading: the windows file is now a folder.
  ASSERT_EQ(rig.records().size(), 10u);
  const auto windowsFile = rig.store.root() / broken.id.description() / "windows.jsonl";
  std::filesystem::remove(windowsFile);
  std::filesystem::create_directory(windowsFile);

  RawPeer peer = rig.harness->welcomed();
  RawPeer other = rig.harness->welcomed();
  // A queued stream job has audio on `other`.
  ASSERT_TRUE(errorsOf(other, {ClientMessage::JobAttachAudio{queuedStream.id, StreamID{8}}}).empty());

  const JobID unknown{platform::Uuid::random()};
  const std::string relative = PathAudio::check("talk.wav").error().description();
  auto id = [](const FileJobRecord& r) { return r.id.description(); };
  auto error = [](ProtocolErrorCode code, std::string text, std::optional<std::uint64_t> request,
                  std::optional<std::uint64_t> stream, std::optional<JobID> job) {
    return ProtocolError{code, std::move(text), request ? std::optional(RequestID{*request}) : std::nullopt,
                         stream ? std::optional(StreamID{*stream}) : std::nullopt, job};
  };
  using C = ProtocolErrorCode;
  struct Row {
    const char* name;
    ClientMessage message;
    std::optional<ProtocolError> expected;  // none: no reply at all
  };
  const std::string pinned = "language de cannot be pinned: Tamsel detects the language per window (send nil)";
  const std::vector<Row> rows = {
      {"unknown job", onJob<ClientMessage::JobPause>(unknown),
       error(C::unknownJob, "no job " + unknown.description(), {}, {}, unknown)},
      {"another owner's job", {ClientMessage::JobGet{RequestID{5}, foreign.id, std::nullopt}},
       error(C::unknownJob, "no job " + id(foreign), 5, {}, foreign.id)},
      {"pinned language, no key", jobStart(6, testing::pathSource(), "", "de"), error(C::badRequest, pinned, 6, {}, {})},
      {"empty key", jobStart(7, testing::pathSource(), ""), error(C::badRequest, "clientJobKey is empty", 7, {}, {})},
      {"relative path", jobStart(8, testing::pathSource("talk.wav")), error(C::failed, relative, 8, {}, {})},
      {"no total", jobStart(9, testing::streamSource(9, 0)), error(C::badRequest, "totalSamples 0", 9, {}, {})},
      {"total past 2^63 - 1", jobStart(10, testing::streamSource(9, 1ull << 63)),
       error(C::badRequest, "totalSamples 9223372036854775808", 10, {}, {})},
      {"end of audio, no stream", onJob<ClientMessage::JobEndOfAudio>(waiting.id),
       error(C::badRequest, "job " + id(waiting) + " has no audio stream on this connection", {}, {}, waiting.id)},
      {"end of audio, stream on another connection", onJob<ClientMessage::JobEndOfAudio>(queuedStream.id),
       error(C::badRequest, "job " + id(queuedStream) + " has no audio stream on this connection", {}, {}, queuedStream.id)},
      {"end of audio, finished", onJob<ClientMessage::JobEndOfAudio>(finished.id), std::nullopt},
      {"attach to a file job", {ClientMessage::JobAttachAudio{paused.id, StreamID{11}}},
       error(C::badRequest, "job " + id(paused) + " reads a file; it takes no audio", {}, 11, paused.id)},
      {"attach to a failed job", {ClientMessage::JobAttachAudio{failedStream.id, StreamID{11}}},
       error(C::badRequest, "job " + id(failedStream) + " failed: resume it first (jobResume)", {}, 11, failedStream.id)},
      {"attach to a finished job", {ClientMessage::JobAttachAudio{finishedStream.id, StreamID{11}}},
       error(C::badRequest, "job " + id(finishedStream) + " is finished and needs no new audio", {}, 11,
             finishedStream.id)},
      {"attach to a queued job", {ClientMessage::JobAttachAudio{queuedStream.id, StreamID{11}}},
       error(C::badRequest, "job " + id(queuedStream) + " is queued and has no new audio", {}, 11, queuedStream.id)},
      {"pause finished", onJob<ClientMessage::JobPause>(finished.id),
       error(C::badRequest, "job " + id(finished) + " is finished", {}, {}, finished.id)},
      {"pause failed", onJob<ClientMessage::JobPause>(failed.id),
       error(C::badRequest, "job " + id(failed) + " is failed(message: \"boom\")", {}, {}, failed.id)},
      {"pause paused", onJob<ClientMessage::JobPause>(paused.id), std::nullopt},
      {"resume cancelled", onJob<ClientMessage::JobResume>(cancelled.id),
       error(C::badRequest, "job " + id(cancelled) + " is cancelled; only a paused or failed job resumes", {}, {},
             cancelled.id)},
      {"cancel finished", onJob<ClientMessage::JobCancel>(finished.id),
       error(C::badRequest, "job " + id(finished) + " is finished", {}, {}, finished.id)},
      // A waiting job takes audio, is paused with it, and refuses a second stream.
      {"attach to a waiting job", {ClientMessage::JobAttachAudio{waiting.id, StreamID{15}}}, std::nullopt},
      {"pause it", onJob<ClientMessage::JobPause>(waiting.id), std::nullopt},
      {"attach again", {ClientMessage::JobAttachAudio{waiting.id, StreamID{16}}},
       error(C::badRequest, "job " + id(waiting) + " already has its audio", {}, 16, waiting.id)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto errors = errorsOf(peer, row.message);
    if (row.expected) {
      EXPECT_THAT(errors, ::testing::ElementsAre(*row.expected));
    } else {
      EXPECT_THAT(errors, ::testing::IsEmpty());
    }
  }
  auto unreadable = errorsOf(peer, {ClientMessage::JobGet{RequestID{12}, broken.id, std::nullopt}});
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].code, C::failed);
  EXPECT_THAT(unreadable[0].message, ::testing::StartsWith("Reading job " + id(broken) + "'s windows failed: "));
  EXPECT_EQ(unreadable[0].request, RequestID{12});
  EXPECT_EQ(unreadable[0].job, broken.id);
  // A job folder that cannot be made (the root is now a file); and a manager that is stopping.
  std::filesystem::rename(rig.store.root(), rig.folder.path() / "moved");
  std::ofstream(rig.store.root()) << "not a folder";
  auto unsaved = errorsOf(peer, jobStart(13, testing::streamSource(13, 100)));
  ASSERT_EQ(unsaved.size(), 1u);
  EXPECT_EQ(unsaved[0].code, C::failed);
  EXPECT_THAT(unsaved[0].message, ::testing::StartsWith("Saving the job failed: "));
  EXPECT_EQ(unsaved[0].request, RequestID{13});
  // The stream the refused job had registered is gone again: its id can be opened anew.
  EXPECT_THAT(errorsOf(peer, {ClientMessage::LiveStart{{StreamID{13}, std::nullopt}}}), ::testing::IsEmpty());
  rig.stop();
  EXPECT_THAT(errorsOf(peer, jobStart(14, testing::streamSource(14, 100))),
              ::testing::ElementsAre(error(C::unavailable, "Tamsel is quitting", 14, {}, {})));
  // No refusal changed a state; the paused job stays paused.
  EXPECT_EQ(rig.record(paused.id).state, JobState{JobState::Paused{}});
  EXPECT_EQ(rig.record(queuedStream.id).state, JobState{JobState::Queued{}});
}

TEST(JobRequests, OwnersAreNamedByThePeer) {
  const std::string hex(64, 'c');
  EXPECT_EQ(jobOwner(PeerIdentity::device(*EndpointID::fromHex(hex))).rawValue, "device/" + hex);
  EXPECT_EQ(jobOwner(PeerIdentity::local(testing::passingLocal())).rawValue, kOwner);
  EXPECT_EQ(jobOwner(PeerIdentity::unverified("no audit token")).rawValue, "unverified/no audit token");
}

TEST(JobRequests, OnlyLocalAppsNameFiles) {
  RequestRig rig;
  rig.serve();
  const auto wav = rig.folder.path() / "talk.wav";
  platform::testing::runCommand("sox -n -r 16000 -c 1 '" + wav.string() + "' synth 1 sine 440");
  RawPeer phone = rig.harness->welcomed(PeerIdentity::device(*EndpointID::fromHex(std::string(64, 'b'))));
  EXPECT_THAT(errorsOf(phone, jobStart(3, testing::pathSource(wav.string()))),
              ::testing::ElementsAre(ProtocolError{ProtocolErrorCode::forbidden,
                                                   "only local apps may name a file: stream the audio instead",
                                                   RequestID{3}, std::nullopt, std::nullopt}));
  EXPECT_TRUE(rig.records().empty());
}

TEST(JobRequests, ResumesAndCancelsByStateAndSource) {
  RequestRig rig;
  auto failedFile = rig.seed({JobState::Failed{"boom"}}, testing::pathSource("/nowhere/talk.wav"));
  auto failedStream = rig.seed({JobState::Failed{"boom"}}, testing::streamSource(3, 32000));
  auto pausedStream = rig.seed({JobState::Paused{}}, testing::streamSource(4, 32000));
  rig.serve();
  RawPeer peer = rig.harness->welcomed();
  ASSERT_THAT(errorsOf(peer, onJob<ClientMessage::JobResume>(failedStream.id)), ::testing::IsEmpty());
  ASSERT_THAT(errorsOf(peer, onJob<ClientMessage::JobResume>(pausedStream.id)), ::testing::IsEmpty());
  ASSERT_THAT(errorsOf(peer, onJob<ClientMessage::JobCancel>(failedFile.id)), ::testing::IsEmpty());
  std::map<std::string, std::string> states;
  for (const auto& r : rig.records()) states[r.id.description()] = stateText(r.state);
  EXPECT_EQ(states[failedStream.id.description()], "waitingForAudio");
  EXPECT_EQ(states[pausedStream.id.description()], "waitingForAudio");
  EXPECT_EQ(states[failedFile.id.description()], "cancelled");
  EXPECT_GE(rig.log->indexOf("JOBS " + failedStream.id.description() + " resume from window 0 → waitingForAudio"), 0);
}

TEST(JobRequests, PauseAndCancelDuringAFeedSettleAfterIt) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "pause");
    RequestRig rig;
    rig.engine->holdFeeds = true;
    auto job = rig.seedDecoded(48000, 1000, kOwner);
    rig.serve();
    RawPeer peer = rig.harness->welcomed();
    ASSERT_TRUE(rig.engine->waitUntil([&] { return rig.engine->feedsWaiting == 1; }));
    if (cancel) {
      peer.send(onJob<ClientMessage::JobCancel>(job.id));
    } else {
      peer.send(onJob<ClientMessage::JobPause>(job.id));
    }
    ASSERT_GE(rig.waitFor(std::string(cancel ? " cancel" : " pause") + " after the window in flight"), 0);
    EXPECT_EQ(rig.record(job.id).state, JobState{JobState::Running{}});  // until the feed returns
    rig.engine->openFeeds();
    if (cancel) {
      ASSERT_GE(rig.waitFor(job.id.description() + " cancelled after 1 windows"), 0);
      EXPECT_EQ(rig.record(job.id).state, JobState{JobState::Cancelled{}});
    } else {
      auto changed = peer.expect<ServerMessage::JobChanged>();
      while (changed.payload.state != JobState{JobState::Paused{}}) changed = peer.expect<ServerMessage::JobChanged>();
      EXPECT_EQ(changed.payload.windowsCommitted, 1u);
      ASSERT_THAT(errorsOf(peer, onJob<ClientMessage::JobResume>(job.id)), ::testing::IsEmpty());
      ASSERT_GE(rig.waitFor(job.id.description() + " finished after 3 windows"), 0);
    }
  }
}

struct Connected {
  std::shared_ptr<ProtocolClient> client;
  std::mutex lock;
  std::vector<protocol::ServerMessage> events;
  std::size_t count(std::string_view name) {
    std::lock_guard guard(lock);
    return std::ranges::count_if(events, [&](const auto& m) { return m.value.caseName() == name; });
  }
};

std::unique_ptr<Connected> connectClient(RequestRig& rig, LocalPeerIdentity identity) {
  auto pair = LocalSocketConnection::pair();
  EXPECT_TRUE(pair);
  rig.harness->server->serve(pair->first, PeerIdentity::local(std::move(identity)));
  auto connected = std::make_unique<Connected>();
  connected->client = ProtocolClient::make(pair->second, testing::hello());
  auto welcome = connected->client->welcomeBlocking(std::chrono::seconds(20));
  EXPECT_TRUE(welcome && welcome->capabilities.contains(protocol::Capability::fileJobs) &&
              welcome->capabilities.contains(protocol::Capability::alignedWords));
  connected->client->onJobEvents([c = connected.get()](const protocol::ServerMessage& m) {
    std::lock_guard guard(c->lock);
    c->events.push_back(m);
  });
  EXPECT_TRUE(connected->client->jobs());  // subscribes the connection
  return connected;
}

TEST(JobRequests, EveryConnectionOfTheOwnerHearsOfItsJobsAndNoOtherDoes) {
  RequestRig rig;
  rig.serve();
  const auto wav = rig.folder.path() / "talk.wav";
  platform::testing::runCommand("sox -n -r 44100 -c 2 '" + wav.string() + "' synth 2.5 sine 440");
  auto first = connectClient(rig, testing::passingLocal());
  auto second = connectClient(rig, testing::passingLocal());
  LocalPeerIdentity stranger = testing::passingLocal();
  stranger.signingIdentifier = "org.tamsel.other";
  auto third = connectClient(rig, stranger);

  auto started = first->client->startJob({testing::pathSource(wav.string()), std::nullopt, protocol::JobWords::none, "talk"});
  ASSERT_TRUE(started);
  EXPECT_EQ(started->state, JobState{JobState::Queued{}});
  ASSERT_GE(rig.waitFor(started->id.description() + " finished after 3 windows"), 0);
  EXPECT_GE(rig.log->indexOf("JOBS " + started->id.description() + " decoded " + wav.string() +
                             ": 40000 samples (2.5 s) in "),
            0);
  auto detail = second->client->job(started->id, std::nullopt);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->first.state, JobState{JobState::Finished{}});
  ASSERT_EQ(detail->second.size(), 3u);
  for (const auto& window : detail->second) EXPECT_TRUE(window.words.empty());  // words: none
  auto after = second->client->job(started->id, 2);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->second.empty());
  EXPECT_FALSE(third->client->job(started->id, std::nullopt));  // no job of its owner

  // The server's log line comes before each connection's reader has taken the last events in.
  for (auto* c : {first.get(), second.get()}) {
    EXPECT_TRUE(platform::testing::eventually([c] {
      std::lock_guard guard(c->lock);
      if (c->events.empty()) return false;
      const auto* changed = c->events.back().value.as<ServerMessage::JobChanged>();
      return changed && changed->payload.state == JobState{JobState::Finished{}};
    }));
    EXPECT_EQ(c->count("jobWindow"), 3u);
  }
  EXPECT_EQ(third->count("jobWindow") + third->count("jobChanged"), 0u);
  auto listed = third->client->jobs();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  for (auto* c : {first.get(), second.get(), third.get()}) c->client->close();
}

TEST(JobRequests, StreamedAudioPassesTheLedger) {
  protocol::Limits limits = protocol::Limits::standard();
  limits.initialAudioCreditBytes = 4 * 32000;  // two windows' worth
  RequestRig rig(limits);
  rig.serve();
  RawPeer peer = rig.harness->welcomed();
  peer.send(jobStart(1, testing::streamSource(5, 40000)));
  const JobID job = peer.expect<ServerMessage::JobStarted>().answer.id;
  peer.sendAudio(StreamID{5}, 0, testing::ramp(16000));
  peer.sendAudio(StreamID{5}, 16000, testing::ramp(16000, 16000));
  // Credit comes back as the runner consumes; then the last half window fits.
  auto credit = peer.expect<ServerMessage::Credit>();
  EXPECT_EQ(credit.payload.stream, StreamID{5});
  peer.sendAudio(StreamID{5}, 32000, testing::ramp(8000, 32000));
  peer.send(onJob<ClientMessage::JobEndOfAudio>(job));
  ASSERT_GE(rig.waitFor(job.description() + " finished after 3 windows"), 0);
  EXPECT_EQ(rig.windowTexts(job, 3).size(), 3u);

  // Refusals: a gap and an overdraft cancel the stream; the job waits for audio again.
  struct Case {
    const char* name;
    std::uint64_t first;
    std::int64_t count;
    ProtocolErrorCode code;
  };
  std::uint64_t stream = 20, request = 20;
  for (const auto& c : {Case{"gap", 100, 10, ProtocolErrorCode::badRequest},
                        Case{"over credit", 0, 40000, ProtocolErrorCode::creditExceeded}}) {
    SCOPED_TRACE(c.name);
    peer.send(jobStart(++request, testing::streamSource(++stream, 64000)));
    const JobID id = peer.expect<ServerMessage::JobStarted>().answer.id;
    peer.sendAudio(StreamID{stream}, c.first, testing::ramp(c.count));
    auto refused = peer.expect<ServerMessage::Error>().error;
    EXPECT_EQ(refused.code, c.code);
    EXPECT_EQ(refused.stream, StreamID{stream});
    EXPECT_EQ(refused.job, id);
    EXPECT_TRUE(rig.harness->log.waitFor("job " + id.description() + " audio s" + std::to_string(stream) +
                                         " cancelled (" + std::string(protocol::name(c.code)) + ")"));
    auto changed = peer.expect<ServerMessage::JobChanged>().payload;
    while (changed.id != id) changed = peer.expect<ServerMessage::JobChanged>().payload;
    EXPECT_EQ(changed.state, JobState{JobState::WaitingForAudio{}});
    EXPECT_GE(rig.log->indexOf("JOBS " + id.description() + " audio detached at sample 0: " +
                               std::string(protocol::name(c.code))),
              0);
  }
}

}  // namespace
}  // namespace tamsel::link
