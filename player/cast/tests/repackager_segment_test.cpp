// Segments of the local road: produced on request, decoded and counted by ffmpeg, cached within
// their budget, and produced on the repackager's queue (the served road is local_title_cast_test).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "player/cast/fmp4_writer.h"
#include "player/cast/hls_repackager.h"
#include "player/cast/repackager_worker.h"
#include "player/cast/tests/local_media_fixtures.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using Failure = LocalAirPlayRepackagerFailure;
using Kind = Failure::Kind;
using Worker = RepackagerWorker;
using Bytes = Worker::Bytes;
using namespace std::chrono_literals;

std::unique_ptr<Worker> preparedWorker(const std::filesystem::path& file, std::shared_ptr<RepackagerCancellation> stop = nullptr) {
  auto source = FileByteSource::open(file);
  EXPECT_TRUE(source);
  auto worker = Worker::make(std::make_shared<FileByteSource>(std::move(*source)), std::nullopt,
                             stop ? stop : std::make_shared<RepackagerCancellation>());
  EXPECT_TRUE(worker);
  return worker ? std::move(*worker) : nullptr;
}

std::string output(const std::string& command, const std::filesystem::path& scratch) {
  platform::testing::runCommand(command + " > '" + scratch.string() + "'");
  std::ifstream in(scratch);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The presentation times (s) and key flags of a file's video packets, as ffprobe reads them.
std::vector<std::pair<double, bool>> videoPackets(const std::filesystem::path& file) {
  const auto text = output("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 '" +
                               file.string() + "'",
                           file.string() + ".txt");
  std::vector<std::pair<double, bool>> packets;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    packets.push_back({std::stod(line.substr(0, line.find(','))), line.find(",K") != std::string::npos});
  }
  return packets;
}

TEST(RepackagerSegments, H264TitleCopiesEveryFrameOntoTheShiftedTimeline) {
  platform::testing::TempFolder folder("airplay-segments");
  const auto dir = folder.path();
  const auto file = testing::h264WithAac(dir, "title.mp4", 20);
  auto worker = preparedWorker(file);
  ASSERT_TRUE(worker);
  const auto source = videoPackets(file);
  ASSERT_EQ(source.size(), 200u);
  std::vector<double> served;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(worker->boundaries().size()); ++i) {
    const auto bytes = worker->segment(i);
    ASSERT_TRUE(bytes) << i;
    const auto segment = dir / ("segment-" + std::to_string(i) + ".ts");
    testing::writeBytes(segment, *bytes);
    platform::testing::runCommand("ffmpeg -nostdin -loglevel error -xerror -i '" + segment.string() + "' -f null -");
    const auto packets = videoPackets(segment);
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.front().second) << "segment " << i << " starts on a keyframe";
    for (const auto& [time, key] : packets) served.push_back(time);
    EXPECT_EQ(worker->segment(i), bytes);  // from the cache
  }
  // Every source frame once, 10 s later.
  ASSERT_EQ(served.size(), source.size());
  std::sort(served.begin(), served.end());
  std::vector<double> expected;
  for (const auto& [time, key] : source) expected.push_back(time + 10);
  std::sort(expected.begin(), expected.end());
  for (std::size_t i = 0; i < served.size(); ++i) EXPECT_NEAR(served[i], expected[i], 1e-3) << i;

  EXPECT_EQ(std::get<Failure>(worker->segment(-1).error()), Failure::of(Kind::invalidSegment));
  EXPECT_EQ(std::get<Failure>(worker->segment(4).error()), Failure::of(Kind::invalidSegment));
}

TEST(RepackagerSegments, CacheStaysWithinItsBudgetAndAStopCancels) {
  platform::testing::TempFolder folder("airplay-cache");
  auto stop = std::make_shared<RepackagerCancellation>();
  auto worker = preparedWorker(testing::encodeVideo(folder.path(), "title.mp4",
                                             "-c:v libx264 -pix_fmt yuv420p -x264-params keyint=20:min-keyint=20", 20),
                        stop);
  ASSERT_TRUE(worker);
  const auto first = worker->segment(0);
  ASSERT_TRUE(first);
  worker->setCacheLimit(first->size() + first->size() / 2);  // room for about one segment
  for (std::int64_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(worker->segment(i));
    EXPECT_LE(worker->cacheBytes(), first->size() + first->size() / 2 + 2 * first->size());
  }
  EXPECT_EQ(worker->segment(0), first);  // dropped, produced again alike
  stop->stop();
  EXPECT_EQ(std::get<Failure>(worker->segment(1).error()), Failure::of(Kind::cancelled));
}

// The x265 title whose hvcC names the second half's PPS: its first keyframe's PPS becomes epoch 0,
// the record's epoch 1, and segment 0 (0 to 6 s) changes epoch at 4 s: two fragments. (A PPS that
// neither the record nor the first keyframe carries fails the segment, as unknown parameter sets.)
TEST(RepackagerSegments, HevcEpochChangeStartsAFragmentOfTheOtherDescription) {
  platform::testing::TempFolder folder("airplay-hevc-segments");
  const auto dir = folder.path();
  auto worker = preparedWorker(testing::hevcTwoEpochsKnown(dir));
  ASSERT_TRUE(worker);
  ASSERT_EQ(LocalAirPlayMP4::videoEntries(*worker->initializationSegment())->size(), 2u);
  const auto segment = worker->segment(0);
  ASSERT_TRUE(segment) << std::visit([](const auto& e) { return e.description(); }, segment.error());
  const auto top = LocalAirPlayMP4::boxes(*segment);
  ASSERT_TRUE(top);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> fragments;  // sequence, description
  for (const auto& box : *top) {
    if (!box.is("moof")) continue;
    const auto mfhd = LocalAirPlayMP4::child("mfhd", box, *segment);
    const auto traf = LocalAirPlayMP4::child("traf", box, *segment);
    const auto tfhd = LocalAirPlayMP4::child("tfhd", *traf, *segment);
    fragments.push_back({*LocalAirPlayMP4::integer(*segment, mfhd->payload + 4, 4),
                         *LocalAirPlayMP4::integer(*segment, tfhd->payload + 8, 4)});
  }
  EXPECT_EQ(fragments, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}, {2, 2}}));
  const auto next = worker->segment(1);
  ASSERT_TRUE(next);
  Bytes title = *worker->initializationSegment();
  title.insert(title.end(), segment->begin(), segment->end());
  title.insert(title.end(), next->begin(), next->end());
  testing::writeBytes(dir / "served.mp4", title);
  EXPECT_EQ(videoPackets(dir / "served.mp4").size(), 80u);
}

// The repackager runs the worker on its own queue; a stop cancels every later request.
TEST(RepackagerSegments, RepackagerPreparesAndProducesOnItsQueue) {
  platform::testing::TempFolder folder("airplay-repackager");
  const auto file = testing::h264WithAac(folder.path(), "title.mp4", 8);
  auto source = FileByteSource::open(file);
  ASSERT_TRUE(source);
  auto preparing = async::detached(LocalAirPlayRepackager::prepare(std::make_shared<FileByteSource>(std::move(*source)),
                                                                  std::nullopt));
  auto prepared = preparing.wait();
  ASSERT_TRUE(prepared) << prepared.error().description();
  auto repackager = *prepared;
  EXPECT_EQ(repackager->segmentFileExtension(), "ts");
  EXPECT_EQ(preparedWorker(file)->playlist(), repackager->playlist());
  auto first = async::detached(repackager->segment(0)).wait();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, *preparedWorker(file)->segment(0));
  const auto invalid = async::detached(repackager->segment(2)).wait();
  EXPECT_EQ(std::get<Failure>(invalid.error()), Failure::of(Kind::invalidSegment));
  repackager->stop();
  const auto stopped = async::detached(repackager->segment(0)).wait();
  EXPECT_EQ(std::get<Failure>(stopped.error()), Failure::of(Kind::cancelled));
  EXPECT_EQ(repackager->playlist(), preparedWorker(file)->playlist());  // still readable

  auto unreadable = async::detached(LocalAirPlayRepackager::prepare(
      std::make_shared<DataByteSource>("title", std::vector<std::byte>(100)), std::nullopt)).wait();
  EXPECT_EQ(unreadable.error(), Failure::of(Kind::failed));
}

}  // namespace
}  // namespace tamsel::player
