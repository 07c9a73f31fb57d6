#include "platform/keychain/keychain_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/keychain/tests/keychain_test_support.h"

#include "platform/keychain/keychain.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::keychain {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempFolder;

class FileKeychainTest : public ::testing::Test {
 protected:
  TempFolder temp_{"keychain"};
  fs::path folder_ = temp_.path() / "state";
  FileKeychain keychain_{folder_};

  std::string fileText() const {
    std::ifstream in(keychain_.path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(FileKeychainTest, SetsUpdatesAndGetsByServiceAndAccount) {
  EXPECT_EQ(testing::answered(keychain_.get("org.tamsel", "device_fingerprint")), std::optional<std::string>());  // no file yet
  ASSERT_TRUE(keychain_.set("first", "org.tamsel", "device_fingerprint"));
  ASSERT_TRUE(keychain_.set("other service", "org.tamsel.canary", "device_fingerprint"));
  ASSERT_TRUE(keychain_.set("second", "org.tamsel", "device_fingerprint"));  // an update
  const struct {
    const char* service;
    const char* account;
    std::optional<std::string> value;
  } cases[] = {
      {"org.tamsel", "device_fingerprint", "second"},
      {"org.tamsel.canary", "device_fingerprint", "other service"},
      {"org.tamsel", "missing", std::nullopt},
      {"org.tamsel.other", "device_fingerprint", std::nullopt},
  };
  FileKeychain reopened(folder_);  // what a later run reads
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + c.account);
    EXPECT_EQ(testing::answered(keychain_.get(c.service, c.account)), c.value);
    EXPECT_EQ(testing::answered(reopened.get(c.service, c.account)), c.value);
  }
}

TEST_F(FileKeychainTest, ListsAndRemovesItemsOfAService) {
  testing::checkListingAndRemoval(keychain_, "org.tamsel.jellyfin");
  FileKeychain reopened(folder_);
  EXPECT_EQ(testing::listed(reopened, "org.tamsel.jellyfin").size(), 1u);  // the removal was written
}

TEST_F(FileKeychainTest, WritesAPrivateFileThatJqReads) {
  const mode_t previous = ::umask(0);  // a careless umask must not widen the file
  ASSERT_TRUE(keychain_.set("v\"1/ü", "org.tamsel", "device_fingerprint"));
  ::umask(previous);
  struct stat info{};
  ASSERT_EQ(::stat(keychain_.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  auto jq = platform::testing::runProgram(
      {"/usr/bin/jq", "-r", ".format + \" \" + .items[0].service + \" \" + .items[0].account + \" \" + .items[0].value",
       keychain_.path().string()});
  EXPECT_EQ(jq.output, "tamsel-keychain/1 org.tamsel device_fingerprint v\"1/ü\n");
  // Only the file itself is left: the temporary was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(FileKeychainTest, RefusesAFileItCannotTrustAndKeepsIt) {
  ASSERT_TRUE(keychain_.set("kept", "org.tamsel", "device_fingerprint"));
  const std::string original = fileText();
  const struct {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    std::function<void(const fs::path&)> mend;
  } cases[] = {
      {"mode 0644", [](const fs::path& p) { ::chmod(p.c_str(), 0644); }, [](const fs::path& p) { ::chmod(p.c_str(), 0600); }},
      {"mode 0640", [](const fs::path& p) { ::chmod(p.c_str(), 0640); }, [](const fs::path& p) { ::chmod(p.c_str(), 0600); }},
      {"mode 0400", [](const fs::path& p) { ::chmod(p.c_str(), 0400); }, [](const fs::path& p) { ::chmod(p.c_str(), 0600); }},
      {"a symbolic link",
       [](const fs::path& p) {
         fs::rename(p, p.string() + ".real");
         fs::create_symlink(p.string() + ".real", p);
       },
       [](const fs::path& p) {
         fs::remove(p);
         fs::rename(p.string() + ".real", p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil(keychain_.path());
    auto got = keychain_.get("org.tamsel", "device_fingerprint");
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().description().find("refused"), std::string::npos) << got.error().description();
    EXPECT_FALSE(keychain_.set("replacement", "org.tamsel", "device_fingerprint").has_value());
    c.mend(keychain_.path());
    EXPECT_EQ(fileText(), original);
  }
  if (::geteuid() == 0) {  // only root can give the file away
    ASSERT_EQ(::chown(keychain_.path().c_str(), 65534, 65534), 0);
    auto got = keychain_.get("org.tamsel", "device_fingerprint");
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().description().find("belongs to uid 65534"), std::string::npos);
    EXPECT_FALSE(keychain_.set("replacement", "org.tamsel", "device_fingerprint").has_value());
    ASSERT_EQ(::chown(keychain_.path().c_str(), 0, 0), 0);
  }
  EXPECT_EQ(testing::answered(keychain_.get("org.tamsel", "device_fingerprint")), std::optional<std::string>("kept"));
}

TEST_F(FileKeychainTest, RefusesAMalformedFileWithoutRewritingIt) {
  const char* texts[] = {"{", "[]", R"({"format":"tamsel-keychain/2","items":[]})",
                         R"({"format":"tamsel-keychain/1","items":[{"service":"s","account":"a","value":1}]})"};
  fs::create_directories(folder_);
  ::chmod(folder_.c_str(), 0700);
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::ofstream(keychain_.path()) << text;
    ::chmod(keychain_.path().c_str(), 0600);
    EXPECT_FALSE(keychain_.get("s", "a").has_value());
    EXPECT_FALSE(keychain_.set("v", "s", "a").has_value());
    EXPECT_EQ(fileText(), text);
  }
}

TEST_F(FileKeychainTest, RefusesAFolderOthersCanEnter) {
  fs::create_directories(folder_);
  ::chmod(folder_.c_str(), 0755);
  EXPECT_FALSE(keychain_.set("v", "s", "a").has_value());
  EXPECT_FALSE(fs::exists(keychain_.path()));
}

TEST_F(FileKeychainTest, MakeKeychainUsesTheFileWithoutASessionBus) {
  // Put back as they were, for the tests after this one in the same program.
  struct Restore {
    std::string name;
    std::optional<std::string> value;
    ~Restore() { value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str()); }
  };
  const auto saved = [](const char* name) {
    const char* value = std::getenv(name);
    return Restore{name, value ? std::optional<std::string>(value) : std::nullopt};
  };
  const Restore bus = saved("DBUS_SESSION_BUS_ADDRESS"), runtime = saved("XDG_RUNTIME_DIR");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", temp_.path().c_str(), 1);  // no "bus" socket there
  ASSERT_TRUE(keychain_.set("from a headless run", "org.tamsel", "device_fingerprint"));
  ASSERT_TRUE(keychain_.set("typed-secret-4711", "org.tamsel", "model-hub-token"));  // an earlier version's
  std::vector<std::string> said;
  auto chosen = makeKeychain(folder_, Clock::monotonic(), std::chrono::seconds(5),
                             {.programKey = [](std::string_view, std::string_view account) { return account == "device_fingerprint"; },
                              .log = [&](std::string_view line) { said.emplace_back(line); }});
  EXPECT_EQ(chosen->backendName(), "file");
  EXPECT_EQ(testing::answered(chosen->get("org.tamsel", "device_fingerprint")), std::optional<std::string>("from a headless run"));
  // The user's secret is out of the file, kept for this run only, and the log says so.
  EXPECT_EQ(testing::answered(chosen->get("org.tamsel", "model-hub-token")), std::optional<std::string>("typed-secret-4711"));
  EXPECT_FALSE(chosen->keptAcrossRuns("org.tamsel", "model-hub-token"));
  EXPECT_TRUE(chosen->keptAcrossRuns("org.tamsel", "device_fingerprint"));
  EXPECT_EQ(testing::answered(keychain_.get("org.tamsel", "model-hub-token")), std::optional<std::string>());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "KEYRING: kept org.tamsel / model-hub-token of the file " + (folder_ / "keychain.json").string() +
                         " for this run only (no secret service answers)");
  // A new secret typed now is refused rather than written in the clear, and replaces the run's one.
  auto refused = chosen->set("typed-secret-0815", "org.tamsel", "model-hub-token");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no secret service answers to keep org.tamsel / model-hub-token; a secret you typed is kept in no file");
  EXPECT_EQ(testing::answered(chosen->get("org.tamsel", "model-hub-token")), std::optional<std::string>());
  EXPECT_EQ(chosen->items("org.tamsel")->size(), 1u);
  // The program's own keys still go to the file.
  ASSERT_TRUE(chosen->set("made here", "org.tamsel", "device_fingerprint"));
  EXPECT_EQ(testing::answered(keychain_.get("org.tamsel", "device_fingerprint")), std::optional<std::string>("made here"));
}

}  // namespace
}  // namespace tamsel::platform::keychain
