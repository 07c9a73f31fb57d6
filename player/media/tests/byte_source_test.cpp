#include "player/media/byte_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

namespace tamsel::player {
namespace {

namespace fs = std::filesystem;

class FileSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("byte_source_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    path_ = folder_ / "clip.bin";
    write(path_, 1000);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Byte i is i mod 251, so every offset tells which bytes came back.
  static void write(const fs::path& path, int count, int from = 0) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    for (int i = from; i < from + count; ++i) out.put(static_cast<char>(i % 251));
  }
  fs::path folder_;
  fs::path path_;
};

TEST_F(FileSourceTest, ReadsToTheEndAndKeepsTheSizeOfOpening) {
  auto source = FileByteSource::open(path_);
  ASSERT_TRUE(source) << source.error().description();
  EXPECT_EQ(source->name(), "clip.bin");
  EXPECT_EQ(source->size(), 1000);

  std::vector<std::byte> buffer(64 * 1024);
  EXPECT_EQ(source->read(990, buffer), 10u);
  EXPECT_EQ(buffer[0], std::byte{990 % 251});
  EXPECT_EQ(source->read(1000, buffer), 0u);
  EXPECT_EQ(source->read(0, std::span<std::byte>{}), 0u);

  // Bytes the file gained after opening are read; the recorded size stays.
  write(path_, 50, 1000);
  EXPECT_EQ(source->read(990, buffer), 60u);
  EXPECT_EQ(buffer[59], std::byte{1049 % 251});
  EXPECT_EQ(source->size(), 1000);
}

TEST_F(FileSourceTest, OpeningFailsWithTheSystemError) {
  auto missing = FileByteSource::open(folder_ / "none.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_NE(missing.error().description().find("none.bin: "), std::string::npos);
  if (::geteuid() != 0) {  // root reads any file
    fs::permissions(path_, fs::perms::none);
    auto locked = FileByteSource::open(path_);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().code, EACCES);
  }
}

TEST_F(FileSourceTest, ConcurrentReadersGetTheirOwnBytes) {
  auto source = FileByteSource::open(path_);
  ASSERT_TRUE(source);
  bool ok[2] = {true, true};
  std::thread readers[2];
  for (int t = 0; t < 2; ++t) {
    readers[t] = std::thread([&, t] {
      std::vector<std::byte> buffer(7);
      for (int round = 0; round < 2000; ++round) {
        const int offset = (t * 500 + round) % 990;
        if (source->read(offset, buffer) != 7u || buffer[3] != std::byte((offset + 3) % 251)) ok[t] = false;
      }
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_TRUE(ok[0] && ok[1]);
}

TEST_F(FileSourceTest, ResumeIdentityIsTheFileVersion) {
  struct stat status {};
  ASSERT_EQ(::stat(path_.c_str(), &status), 0);
  const std::string expected = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":1000:" +
                               std::to_string(status.st_mtim.tv_sec) + ":" + std::to_string(status.st_mtim.tv_nsec);
  const std::string before = FileByteSource::open(path_)->localResumeIdentity();
  EXPECT_EQ(before, expected);

  fs::last_write_time(path_, fs::last_write_time(path_) + std::chrono::seconds(3));
  EXPECT_NE(FileByteSource::open(path_)->localResumeIdentity(), before);
}

TEST(DataByteSourceTest, CopiesWithinItsBytes) {
  std::vector<std::byte> bytes(100);
  for (int i = 0; i < 100; ++i) bytes[i] = std::byte(i);
  DataByteSource source("body", bytes);
  EXPECT_EQ(source.size(), 100);
  std::vector<std::byte> buffer(30);
  EXPECT_EQ(source.read(90, buffer), 10u);
  EXPECT_EQ(buffer[9], std::byte{99});
  EXPECT_EQ(source.read(100, buffer), 0u);
  EXPECT_EQ(source.read(-5, buffer), 0u);
}

TEST(ByteReaderTest, RawTexts) {
  EXPECT_EQ(parseByteReader("captions"), ByteReader::captions);
  EXPECT_EQ(parseByteReader("Captions"), std::nullopt);
  EXPECT_EQ(name(ByteReader::thumbnails), "thumbnails");
  for (const ByteReader reader : kAllByteReaders) EXPECT_EQ(parseByteReader(name(reader)), reader);
}

}  // namespace
}  // namespace tamsel::player
