// The texts awaiting delivery: what is written is what the next start reads, replaced whole, gone
// once removed; a writer killed mid-write leaves the text before or after; a file the program did
// not write is set aside, never read as a text nor overwritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "app/bridge/delivery_journal.h"
#include "platform/base/file.h"
#include "platform/testing/kill_mid_write.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::bridge::testing {
namespace {

namespace fs = std::filesystem;
using platform::Uuid;
using Entry = DeliveryJournal::Entry;

class DeliveryJournalTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder temp{"journal"};
  fs::path folder = temp.path() / "Tamsel" / "awaiting-delivery";
  std::vector<std::string> lines;
  DeliveryJournal journal{folder, [this](std::string_view line) { lines.emplace_back(line); }};
  const Uuid first = *Uuid::parse("10000000-0000-4000-8000-000000000001");
  const Uuid second = *Uuid::parse("20000000-0000-4000-8000-000000000002");

  std::vector<Entry> sorted() {
    auto entries = journal.read();
    std::ranges::sort(entries, {}, &Entry::dictation);
    return entries;
  }
  void put(const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
};

TEST_F(DeliveryJournalTest, WhatAwaitsDeliveryIsReadBackUntilRemoved) {
  EXPECT_TRUE(journal.read().empty()) << "no folder: nothing awaits";
  ASSERT_TRUE(journal.write(first, "Editor", "hello worl"));
  ASSERT_TRUE(journal.write(first, "Editor", "hello world"));  // the final text replaces the provisional
  // A name with a line feed stays one line (a carriage return is no break: it reads back); the text
  // keeps its own.
  ASSERT_TRUE(journal.write(second, "Mail\nDraft\r", "dear Ann,\nyes \xE2\x9C\x93"));
  EXPECT_EQ(sorted(), (std::vector<Entry>{{first, "Editor", "hello world"}, {second, "Mail Draft\r", "dear Ann,\nyes \xE2\x9C\x93"}}));
  EXPECT_EQ(fs::status(folder / (first.uuidString() + ".txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);  // and its folder, whatever the umask
  journal.remove(first);
  journal.remove(first);  // twice: nothing left to remove
  EXPECT_EQ(sorted(), (std::vector<Entry>{{second, "Mail Draft\r", "dear Ann,\nyes \xE2\x9C\x93"}}));
  journal.remove(second);
  EXPECT_TRUE(journal.read().empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(DeliveryJournalTest, AWriterKilledMidWriteLeavesAWholeTextAndNoTemporary) {
  std::mt19937 random(188);
  // Texts of rising length, each all one letter, so a part of one shows as a mix or a cut.
  const auto text = [](int round) { return std::string(100000 + 5000 * round, static_cast<char>('a' + round % 26)); };
  for (int trial = 0; trial < 6; ++trial) {
    journal.remove(first);
    const int reported = platform::testing::killMidWrite([&](int round) { return journal.write(first, "Editor", text(round)); }, random);
    ASSERT_GE(reported, 0);
    const auto entries = journal.read();
    if (entries.empty()) {
      EXPECT_EQ(reported, 0) << "trial " << trial << ": a reported write was lost";
    } else {
      ASSERT_EQ(entries.size(), 1u);
      const std::string& read = entries[0].text;
      const int round = static_cast<int>(read.size() - 100000) / 5000;
      EXPECT_TRUE(round >= reported && read == text(round)) << "trial " << trial << ": " << read.size() << " bytes after " << reported;
    }
    // What the killed write left beside the entry is gone after the read.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), static_cast<long>(entries.size()));
  }
}

TEST_F(DeliveryJournalTest, AFileItDidNotWriteIsSetAsideAndNeverRead) {
  const std::string entry = first.uuidString() + ".txt";
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not UTF-8", entry, "Editor\nkept \xff\xfe words"},
      {"no application line", entry, "hello world"},
      {"too large", entry, "Editor\n" + std::string(DeliveryJournal::maxBytes, 'x')},
      {"not named for a dictation", "notes.txt", "Editor\nhello world"},
      {"a dictation's name in small letters", "10000000-0000-4000-8000-00000000000a.txt", "Editor\nhello world"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.name, c.bytes);
    ASSERT_TRUE(journal.write(second, "Mail", "kept"));
    lines.clear();
    EXPECT_EQ(journal.read(), (std::vector<Entry>{{second, "Mail", "kept"}})) << "the other entry is still read";
    EXPECT_FALSE(fs::exists(folder / c.name));
    EXPECT_EQ(platform::readFileText(folder / (c.name + ".bad"), platform::file_limits::table).value_or("(none)"), c.bytes) << "set aside whole";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("JOURNAL: " + (folder / c.name).string() + ": ")) << lines[0];
    // A second file of the name: set aside beside the first, which stays.
    put(c.name, "again");
    (void)journal.read();
    EXPECT_EQ(platform::readFileText(folder / (c.name + ".bad"), platform::file_limits::table).value_or("(none)"), c.bytes);
    EXPECT_EQ(platform::readFileText(folder / (c.name + ".2.bad"), platform::file_limits::table).value_or("(none)"), "again");
    fs::remove_all(folder);
  }
  // A folder in an entry's place: set aside too, not read.
  fs::create_directories(folder / entry);
  EXPECT_TRUE(journal.read().empty());
  EXPECT_TRUE(fs::is_directory(folder / (entry + ".bad")));
}

TEST_F(DeliveryJournalTest, AWriteThatFailsSaysWhy) {
  // The folder's place taken by a file: no user, root included, can write there.
  fs::create_directories(folder.parent_path());
  std::ofstream(folder) << "a file";
  EXPECT_FALSE(journal.write(first, "Editor", "hello world"));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("JOURNAL: could not keep the text awaiting delivery: ")) << lines.back();
  EXPECT_TRUE(journal.read().empty());
  EXPECT_EQ(platform::readFileText(folder, platform::file_limits::table).value_or("(none)"), "a file");
}

}  // namespace
}  // namespace tamsel::app::bridge::testing
