#include "player/playback/tests/fixture_media.h"

#include <gtest/gtest.h>

#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"

namespace tamsel::player::testing {

std::filesystem::path fixtureMedia(std::string_view name) {
  const std::filesystem::path folder = platform::testing::buildPath(TAMSEL_PLAYBACK_FIXTURES);
  if (!std::filesystem::exists(folder / "made")) {
    const auto made = platform::testing::runProgram({"/bin/sh", platform::testing::sourcePath(TAMSEL_PLAYBACK_FIXTURE_SCRIPT), folder.string()});
    EXPECT_EQ(made.status, 0) << made.output;
  }
  return folder / name;
}

std::unique_ptr<Demuxer> openTitle(std::string_view name) {
  auto source = FileByteSource::open(fixtureMedia(name));
  EXPECT_TRUE(source) << name;
  if (!source) return nullptr;
  auto demuxer = Demuxer::open(std::make_shared<FileByteSource>(std::move(*source)), ByteReader::playback);
  EXPECT_TRUE(demuxer) << name;
  if (!demuxer) return nullptr;
  return std::move(*demuxer);
}

std::shared_ptr<ByteSource> fileSource(std::string_view name) {
  auto source = FileByteSource::open(fixtureMedia(name));
  EXPECT_TRUE(source) << name;
  return std::make_shared<FileByteSource>(std::move(*source));
}

nlohmann::json ffprobe(const std::string& file, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-of", "json"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back(file);
  const auto probed = platform::testing::runProgram(argv);
  EXPECT_EQ(probed.status, 0) << probed.output;
  auto parsed = nlohmann::json::parse(probed.output, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << probed.output.substr(0, 300);
  return parsed;
}

}  // namespace tamsel::player::testing
