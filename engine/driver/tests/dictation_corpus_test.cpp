#include "engine/driver/dictation_corpus.h"
#include "engine/tests/engine_test_support.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/testing/float_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::testing::runCommand;
using Date = DictationCorpus::Date;

std::string output(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
  std::string out;
  char buffer[512];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

using testing::fileBytes;
void writeBytes(const fs::path& path, std::span<const uint8_t> bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// An "audio.wav" as the recording writes it.
void writeRecordingWAV(const fs::path& path, const std::vector<float>& samples) {
  const auto header = DictationRecording::wavHeader(static_cast<int64_t>(samples.size()));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), header.size());
  out.write(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

void writeLines(const fs::path& path, const std::vector<json>& lines) {
  std::ofstream out(path);
  for (const auto& line : lines) out << line.dump() << "\n";
}

const Date kNow = std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + std::chrono::hours(12);

// Sets the change time of the folder and of everything directly in it to `age` seconds before kNow.
void age(const fs::path& folder, int seconds) {
  const auto epoch = std::chrono::duration_cast<std::chrono::seconds>(kNow.time_since_epoch()).count() - seconds;
  runCommand("touch -h -d @" + std::to_string(epoch) + " " + folder.string() + "/* " + folder.string());
}

TEST(DictationCorpusTest, PendingTakesSettledFinishedRecordingsOfEnoughAudio) {
  platform::testing::TempFolder store("corpus-pending");
  const fs::path base = store.path();
  struct Case {
    std::string day, name;
    int64_t wavBytes;
    std::string endKind;  // "" leaves the recording unfinished
    int ageSeconds;
    bool uploaded = false, marker = false, audio = true;
    json session = json::object();
  };
  const std::vector<Case> cases = {
      {"2026-12-14", "2026-12-14T10-00-00Z", 6444, "end", 100},
      {"2026-12-14", "2026-12-14T10-00-01Z", 6445, "end", 100},
      {"2026-12-14", "2026-12-14T10-00-02Z", 8044, "final", 44},
      {"2026-12-14", "2026-12-14T10-00-03Z", 8044, "final", 45, false, true},
      {"2026-12-14", "2026-12-14T10-00-04Z", 8044, "", 3599},
      {"2026-12-14", "2026-12-14T10-00-05Z", 8044, "", 3600},
      {"2026-12-14", "2026-12-14T10-00-06Z", 8044, "inserted", 100, true, true},
      {"2026-12-14", "2026-12-14T10-00-07Z", 8044, "inserted", 100, false, false, false},
      {"2026-12-14", "2026-12-14T10-00-08Z-2", 8044, "end", 100, false, false, true,
       {{"kind", "session"}, {"client", "laptop"}, {"device", "desk"}, {"route", "macos"}}},
      {"2026-12-14", "refused-by-rule-000000", 8044, "end", 100},
      {"2026-12-14", "short", 8044, "end", 100, false, false, true, {{"kind", "session"}, {"device", "desk"}}},
      {"2026-12-14", ".hidden", 8044, "end", 100},
      {"2026-12-13", "2026-12-13T09-15-30Z", 8044, "end", 100},
      {".2026-12-12", "2026-12-12T09-15-30Z", 8044, "end", 100},
  };
  for (const auto& c : cases) {
    const fs::path folder = base / c.day / c.name;
    fs::create_directories(folder);
    if (c.audio) std::ofstream(folder / "audio.wav", std::ios::binary) << std::string(c.wavBytes, '\0');
    std::vector<json> lines = {c.session.empty() ? json{{"kind", "session"}} : c.session, {{"kind", "pulse"}}};
    if (!c.endKind.empty()) lines.push_back({{"kind", c.endKind}});
    writeLines(folder / "events.jsonl", lines);
    if (c.uploaded) std::ofstream(folder / DictationCorpus::uploadedFile) << "{}";
    if (c.marker) std::ofstream(folder / DictationCorpus::markerFile) << "{}";
    age(folder, c.ageSeconds);
  }
  std::ofstream(base / "2026-12-11") << "a day folder that is a file";

  std::vector<json> sessionRecords;
  auto rule = [&](const std::string& name, const json& session) -> std::optional<std::string> {
    sessionRecords.push_back(session);
    if (name.starts_with("refused")) return std::nullopt;
    return "dictation-" + name;
  };
  const auto sessions = DictationCorpus::pending(base, "this-machine", false, kNow, rule);
  std::vector<std::string> ids;
  for (const auto& s : sessions) ids.push_back(s.clientID);
  EXPECT_EQ(ids, (std::vector<std::string>{"dictation-2026-12-13T09-15-30Z", "dictation-2026-12-14T10-00-01Z",
                                           "dictation-2026-12-14T10-00-03Z", "dictation-2026-12-14T10-00-05Z",
                                           "dictation-2026-12-14T10-00-08Z-2", "dictation-short"}));
  ASSERT_EQ(sessions.size(), 6u);
  EXPECT_EQ(sessions[1].wavBytes, 6445);
  EXPECT_EQ(sessions[1].seconds, 6401.0 / 64000);
  EXPECT_EQ(sessions[1].day, "2026-12-14");
  EXPECT_EQ(sessions[1].directory, base / "2026-12-14" / "2026-12-14T10-00-01Z");
  EXPECT_EQ(sessions[1].device, "this-machine");
  EXPECT_FALSE(sessions[1].route);
  EXPECT_EQ(DictationRecording::internetDateTime(sessions[0].recordedAt), "2026-12-13T09:15:30Z");
  EXPECT_EQ(DictationRecording::internetDateTime(sessions[4].recordedAt), "2026-12-14T10:00:08Z");
  EXPECT_EQ(sessions[4].device, "laptop");  // "client" before "device"
  EXPECT_EQ(sessions[4].route, "macos");
  EXPECT_EQ(sessions[5].device, "desk");
  EXPECT_EQ(sessions[5].recordedAt, kNow);  // a name too short to hold a date

  // With markers required, only the marked recordings remain.
  const auto marked = DictationCorpus::pending(base, "this-machine", true, kNow, rule);
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0].clientID, "dictation-2026-12-14T10-00-03Z");
  EXPECT_TRUE(DictationCorpus::pending(base / "none", "x", false, kNow, rule).empty());
}

TEST(DictationCorpusTest, RecordedAtReadsTheFolderNamesStart) {
  const struct {
    const char* name;
    const char* date;  // "" for none
  } cases[] = {{"2025-03-04T09-15-30Z-2", "2025-03-04T09:15:30Z"}, {"2025-03-04T09-15-30Z", "2025-03-04T09:15:30Z"},
               {"2025-03-04T09-15-30", ""},  {"2025-03-04T09-15-3Z", ""}, {"2025-02-30T09-15-30Z", ""},
               {"2025-03-04T25-15-30Z", ""}, {"2025-03-04X09-15-30Z", "2025-03-04T09:15:30Z"}, {"dictation-of-today-Z", ""}};
  for (const auto& c : cases) {
    const auto date = DictationCorpus::recordedAt(c.name);
    EXPECT_EQ(date ? DictationRecording::internetDateTime(*date) : "", c.date) << c.name;
  }
}

TEST(DictationCorpusTest, SummaryTotalsAndGroupsNewestDayFirst) {
  const DictationCorpus::Summary none(std::span<const DictationCorpus::Session>{});
  EXPECT_EQ(none, DictationCorpus::Summary());
  EXPECT_TRUE(none.groups.empty());
  auto session = [](std::string day, std::string device, double seconds) {
    return DictationCorpus::Session{.day = std::move(day), .seconds = seconds,
                                    .wavBytes = static_cast<int64_t>(seconds * 64000) + 44, .device = std::move(device)};
  };
  const std::vector<DictationCorpus::Session> sessions = {session("2026-12-13", "b", 1.5), session("2026-12-14", "a", 2),
                                                          session("2026-12-14", "b", 0.5), session("2026-12-14", "a", 1)};
  const DictationCorpus::Summary summary(sessions);
  EXPECT_EQ(summary.count, 4);
  EXPECT_DOUBLE_EQ(summary.seconds, 5);
  EXPECT_EQ(summary.wavBytes, 5 * 64000 + 4 * 44);
  EXPECT_EQ(summary.uploadBytes, 4 * 1200 + 22400);  // 5 s × 4000 bytes/s × 1.12
  using Group = DictationCorpus::Summary::Group;
  EXPECT_EQ(summary.groups, (std::vector<Group>{{"2026-12-14", "b", 1, 0.5}, {"2026-12-14", "a", 2, 3},
                                                {"2026-12-13", "b", 1, 1.5}}));
  EXPECT_EQ(summary.groups[0].id(), "2026-12-14 b");
}

TEST(DictationCorpusTest, MetadataDescribesTheLastRecordsAndLeavesNullsOut) {
  platform::testing::TempFolder store("corpus-metadata");
  const fs::path folder = store.path() / "2026-12-14" / "2026-12-14T23-00-39Z";
  fs::create_directories(folder);
  writeLines(folder / "events.jsonl",
             {{{"kind", "session"}, {"t", 0}, {"client", "laptop"}, {"route", "macos"}, {"languages", {"English"}},
               {"vocabulary", {"Tamsel"}}, {"pulseMs", 320}, {"encoderPolicy", "ring:4:1:lazy:b2+1:p32"},
               {"adapter", nullptr}, {"pack", "tiny"}},
              {{"kind", "mailbox"}, {"sid", 7}},
              {{"kind", "pulse"}, {"transcript", "hello"}, {"detectedLanguage", "en"}},
              {{"kind", "final"}, {"transcript", "hello world"}, {"detectedLanguage", "de"}, {"languageSource", "detected"},
               {"audio", 2.25}},
              {{"kind", "end"}, {"audio", 2.5}},
              {{"kind", "inserted"}, {"text", "first"}, {"app", "org.editor"}},
              {{"kind", "inserted"}, {"app", "org.mail"}, {"mode", "paste"}, {"submitted", false}},
              {{"kind", "kept"}, {"kept", true}}});
  std::ofstream(folder / "events.jsonl", std::ios::app) << "[1,2]\nnot json\n";
  DictationCorpus::Session session{.directory = folder, .day = "2026-12-14",
                                   .recordedAt = *DictationCorpus::recordedAt("2026-12-14T23-00-39Z")};
  const json expected = {
      {"recorded_at", "2026-12-14T23:00:39Z"},
      {"transcript", ""},
      {"source",
       {{"session", "2026-12-14T23-00-39Z"}, {"day", "2026-12-14"}, {"text_from", "inserted"}, {"device", "uploader"},
        {"client", "laptop"}, {"route", "macos"}, {"app", "org.mail"}, {"mode", "paste"}, {"submitted", false},
        {"kept", true}, {"mailbox_sid", 7}, {"languages", {"English"}}, {"detected_language", "de"},
        {"language_source", "detected"}, {"vocabulary", {"Tamsel"}}, {"pack", "tiny"},
        {"encoder_policy", "ring:4:1:lazy:b2+1:p32"}, {"pulse_ms", 320}, {"audio_s", 2.5},
        {"audio", {{"codec", "opus"}, {"container", "mp4"}, {"bitrate", 32000}, {"from", "audio.wav 16 kHz float32"}}}}}};
  EXPECT_EQ(DictationCorpus::metadata(session, "uploader"), expected);
  EXPECT_EQ(DictationCorpus::readEvents(folder).lines.size(), 8u);

  // Without "inserted", the final transcript; without any record, nothing but the fixed entries.
  writeLines(folder / "events.jsonl", {{{"kind", "pulse"}, {"transcript", "hel"}, {"detectedLanguage", "en"}},
                                       {{"kind", "final"}, {"transcript", "hello"}, {"audio", 1.5}}});
  auto described = DictationCorpus::metadata(session, "uploader");
  EXPECT_EQ(described["transcript"], "hello");
  EXPECT_EQ(described["source"]["text_from"], "final");
  EXPECT_EQ(described["source"]["audio_s"], 1.5);
  EXPECT_FALSE(described["source"].contains("detected_language"));  // the final record's, which has none
  fs::remove(folder / "events.jsonl");
  described = DictationCorpus::metadata(session, "uploader");
  EXPECT_EQ(described["transcript"], "");
  EXPECT_EQ(described["source"]["text_from"], "none");
  EXPECT_EQ(described["source"].size(), 5u);
  // A journal that is not UTF-8 is not read at all.
  std::ofstream(folder / "events.jsonl") << "{\"kind\":\"session\",\"client\":\"x\"}\n\xff\n";
  EXPECT_TRUE(DictationCorpus::readEvents(folder).lines.empty());
}

TEST(DictationCorpusTest, AnUnfinishedHeaderIsRepairedAndOtherHeadersAreLeftAlone) {
  platform::testing::TempFolder store("corpus-samples");
  const fs::path wav = store.path() / "audio.wav";
  const std::vector<float> samples = {0.25f, -0.5f, 0.75f};
  // Left by a killed recorder: a header for zero samples, the samples, half a sample.
  const auto header = DictationRecording::wavHeader(0);
  auto bytes = std::vector<uint8_t>(header.begin(), header.end());
  bytes.resize(44 + 12 + 2, 0x7f);
  std::memcpy(bytes.data() + 44, samples.data(), 12);
  writeBytes(wav, bytes);
  EXPECT_EQ(DictationCorpus::recordedSamples(wav).value(), samples);
  // A finished header is used as it is: the data size bounds the samples.
  writeRecordingWAV(wav, samples);
  EXPECT_EQ(DictationCorpus::recordedSamples(wav).value(), samples);
  // Another writer's header is not ours to repair; sox's 16-bit file reads through the parser.
  runCommand("sox -n -r 16000 -c 1 -b 16 " + wav.string() + " synth 0.01 sine 300");
  EXPECT_EQ(DictationCorpus::recordedSamples(wav).value().size(), 160u);
  // Errors: not there, not WAVE, another rate, no audio.
  EXPECT_NE(DictationCorpus::recordedSamples(store.path() / "none.wav").error().description().find("none.wav"),
            std::string::npos);
  std::ofstream(wav) << "not a wave file at all, but long enough to look at its header";
  EXPECT_EQ(DictationCorpus::recordedSamples(wav).error().description(), "not a RIFF/WAVE file");
  runCommand("sox -n -r 44100 -c 1 -b 16 " + wav.string() + " synth 0.1 sine 300");
  EXPECT_EQ(DictationCorpus::opusMP4(wav).error().description(), "Opus encoding failed: audio.wav at 44100 Hz");
  // A header and less than one sample holds no audio (a bare 44-byte header is not a WAVE file to
  // the parser).
  writeRecordingWAV(wav, {});
  EXPECT_EQ(DictationCorpus::opusMP4(wav).error().description(), "not a RIFF/WAVE file");
  std::ofstream(wav, std::ios::app) << "ab";
  EXPECT_EQ(DictationCorpus::opusMP4(wav).error().description(), "Opus encoding failed: audio.wav holds no audio");
}

// Runs the body with $TMPDIR pointing at `folder`.
template <class Body>
void withTemporaryFolder(const fs::path& folder, Body body) {
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TMPDIR", folder.c_str(), 1);
  body();
  if (saved) {
    setenv("TMPDIR", saved->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(DictationCorpusTest, OpusMP4IsMonoOpusOfTheSameLengthAndKeepsAToneItsPitch) {
  platform::testing::TempFolder store("corpus-opus");
  const fs::path raw = store.path() / "tone.f32";
  runCommand("sox -n -r 16000 -c 1 -e floating-point -b 32 -t raw " + raw.string() + " synth 1.3 sine 440 vol 0.5");
  const auto tone = platform::testing::readFloats(raw);
  ASSERT_EQ(tone.size(), 20800u);
  const fs::path wav = store.path() / "audio.wav";
  writeRecordingWAV(wav, tone);
  const fs::path temporary = store.path() / "tmp";
  fs::create_directories(temporary);

  std::expected<std::vector<uint8_t>, DictationCorpus::Failure> encoded = std::vector<uint8_t>{};
  withTemporaryFolder(temporary, [&] { encoded = DictationCorpus::opusMP4(wav); });
  ASSERT_TRUE(encoded) << encoded.error().description();
  EXPECT_TRUE(fs::is_empty(temporary));  // the temporary file went with the call
  EXPECT_EQ(DictationCorpus::opusMP4(wav).value(), *encoded);  // the same audio, the same bytes (digests compare)
  const fs::path mp4 = store.path() / "take.mp4";
  writeBytes(mp4, *encoded);

  const auto stream = output("ffprobe -v error -of default=noprint_wrappers=1 -show_entries stream=codec_name,channels " + mp4.string());
  EXPECT_NE(stream.find("codec_name=opus"), std::string::npos) << stream;
  EXPECT_NE(stream.find("channels=1"), std::string::npos) << stream;
  const auto format = output("ffprobe -v error -of default=noprint_wrappers=1:nokey=1 -show_entries format=duration " + mp4.string());
  EXPECT_NEAR(std::stod(format), 1.3, 0.02) << "within one 20 ms Opus frame";

  const fs::path decoded = store.path() / "decoded.f32";
  runCommand("ffmpeg -v error -i " + mp4.string() + " -ar 16000 -f f32le " + decoded.string());
  const auto peak = output("/usr/bin/python3 -c \"import numpy as np; x = np.fromfile('" + decoded.string() +
                           "', dtype='<f4'); print(np.argmax(np.abs(np.fft.rfft(x))) * 16000 / len(x))\"");
  EXPECT_NEAR(std::stod(peak), 440, 2) << peak;
}

// What a file-size signal saw of the encoder's temporary file while it was being written.
struct SeenTemporary {
  char folder[512];
  size_t folderLength;
  char name[256];
  mode_t mode;
  bool seen;
};
SeenTemporary seenTemporary{};

// Runs on the writing thread when a write passes the file-size limit, so while the encoder's file is
// open: finds it among the descriptors and notes its name and mode (readlink and fstat only).
void noteTemporaryFile(int) {
  auto& seen = seenTemporary;
  for (int fd = 3; fd < 1024 && !seen.seen; ++fd) {
    char link[32] = "/proc/self/fd/";
    char digits[8];
    int count = 0;
    for (int n = fd; n > 0; n /= 10) digits[count++] = static_cast<char>('0' + n % 10);
    size_t at = std::strlen(link);
    while (count > 0) link[at++] = digits[--count];
    link[at] = '\0';
    char path[1024];
    const ssize_t length = ::readlink(link, path, sizeof path);
    if (length <= 0 || static_cast<size_t>(length) <= seen.folderLength + 1 ||
        std::memcmp(path, seen.folder, seen.folderLength) != 0 || path[seen.folderLength] != '/') {
      continue;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) continue;
    const size_t nameLength = std::min<size_t>(static_cast<size_t>(length) - seen.folderLength - 1, sizeof seen.name - 1);
    std::memcpy(seen.name, path + seen.folderLength + 1, nameLength);
    seen.name[nameLength] = '\0';
    seen.mode = status.st_mode;
    seen.seen = true;
  }
}

TEST(DictationCorpusTest, TheTemporaryFileIsPrivateAndGoesWhenTheEncodingFails) {
  platform::testing::TempFolder store("corpus-temporary");
  const fs::path wav = store.path() / "audio.wav";
  std::vector<float> samples(32000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.17f * static_cast<float>(i));
  writeRecordingWAV(wav, samples);
  const fs::path temporary = store.path() / "tmp";
  fs::create_directories(temporary);

  // Writes past 100 bytes fail (EFBIG), and the signal that comes with them looks at the open file.
  const std::string folder = temporary.string();
  ASSERT_LT(folder.size(), sizeof seenTemporary.folder);
  std::memcpy(seenTemporary.folder, folder.data(), folder.size());
  seenTemporary.folderLength = folder.size();
  struct sigaction note {}, previous {};
  note.sa_handler = noteTemporaryFile;
  sigemptyset(&note.sa_mask);
  ASSERT_EQ(::sigaction(SIGXFSZ, &note, &previous), 0);
  rlimit limit{}, saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  limit = saved;
  limit.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::expected<std::vector<uint8_t>, DictationCorpus::Failure> encoded = std::vector<uint8_t>{};
  withTemporaryFolder(temporary, [&] { encoded = DictationCorpus::opusMP4(wav); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  ASSERT_FALSE(encoded);
  EXPECT_TRUE(encoded.error().description().starts_with("Opus encoding failed: ")) << encoded.error().description();
  ASSERT_TRUE(seenTemporary.seen);
  EXPECT_TRUE(std::regex_match(seenTemporary.name, std::regex("corpus-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.mp4")))
      << seenTemporary.name;
  EXPECT_EQ(seenTemporary.mode, S_IFREG | 0600);
  EXPECT_TRUE(fs::is_empty(temporary));  // removed although the encoding failed

  // A temporary folder that cannot take the file is a clear error.
  withTemporaryFolder(temporary / "missing", [&] { encoded = DictationCorpus::opusMP4(wav); });
  ASSERT_FALSE(encoded);
  EXPECT_TRUE(encoded.error().description().starts_with("create " + (temporary / "missing" / "corpus-").string()))
      << encoded.error().description();
}

// The top-level boxes as "type@offset+size".
std::vector<std::string> boxes(std::span<const uint8_t> mp4) {
  std::vector<std::string> out;
  for (size_t at = 0; at + 8 <= mp4.size();) {
    const uint32_t size = uint32_t(mp4[at]) << 24 | uint32_t(mp4[at + 1]) << 16 | uint32_t(mp4[at + 2]) << 8 | mp4[at + 3];
    out.push_back(std::string(reinterpret_cast<const char*>(mp4.data() + at + 4), 4) + "@" + std::to_string(at) + "+" +
                  std::to_string(size));
    if (size < 8) break;
    at += size;
  }
  return out;
}

TEST(DictationCorpusTest, WithoutFreeBoxDropsFreeBoxesBeforeTheMediaAndLowersEveryOffset) {
  platform::testing::TempFolder store("corpus-free");
  const fs::path fast = store.path() / "fast.mp4";
  const fs::path padded = store.path() / "padded.mp4";
  runCommand("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -ar 16000 -c:a libopus -b:a 32k "
             "-movflags +faststart " + fast.string());
  // A second "free" box of 40 bytes after "moov", its chunk offsets raised to match (an independent
  // writer: Python walks the boxes), so the padded file is a valid MP4 of its own.
  const fs::path script = store.path() / "pad.py";
  std::ofstream(script) << R"(import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
def patch(start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        if kind in (b'trak', b'mdia', b'minf', b'stbl'):
            patch(at + 8, at + size)
        elif kind in (b'stco', b'co64'):
            form = '>I' if kind == b'stco' else '>Q'
            width = struct.calcsize(form)
            count = struct.unpack('>I', data[at + 12:at + 16])[0]
            for i in range(count):
                p = at + 16 + i * width
                data[p:p + width] = struct.pack(form, struct.unpack(form, data[p:p + width])[0] + 40)
        at += size
at = 0
while True:
    size, kind = struct.unpack('>I4s', data[at:at + 8])
    if kind == b'moov':
        patch(at + 8, at + size)
        data[at + size:at + size] = struct.pack('>I4s', 40, b'free') + bytes(32)
        break
    at += size
open(sys.argv[2], 'wb').write(data)
)";
  runCommand("/usr/bin/python3 " + script.string() + " " + fast.string() + " " + padded.string());
  const auto input = fileBytes(padded);
  const auto result = DictationCorpus::withoutFreeBox(input);
  const auto before = boxes(input);
  ASSERT_EQ(before.size(), 5u);
  EXPECT_TRUE(before[1].starts_with("moov") && before[2].starts_with("free") && before[3].starts_with("free"));
  const auto after = boxes(result);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_TRUE(after[0].starts_with("ftyp") && after[1].starts_with("moov") && after[2].starts_with("mdat"));
  EXPECT_EQ(result.size(), input.size() - 48);
  const fs::path stripped = store.path() / "stripped.mp4";
  writeBytes(stripped, result);

  // ffprobe finds every packet 48 bytes earlier, and both files decode to the same samples.
  auto positions = [](const fs::path& file) {
    return output("ffprobe -v error -show_entries packet=pos -of csv=p=0 " + file.string());
  };
  std::vector<long> was, is;
  for (auto [text, list] : {std::pair{positions(padded), &was}, std::pair{positions(stripped), &is}}) {
    std::istringstream in(text);
    for (long p; in >> p;) list->push_back(p);
  }
  ASSERT_EQ(was.size(), is.size());
  ASSERT_FALSE(was.empty());
  for (size_t i = 0; i < was.size(); ++i) EXPECT_EQ(is[i], was[i] - 48) << i;
  runCommand("ffmpeg -v error -i " + padded.string() + " -f f32le " + (store.path() / "a.f32").string());
  runCommand("ffmpeg -v error -i " + stripped.string() + " -f f32le " + (store.path() / "b.f32").string());
  EXPECT_EQ(fileBytes(store.path() / "a.f32"), fileBytes(store.path() / "b.f32"));
  EXPECT_FALSE(fileBytes(store.path() / "a.f32").empty());

  // The encoder's own layout ("moov" after "mdat") comes back unchanged.
  const fs::path wav = store.path() / "audio.wav";
  writeRecordingWAV(wav, std::vector<float>(3200, 0.1f));
  const auto encoded = DictationCorpus::opusMP4(wav).value();
  const auto layout = boxes(encoded);
  ASSERT_FALSE(layout.empty());
  EXPECT_TRUE(layout.back().starts_with("moov"));
}

// A box: size, type, contents.
std::vector<uint8_t> box(const char* type, std::vector<uint8_t> contents, std::optional<uint32_t> size = {}) {
  const uint32_t n = size.value_or(static_cast<uint32_t>(contents.size() + 8));
  std::vector<uint8_t> out(8 + contents.size());
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    out[4 + i] = static_cast<uint8_t>(type[i]);
  }
  std::copy(contents.begin(), contents.end(), out.begin() + 8);
  return out;
}
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<uint8_t> be(uint64_t value, int width) {
  std::vector<uint8_t> out(width);
  for (int i = width; i-- > 0; value >>= 8) out[i] = uint8_t(value);
  return out;
}
std::vector<uint8_t> offsets(const char* type, std::vector<uint64_t> entries, std::optional<uint32_t> count = {}) {
  const int width = std::string_view(type) == "stco" ? 4 : 8;
  auto contents = be(0, 4) + be(count.value_or(entries.size()), 4);
  for (auto e : entries) contents = contents + be(e, width);
  return box(type, contents);
}
std::vector<uint8_t> moovWith(std::vector<uint8_t> table) {
  return box("moov", box("mvhd", be(0, 12)) + box("trak", box("mdia", box("minf", box("stbl", box("stsz", be(0, 8)) + table)))));
}

TEST(DictationCorpusTest, WithoutFreeBoxPatchesBothTableFormsAndLeavesOddLayoutsAlone) {
  const auto ftyp = box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0});
  const auto free16 = box("free", be(0, 8));
  const auto mdat = box("mdat", {1, 2, 3, 4});
  for (const char* type : {"stco", "co64"}) {
    const auto input = ftyp + moovWith(offsets(type, {100, 200})) + free16 + mdat + std::vector<uint8_t>{9, 9, 9};
    const auto expected = ftyp + moovWith(offsets(type, {84, 184})) + mdat;  // the 3 stray bytes are not a box
    EXPECT_EQ(DictationCorpus::withoutFreeBox(input), expected) << type;
  }
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } odd[] = {
      {"empty", {}},
      {"seven bytes", {0, 0, 0, 7, 'f', 'r', 'e'}},
      {"a size below 8", ftyp + box("moov", {}, 4)},
      {"the 64-bit size form", ftyp + box("moov", be(0, 8), 1) + free16 + mdat},
      {"a box past the end", ftyp + moovWith(offsets("stco", {100})) + free16 + box("mdat", {1}, 400)},
      {"moov after mdat", ftyp + free16 + mdat + moovWith(offsets("stco", {100}))},
      {"free after mdat", ftyp + moovWith(offsets("stco", {100})) + mdat + free16},
      {"no moov", ftyp + free16 + mdat},
      {"no mdat", ftyp + moovWith(offsets("stco", {100})) + free16},
      {"an offset below the free size", ftyp + moovWith(offsets("stco", {100, 15})) + free16 + mdat},
      {"a table longer than its box", ftyp + moovWith(offsets("stco", {100}, 3)) + free16 + mdat},
      {"a table box too short", ftyp + moovWith(box("stco", be(0, 4))) + free16 + mdat},
      {"a child past its parent", ftyp + box("moov", box("trak", {}, 200)) + free16 + mdat},
      {"a child below 8", ftyp + box("moov", box("trak", {}, 3) + be(0, 8)) + free16 + mdat},
  };
  for (const auto& c : odd) EXPECT_EQ(DictationCorpus::withoutFreeBox(c.bytes), c.bytes) << c.what;
  // A last box of size 0 runs to the end of the data.
  const auto open = ftyp + moovWith(offsets("stco", {100})) + free16 + box("mdat", {1, 2, 3}, 0);
  EXPECT_EQ(DictationCorpus::withoutFreeBox(open), ftyp + moovWith(offsets("stco", {84})) + box("mdat", {1, 2, 3}, 0));
}

TEST(DictationCorpusTest, Sha256IsLowerCaseHexAsSha256sumPrints) {
  const std::string text = "abc";
  EXPECT_EQ(DictationCorpus::sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tamsel::engine
