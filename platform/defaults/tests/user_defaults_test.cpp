#include <cmath>
#include <fstream>
#include <thread>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/async/main_actor.h"
#include "platform/defaults/user_defaults.h"
#include "platform/testing/small_disk.h"
#include "platform/testing/temp_folder.h"
#include "platform/os/user_folders.h"

namespace tamsel::platform {
namespace {

using namespace std::chrono_literals;

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

struct DefaultsTest : ::testing::Test {
  testing::TempFolder folder{"defaults"};
  ManualClock clock;
  MainQueue queue;
  async::MainActor main{queue};

  std::shared_ptr<UserDefaults> open(const char* suite = "group.test") {
    auto opened = UserDefaults::openIn(folder.path() / "config", suite, clock);
    EXPECT_TRUE(opened) << opened.error().description();
    return opened ? *opened : nullptr;
  }
};

TEST_F(DefaultsTest, TypedReadsFollowTheStoredKind) {
  auto defaults = open();
  ASSERT_TRUE(defaults);
  ASSERT_TRUE(defaults->set(true, "bool"));
  ASSERT_TRUE(defaults->set(2, "int"));
  ASSERT_TRUE(defaults->set(0.75, "double"));
  ASSERT_TRUE(defaults->set(-3.9, "negative"));
  ASSERT_TRUE(defaults->set("7", "string"));
  ASSERT_TRUE(defaults->set(std::vector<std::string>{"a", "b"}, "strings"));
  ASSERT_TRUE(defaults->set(DefaultsArray{"a", 1}, "mixed"));
  ASSERT_TRUE(defaults->set(DefaultsDictionary{{"usb", 1}}, "map"));
  ASSERT_TRUE(defaults->set(Date(1'700'000'000s), "date"));
  ASSERT_TRUE(defaults->set(DefaultsData{'7'}, "data"));

  struct Row {
    const char* key;
    bool asBool;
    std::int64_t asInteger;
    double asDouble;
    bool hasString, hasArray, hasStrings, hasDictionary, hasDate, hasData;
  };
  const Row rows[] = {
      {"missing", false, 0, 0.0, false, false, false, false, false, false},
      {"bool", true, 1, 1.0, false, false, false, false, false, false},      // a boolean reads as 0/1
      {"int", true, 2, 2.0, false, false, false, false, false, false},       // a number as its boolean value
      {"double", true, 0, 0.75, false, false, false, false, false, false},   // an integer read goes towards zero
      {"negative", true, -3, -3.9, false, false, false, false, false, false},
      {"string", false, 0, 0.0, true, false, false, false, false, false},    // no string to number or data
      {"strings", false, 0, 0.0, false, true, true, false, false, false},
      {"mixed", false, 0, 0.0, false, true, false, false, false, false},     // not every element a string
      {"map", false, 0, 0.0, false, false, false, true, false, false},
      {"date", false, 0, 0.0, false, false, false, false, true, false},
      {"data", false, 0, 0.0, false, false, false, false, false, true},      // bytes never read as a string
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(defaults->boolForKey(row.key), row.asBool);
    EXPECT_EQ(defaults->integerForKey(row.key), row.asInteger);
    EXPECT_EQ(defaults->doubleForKey(row.key), row.asDouble);
    EXPECT_EQ(defaults->stringForKey(row.key).has_value(), row.hasString);
    EXPECT_EQ(defaults->arrayForKey(row.key).has_value(), row.hasArray);
    EXPECT_EQ(defaults->stringArrayForKey(row.key).has_value(), row.hasStrings);
    EXPECT_EQ(defaults->dictionaryForKey(row.key).has_value(), row.hasDictionary);
    EXPECT_EQ(defaults->dateForKey(row.key).has_value(), row.hasDate);
    EXPECT_EQ(defaults->dataForKey(row.key).has_value(), row.hasData);
    EXPECT_EQ(defaults->objectForKey(row.key).has_value(), std::string_view(row.key) != "missing");
  }
  EXPECT_EQ(defaults->stringForKey("string"), "7");
  EXPECT_EQ(defaults->dateForKey("date"), Date(1'700'000'000s));
  EXPECT_EQ(defaults->dataForKey("data"), DefaultsData{'7'});
  ASSERT_TRUE(defaults->set(1e300, "huge"));
  EXPECT_EQ(defaults->integerForKey("huge"), std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(defaults->set(std::nan(""), "nan"));
  EXPECT_FALSE(defaults->objectForKey("nan"));
  defaults->removeObject("int");
  EXPECT_FALSE(defaults->objectForKey("int"));
}

TEST_F(DefaultsTest, AnInPlaceReadSeesTheCurrentValueOrNone) {
  auto defaults = open();
  ASSERT_TRUE(defaults);
  ASSERT_TRUE(defaults->set("rightOption,leftControl", "keys"));
  std::string seen = "unread";
  defaults->readInPlace("keys", [&](const DefaultsValue* value) { seen = value && value->get<std::string>() ? *value->get<std::string>() : "none"; });
  EXPECT_EQ(seen, "rightOption,leftControl");
  defaults->removeObject("keys");
  defaults->readInPlace("keys", [&](const DefaultsValue* value) { seen = value ? "some" : "none"; });
  EXPECT_EQ(seen, "none");
}

TEST_F(DefaultsTest, WritesReachAPrivateFileCoalescedAndOnFlush) {
  auto defaults = open();
  ASSERT_TRUE(defaults);
  (void)defaults->set(1, "a");
  (void)defaults->set(2, "b");
  EXPECT_FALSE(std::filesystem::exists(defaults->path()));  // memory first
  clock.advance(UserDefaults::kCoalescing);                 // one write for both, on the writer queue
  for (int i = 0; i < 3000 && !std::filesystem::exists(defaults->path()); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_NE(fileText(defaults->path()).find("\"b\": 2"), std::string::npos);
  (void)defaults->set("now", "c");
  ASSERT_TRUE(defaults->flush());
  EXPECT_NE(fileText(defaults->path()).find("\"c\": \"now\""), std::string::npos);
  struct stat info{};
  ASSERT_EQ(stat(defaults->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(defaults->path().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The config folder's disk fills up: a write fails naming the file and the full disk, the file keeps
// what it had, reads keep the new value, and once space returns the change reaches the file by
// itself (a later try), with no other change or flush to carry it.
TEST(DefaultsFullDisk, AFailedWriteKeepsTheFileAndTheChangeReachesItWhenSpaceReturns) {
  std::filesystem::path disk;
  if (!testing::onASmallDisk("64k", disk)) return;
  ManualClock clock;
  auto defaults = *UserDefaults::openIn(disk / "config", "group.test", clock);
  (void)defaults->set(1, "a");
  ASSERT_TRUE(defaults->flush());
  const std::string whole = fileText(defaults->path());
  const auto filler = testing::fillDisk(disk);
  (void)defaults->set(std::string(6000, 'b'), "b");
  const std::size_t waiting = clock.pendingWakes();
  clock.advance(UserDefaults::kCoalescing);  // the write fails on the writer queue, and a later try waits
  for (int i = 0; i < 3000 && clock.pendingWakes() <= waiting - 1; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(clock.pendingWakes(), waiting) << "no later try";
  auto full = defaults->flush();
  ASSERT_FALSE(full) << "a write on a full disk succeeded";
  EXPECT_NE(full.error().description().find(defaults->path().string() + ": write: "), std::string::npos) << full.error().description();
  EXPECT_TRUE(full.error().description().ends_with("No space left on device")) << full.error().description();
  EXPECT_EQ(fileText(defaults->path()), whole);
  EXPECT_EQ(defaults->stringForKey("b"), std::string(6000, 'b'));
  std::filesystem::remove(filler);
  clock.advance(UserDefaults::kRetry);
  for (int i = 0; i < 3000 && fileText(defaults->path()) == whole; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_NE(fileText(defaults->path()).find(std::string(6000, 'b')), std::string::npos);
  EXPECT_NE(fileText(defaults->path()).find("\"a\": 1"), std::string::npos);
}

TEST_F(DefaultsTest, ObserversAreToldOncePerChangeOnTheirExecutor) {
  auto defaults = open();
  ASSERT_TRUE(defaults);
  int told = 0;
  bool onMain = true;
  auto observation = defaults->addObserver(main.executor(), [&] {
    ++told;
    onMain = onMain && main.isCurrent();
  });
  (void)defaults->set(1, "a");
  (void)defaults->set(1, "a");  // no change
  defaults->removeObject("missing");
  (void)defaults->set(2, "a");
  main.runPending();
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(onMain);
  {
    auto ended = std::move(observation);
  }
  (void)defaults->set(3, "a");
  main.runPending();  // observers are queued as the change is made
  EXPECT_EQ(told, 2);
}

TEST_F(DefaultsTest, AMalformedFileIsKeptAsideAndTheSuiteReportedUnopenable) {
  const auto config = folder.path() / "config";
  ASSERT_TRUE(ensurePrivateFolder(config));
  const auto path = config / "group.test.json";
  writeText(path, "{\"audio.selectedInputDeviceUID\": \"usb-1\",");  // a truncated write
  auto opened = UserDefaults::openIn(config, "group.test", clock);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().description().find("read JSON"), std::string::npos) << opened.error().description();
  EXPECT_EQ(fileText(config / "group.test.json.bad"), "{\"audio.selectedInputDeviceUID\": \"usb-1\",");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(open());  // the next open starts empty

  EXPECT_FALSE(UserDefaults::openIn(config, "../escape", clock));
}

// A suite that is no bounded regular file (a link to /dev/zero, a FIFO with no writer, a folder, a file
// past the size limit, one this user may not read) is refused at once in words naming it, kept aside as
// a malformed one is (the link itself, not what it names), told to the views once, and the next open
// starts afresh: a 300 MB file is not read, a FIFO does not stall the open.
TEST_F(DefaultsTest, ASuiteTooLargeOrOfAnotherKindIsKeptAsideAtOnce) {
  const auto config = folder.path() / "config";
  ASSERT_TRUE(ensurePrivateFolder(config));
  struct Case {
    const char* suite;
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;  // in the refusal, after the file's path
    std::function<bool(const std::filesystem::path&)> aside;  // what is at NAME.json.bad
  };
  const Case cases[] = {
      {"zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); }, ": a link, not a file",
       [](const auto& aside) { return std::filesystem::is_symlink(aside) && std::filesystem::read_symlink(aside) == "/dev/zero"; }},
      {"fifo", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, ": not a file",
       [](const auto& aside) { return std::filesystem::is_fifo(aside); }},
      {"folder", [](const auto& path) { std::filesystem::create_directory(path); }, ": not a file",
       [](const auto& aside) { return std::filesystem::is_directory(aside); }},
      {"large",
       [](const auto& path) {
         writeText(path, "{}");
         std::filesystem::resize_file(path, 300u << 20);
       },
       ": larger than the 16 MiB such a file may hold; refused",
       [](const auto& aside) { return std::filesystem::file_size(aside) == 300u << 20; }},
  };
  const auto before = UserDefaults::keptAside().size();
  for (const Case& c : cases) {
    const auto path = config / (std::string(c.suite) + ".json");
    c.make(path);
    auto opened = UserDefaults::openIn(config, c.suite, clock);
    ASSERT_FALSE(opened) << c.suite;
    EXPECT_NE(opened.error().description().find(path.string() + c.reason), std::string::npos) << opened.error().description();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << c.suite;
    EXPECT_TRUE(c.aside(path.string() + ".bad")) << c.suite;
    auto afresh = UserDefaults::openIn(config, c.suite, clock);
    ASSERT_TRUE(afresh) << c.suite;
    EXPECT_TRUE((*afresh)->dictionaryRepresentation().empty()) << c.suite;
  }
  EXPECT_TRUE(std::filesystem::exists("/dev/zero")) << "the link's target is left alone";
  const auto kept = UserDefaults::keptAside();
  ASSERT_EQ(kept.size(), before + std::size(cases));
  EXPECT_EQ(kept.back().file, config / "large.json");
  EXPECT_EQ(kept.back().aside, config / "large.json.bad");
}

TEST_F(DefaultsTest, AMalformedReplacementWhileOpenIsKeptAsideAndTheFileRebuilt) {
  auto defaults = open();
  ASSERT_TRUE(defaults);
  (void)defaults->set("usb-1", "audio.selectedInputDeviceUID");
  ASSERT_TRUE(defaults->flush());
  const auto edited = defaults->path().parent_path() / "edit.tmp";
  writeText(edited, "{ not json");
  std::filesystem::rename(edited, defaults->path());
  const auto aside = defaults->path().string() + ".bad";
  for (int i = 0; i < 3000 && fileText(defaults->path()).find("usb-1") == std::string::npos; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(fileText(aside), "{ not json");
  EXPECT_NE(fileText(defaults->path()).find("usb-1"), std::string::npos);
  EXPECT_EQ(defaults->stringForKey("audio.selectedInputDeviceUID"), "usb-1");
}

}  // namespace
}  // namespace tamsel::platform
