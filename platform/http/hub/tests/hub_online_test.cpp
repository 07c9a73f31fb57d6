// Against the real model hub (HF_ENDPOINT, else huggingface.co), on a repository it serves: the file
// list, a download into a private cache, the digests, and the result read back by the hub's own
// client offline; and a refusal in words. Skipped, saying so, when the hub cannot be reached.
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/async/task.h"
#include "platform/http/hub/hub_client.h"
#include "platform/http/testing/hub_stand_in.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::hub {
namespace {

namespace fs = std::filesystem;

class HubOnlineTest : public ::testing::Test {
 protected:
  HubEnvironment environment() const {
    HubEnvironment made = HubEnvironment::current();
    made.cache = folder_.path() / "hf" / "hub";
    made.offline = false;
    return made;
  }
  testing::TempFolder folder_{"hub-online"};
  Clock& clock_ = Clock::monotonic();
  HttpClient http_{clock_};
};

TEST_F(HubOnlineTest, WhisperTinyThroughTheRealHub) {
  HubClient client(http_, environment(), clock_, {.attempts = 2});
  auto listed = async::spawn(async::Executor::pool(), client.list("openai/whisper-tiny", "main")).wait();
  if (!listed && listed.error().kind == HubErrorKind::network)
    GTEST_SKIP() << "the model hub cannot be reached here: " << listed.error().userText();
  ASSERT_TRUE(listed) << listed.error().userText();
  EXPECT_TRUE(isCommitHash(listed->commit));
  auto weights = std::ranges::find(listed->files, "model.safetensors", &HubFile::path);
  ASSERT_NE(weights, listed->files.end());
  ASSERT_TRUE(weights->sha256);
  ASSERT_NE(std::ranges::find(listed->files, "config.json", &HubFile::path), listed->files.end());

  // The small files and the one large file.
  auto wanted = [](const HubFile& file) { return file.size < 1'000'000 || file.path == "model.safetensors"; };
  auto snapshot =
      async::spawn(async::Executor::pool(), client.download(*listed, wanted, {})).wait();
  ASSERT_TRUE(snapshot) << snapshot.error().userText();
  EXPECT_EQ(snapshot->filename(), listed->commit);
  EXPECT_EQ(fs::file_size(*snapshot / "model.safetensors"), weights->size);

  auto python = testing::hubPython();
  if (!python) GTEST_SKIP() << "no Python with huggingface_hub (scripts/setup makes $TAMSEL_TEST_DATA/hub-venv)";
  auto read = testing::runHubCacheCheck(*python, {"read", client.cache().root().string(), "openai/whisper-tiny",
                                                  "config.json", "model.safetensors"},
                                        {"HF_HUB_OFFLINE=1"});
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_TRUE(read.output.starts_with(snapshot->string() + "\n")) << read.output;
  EXPECT_NE(read.output.find("model.safetensors " + *weights->sha256 + "\n"), std::string::npos) << read.output;
  EXPECT_NE(read.output.find("repo openai/whisper-tiny files "), std::string::npos) << read.output;
  EXPECT_EQ(read.output.find("warning"), std::string::npos) << read.output;
}

// The hub here does not serve the speech model: the refusal in the words the user reads. Should it
// serve the model one day, its file list is read instead.
TEST_F(HubOnlineTest, TheSpeechModelsRefusalInWords) {
  HubClient client(http_, environment(), clock_, {.attempts = 2});
  auto listed = async::spawn(async::Executor::pool(), client.list("Qwen/Qwen3-ASR-0.6B", "main")).wait();
  if (!listed && listed.error().kind == HubErrorKind::network)
    GTEST_SKIP() << "the model hub cannot be reached here: " << listed.error().userText();
  if (listed) {
    EXPECT_NE(std::ranges::find(listed->files, "config.json", &HubFile::path), listed->files.end());
    GTEST_SKIP() << "the hub serves Qwen/Qwen3-ASR-0.6B here now (" << listed->files.size() << " files)";
  }
  EXPECT_EQ(listed.error().kind, HubErrorKind::refused);
  EXPECT_EQ(listed.error().userText(),
            "the model hub refused Qwen/Qwen3-ASR-0.6B (" + std::to_string(listed.error().status) + "): the hub at " +
                client.environment().address() +
" does not serve it to this machine. Sign in with an access token or choose another hub in Settings → "
                "Pack and mods (\"Access token\", \"Model hub\"), or use a model folder");
  std::cout << listed.error().userText() << "\n";
}

}  // namespace
}  // namespace tamsel::platform::hub
