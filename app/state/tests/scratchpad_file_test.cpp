// The Scratchpad's file: what the state keeps there (a dictation no field took, the user's edits)
// is the next start's Scratchpad; a writer killed mid-write leaves a whole text; a file this
// program did not write is set aside, never overwritten, and the Scratchpad starts empty.
#include "app/state/tests/state_test_support.h"

#include <algorithm>
#include <fstream>
#include <random>

#include "platform/base/file.h"
#include "platform/testing/kill_mid_write.h"

namespace tamsel::app::testing {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  auto text = platform::readFileText(path, platform::file_limits::table);
  return text ? *text : "(unreadable)";
}

class ScratchpadFileTest : public StateFixture {
 protected:
  fs::path path = folder.path() / "Tamsel" / "scratchpad.txt";
  ScratchpadFile file{path, [this](std::string_view line) { textLines.emplace_back(line); }};
};

TEST_F(ScratchpadFileTest, WhatTheStateKeepsIsTheNextStartsScratchpad) {
  scratchpad = &file;
  auto state = makeState();
  EXPECT_EQ(state->scratchpadText(), "");
  state->keepUndelivered(" hello world\n", "Editor");
  EXPECT_EQ(contents(path), "hello world") << "on disk before the notice";
  state->keepUndelivered("send it", "Mail");
  state.reset();

  auto next = makeState();
  EXPECT_EQ(next->scratchpadText(), "hello world\n\nsend it");
  next->setScratchpadText("edited by hand");
  next.reset();
  EXPECT_EQ(makeState()->scratchpadText(), "edited by hand");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// What a killed Tamsel left awaiting delivery is the next start's Scratchpad, with the notice, once;
// a text kept while running leaves the journal once the Scratchpad's file holds it, not before.
TEST_F(ScratchpadFileTest, TextsLeftAwaitingDeliveryAreKeptAtTheNextStartOnce) {
  const bridge::DeliveryJournal awaiting{folder.path() / "Tamsel" / "awaiting-delivery"};
  journal = &awaiting;
  scratchpad = &file;
  ASSERT_TRUE(file.save("earlier"));
  const auto first = platform::Uuid::random(), second = platform::Uuid::random();
  ASSERT_TRUE(awaiting.write(first, "Editor", "hello world"));
  ASSERT_TRUE(awaiting.write(second, "Mail", " send it\n"));
  auto state = makeState();
  EXPECT_EQ(state->scratchpadText(), "earlier") << "not before the start";
  state->beginStartup();
  const std::string kept = contents(path);
  EXPECT_TRUE(kept == "earlier\n\nhello world\n\nsend it" || kept == "earlier\n\nsend it\n\nhello world") << kept;
  EXPECT_EQ(state->scratchpadText(), kept);
  EXPECT_TRUE(awaiting.read().empty());
  EXPECT_EQ(std::ranges::count(textLines, std::string("UNDELIVERED: kept len=11 from Editor in the Scratchpad")), 1);
  EXPECT_EQ(std::ranges::count(textLines, std::string("UNDELIVERED: kept len=7 from Mail in the Scratchpad")), 1);
  EXPECT_EQ(notifier.notices.size(), 2u);
  state.reset();
  auto next = makeState();
  next->beginStartup();
  EXPECT_EQ(next->scratchpadText(), kept) << "kept once";
  EXPECT_EQ(notifier.notices.size(), 2u);

  // While running: the coordinator's notice names the entry, which goes once the file holds the text.
  const auto third = platform::Uuid::random();
  ASSERT_TRUE(awaiting.write(third, "Editor", "hello world"));
  notifications.post(AppState::dictationUndeliveredNotification, {{"text", "hello"}, {"app", "Editor"}, {"journal", third.uuidString()}});
  driven.settle();
  EXPECT_EQ(contents(path), kept + "\n\nhello");
  EXPECT_TRUE(awaiting.read().empty());
  // A Scratchpad the file does not take (its place is a folder now) leaves the entry for the next start.
  fs::remove(path);
  fs::create_directories(path / "in the way");
  ASSERT_TRUE(awaiting.write(third, "Editor", "hello world"));
  next->keepUndelivered("hello world", "Editor", third);
  EXPECT_EQ(awaiting.read().size(), 1u);
}

TEST_F(ScratchpadFileTest, AWriterKilledMidWriteLeavesAWholeText) {
  std::mt19937 random(188);
  // Texts of rising length, each all one letter, so a part of one shows as a mix or a cut.
  const auto text = [](int round) { return std::string(200000 + 5000 * round, static_cast<char>('a' + round % 26)); };
  for (int trial = 0; trial < 6; ++trial) {
    fs::remove(path);
    const int reported = platform::testing::killMidWrite([&](int round) { return file.save(text(round)); }, random);
    ASSERT_GE(reported, 0);
    // The last reported save's text or a later one's, whole; nothing only when none was reported.
    const std::string read = file.read();
    const int round = read.size() < 200000 ? 0 : static_cast<int>(read.size() - 200000) / 5000;
    EXPECT_TRUE(read.empty() ? reported == 0 : round >= reported && read == text(round))
        << "trial " << trial << ": " << read.size() << " bytes after " << reported << " saves";
  }
}

TEST_F(ScratchpadFileTest, AFileItDidNotWriteIsSetAsideAndTheScratchpadStartsEmpty) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"not UTF-8", "kept \xff\xfe words"},
      {"cut inside a character", "caf\xc3"},
      {"too large", std::string(ScratchpadFile::maxBytes + 1, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << c.bytes;
    textLines.clear();
    EXPECT_EQ(file.read(), "");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(contents(path.string() + ".bad"), c.bytes) << "set aside whole";
    ASSERT_EQ(textLines.size(), 1u);
    EXPECT_TRUE(textLines[0].starts_with("SCRATCHPAD: " + path.string() + ": ")) << textLines[0];
    ASSERT_TRUE(file.save("new"));
    EXPECT_EQ(file.read(), "new");
    fs::remove(path);
    fs::remove(path.string() + ".bad");
  }
  // A folder in its place: set aside too, not read.
  fs::create_directories(path);
  EXPECT_EQ(file.read(), "");
  EXPECT_TRUE(fs::is_directory(path.string() + ".bad"));
  EXPECT_EQ(file.read(), "") << "no file: an empty Scratchpad";
}

TEST_F(ScratchpadFileTest, AFailedSaveSaysWhy) {
  // The support folder's place taken by a file: no user, root included, can write there.
  std::ofstream(folder.path() / "Tamsel") << "a file";
  EXPECT_FALSE(file.save("new words"));
  ASSERT_FALSE(textLines.empty());
  EXPECT_TRUE(textLines.back().starts_with("SCRATCHPAD: could not save scratchpad.txt: ")) << textLines.back();
  EXPECT_EQ(contents(folder.path() / "Tamsel"), "a file");
}

}  // namespace
}  // namespace tamsel::app::testing
