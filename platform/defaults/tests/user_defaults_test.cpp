#include <cmath>
#include <functional>
#include <mutex>
#include <fstream>
#include <thread>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What the program's own log hears of the files kept aside while it lives.
class KeptAsideLines {
 public:
  // Those kept aside before, told again as the teller is set, are not this test's.
  KeptAsideLines() {
    UserDefaults::tellKeptAsideTo([this](const UserDefaults::KeptAside& kept) {
      std::lock_guard hold(lock_);
      lines_.push_back(kept.file.string() + " | " + kept.aside.string() + " | " + kept.reason);
    });
    std::lock_guard hold(lock_);
    lines_.clear();
  }
  ~KeptAsideLines() { UserDefaults::tellKeptAsideTo(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard hold(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

TEST_F(DefaultsTest, AMalformedFileIsKeptAsideAndTheSuiteOpensOnItsDefaults) {
  const auto config = folder.path() / "config";
  ASSERT_TRUE(ensurePrivateFolder(config));
  const auto path = config / "group.test.json";
  KeptAsideLines told;
  writeText(path, "{\"audio.selectedInputDeviceUID\": \"usb-1\",");  // a truncated write
  auto opened = UserDefaults::openIn(config, "group.test", clock);
  ASSERT_TRUE(opened);
  EXPECT_TRUE((*opened)->dictionaryRepresentation().empty());
  EXPECT_EQ(fileText(config / "group.test.json.bad"), "{\"audio.selectedInputDeviceUID\": \"usb-1\",");
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_EQ(told.lines().size(), 1u);
  EXPECT_TRUE(told.lines()[0].starts_with(path.string() + " | " + path.string() + ".bad | " + path.string() + ": read JSON"))
      << told.lines()[0];

  EXPECT_FALSE(UserDefaults::openIn(config, "../escape", clock));
}

// A suite that is no bounded regular file of this user (a link to /dev/zero, to a FIFO, to nothing,
// to another user's file; a FIFO with no writer, a folder, a file past the size limit) is kept aside
// at once, as a malformed one is (the link itself, not what it names), in words naming it, told to
// the program's log and the views once, and the suite opens on its defaults: a 300 MB file is not
// read, a FIFO does not stall the open.
TEST_F(DefaultsTest, ASuiteTooLargeOrOfAnotherKindIsKeptAsideAtOnce) {
  const auto config = folder.path() / "config";
  ASSERT_TRUE(ensurePrivateFolder(config));
  const auto elsewhere = folder.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  struct Case {
    const char* suite;
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;  // in the refusal, after the file's path
    std::function<bool(const std::filesystem::path&)> aside;  // what is at NAME.json.bad
  };
  const auto isLink = [](const auto& aside) { return std::filesystem::is_symlink(aside); };
  std::vector<Case> cases = {
      {"zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); }, ": a link to /dev/zero, not a file",
       [](const auto& aside) { return std::filesystem::is_symlink(aside) && std::filesystem::read_symlink(aside) == "/dev/zero"; }},
      {"linked-fifo",
       [&](const auto& path) {
         ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0600), 0);
         std::filesystem::create_symlink(elsewhere / "fifo", path);
       },
       ": a link to " + (elsewhere / "fifo").string() + ", not a file", isLink},
      {"dangling", [&](const auto& path) { std::filesystem::create_symlink(elsewhere / "gone.json", path); },
       ": a link to " + (elsewhere / "gone.json").string() + ", which is not there", isLink},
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
  if (::geteuid() == 0)  // another user's file can be made only as root
    cases.push_back({"others",
                     [&](const auto& path) {
                       writeText(elsewhere / "others.json", "{}");
                       ASSERT_EQ(::chown((elsewhere / "others.json").c_str(), 65534, 65534), 0);
                       std::filesystem::create_symlink(elsewhere / "others.json", path);
                     },
                     ": a link to " + (elsewhere / "others.json").string() + ", a file of another user", isLink});
  KeptAsideLines told;
  const auto before = UserDefaults::keptAside().size();
  for (const Case& c : cases) {
    const auto path = config / (std::string(c.suite) + ".json");
    c.make(path);
    auto opened = UserDefaults::openIn(config, c.suite, clock);
    ASSERT_TRUE(opened) << c.suite << ": " << opened.error().description();
    EXPECT_TRUE((*opened)->dictionaryRepresentation().empty()) << c.suite;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << c.suite;
    EXPECT_TRUE(c.aside(path.string() + ".bad")) << c.suite;
    ASSERT_FALSE(told.lines().empty());
    EXPECT_TRUE(told.lines().back().starts_with(path.string() + " | " + path.string() + ".bad | ")) << told.lines().back();
    EXPECT_TRUE(told.lines().back().ends_with(path.string() + c.reason)) << told.lines().back();
  }
  EXPECT_TRUE(std::filesystem::exists("/dev/zero")) << "the link's target is left alone";
  EXPECT_TRUE(std::filesystem::is_fifo(elsewhere / "fifo"));
  const auto kept = UserDefaults::keptAside();
  ASSERT_EQ(kept.size(), before + cases.size());
  EXPECT_EQ(told.lines().size(), cases.size());
}

// A settings file kept in a dotfiles folder through a link (GNU Stow, chezmoi, home-manager) is
// read through it, and a change is written through it: the link stays as it was, its target's
// content is replaced whole (a new file in the target's folder), nothing is set aside.
TEST_F(DefaultsTest, ALinkIntoADotfilesFolderIsReadAndWrittenThrough) {
  const auto config = folder.path() / "config";
  ASSERT_TRUE(ensurePrivateFolder(config));
  const auto dotfiles = folder.path() / "dotfiles" / "tamsel";
  std::filesystem::create_directories(dotfiles);
  const auto target = dotfiles / "group.test.json";
  writeText(target, "{\"audio.selectedInputDeviceUID\": \"usb-1\"}");
  const auto link = config / "group.test.json";
  std::filesystem::create_symlink("../dotfiles/tamsel/group.test.json", link);
  struct stat was{};
  ASSERT_EQ(::stat(target.c_str(), &was), 0);
  const auto keptBefore = UserDefaults::keptAside().size();

  auto opened = UserDefaults::openIn(config, "group.test", clock);
  ASSERT_TRUE(opened) << opened.error().description();
  EXPECT_EQ((*opened)->stringForKey("audio.selectedInputDeviceUID"), "usb-1");
  (void)(*opened)->set("usb-2", "audio.selectedInputDeviceUID");
  ASSERT_TRUE((*opened)->flush());

  ASSERT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), "../dotfiles/tamsel/group.test.json");
  EXPECT_NE(fileText(target).find("usb-2"), std::string::npos) << fileText(target);
  struct stat now{};
  ASSERT_EQ(::stat(target.c_str(), &now), 0);
  EXPECT_NE(now.st_ino, was.st_ino) << "replaced by a new file, not written in place";
  for (const auto& entry : std::filesystem::directory_iterator(dotfiles))
    EXPECT_EQ(entry.path(), target) << "a leftover beside the target";
  EXPECT_EQ(UserDefaults::keptAside().size(), keptBefore);
}

// A second file set aside keeps the first: each gets a name of its own.
TEST_F(DefaultsTest, TwoSetAsidesInARowKeepBoth) {
  const auto config = folder.path() / "config";
  ASSERT_TRUE(ensurePrivateFolder(config));
  const auto path = config / "twice.json";
  KeptAsideLines told;
  writeText(path, "{ first");
  auto opened = UserDefaults::openIn(config, "twice", clock);
  ASSERT_TRUE(opened);
  // The open suite sees the next broken file arrive, and sets it aside too.
  const auto edited = config / "edit.tmp";
  writeText(edited, "{ second");
  std::filesystem::rename(edited, path);
  for (int i = 0; i < 3000 && told.lines().size() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(fileText(config / "twice.json.bad"), "{ first");
  EXPECT_EQ(fileText(config / "twice.json.2.bad"), "{ second");
  ASSERT_EQ(told.lines().size(), 2u);
  EXPECT_TRUE(told.lines()[1].starts_with(path.string() + " | " + path.string() + ".2.bad | ")) << told.lines()[1];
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
