// The socket server against the test extension in headless Chromium (tests/tab_chromium.py): the
// extension's worker does the handshake in WebCrypto and streams espeak-ng speech, and a page served
// from http://127.0.0.1 tries the same socket. The browser lane (scripts/browser) installs Chromium;
// without it the case is skipped.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "tab-captions/tests/socket_rig.h"

namespace tamsel::tab_captions {
namespace {

// Fixed by the manifest's key (the first 128 bits of its SHA-256, in the letters a-p).
constexpr const char* kExtensionOrigin = "chrome-extension://lmfbmncnbkhfpjnkpmfalkicoildeooo";

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(TabChromium, TheExtensionGetsLiveTextAndCuesAndAPageIsRefused) {
  const char* chromium = "/usr/bin/chromium";
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << "no " << chromium << " (scripts/browser installs it)";
  platform::testing::TempFolder folder("tab-chromium");
  const auto wav = folder.path() / "hello.wav";
  platform::testing::runCommand("espeak-ng --stdout 'hello world' | sox -t wav - -r 16000 -c 1 -b 16 '" + wav.string() + "'");
  testing::SocketRig rig;
  rig.origins = {kExtensionOrigin};
  rig.live.reply = [](int, std::int64_t) {
    engine::TranscriptSnapshot snapshot;
    snapshot.transcript = "hello world";
    snapshot.detectedLanguage = "English";
    return snapshot;
  };
  rig.captioner->segments = {testing::segment(0.2, 0.6, {{0.2, 0.6, {"hello world"}, {}}})};
  rig.start();

  auto finished = platform::testing::runProgram(
      {TAMSEL_PYTHON, platform::testing::sourcePath("tab-captions/tests/tab_chromium.py"), chromium,
       "ws://127.0.0.1:" + std::to_string(rig.server->boundPort()) + "/", wav.string()});
  ASSERT_EQ(finished.status, 0) << finished.output;
  auto result = nlohmann::json::parse(finished.output, nullptr, false);
  ASSERT_TRUE(result.is_object()) << finished.output;
  const auto& extension = result["extension"];
  ASSERT_TRUE(extension.is_object()) << result.dump();
  EXPECT_EQ(extension["origin"], kExtensionOrigin) << result.dump();
  EXPECT_FALSE(extension.contains("error")) << result.dump();
  ASSERT_EQ(extension["status"], 0) << result.dump();
  // The worker verified this server's device key, and the server judged the worker's own key.
  EXPECT_EQ(extension["device"], hex(rig.device->publicKey()));
  {
    std::lock_guard lock(rig.mutex);
    ASSERT_EQ(rig.judged.size(), 1u);
    EXPECT_EQ(extension["identity"], hex(rig.judged[0]));
  }
  const auto& messages = extension["messages"];
  ASSERT_GE(messages.size(), 3u) << result.dump();
  EXPECT_EQ(messages[0]["type"], "ready");
  bool live = false;
  for (const auto& message : messages) live = live || (message["type"] == "live" && message["text"] == "hello world");
  EXPECT_TRUE(live) << result.dump();
  const auto& cues = messages.back();
  ASSERT_EQ(cues["type"], "cues");
  EXPECT_EQ(cues["videoId"], "v1");
  EXPECT_NEAR(cues["cues"][0]["start"].get<double>(), 3.2, 1e-6);
  EXPECT_EQ(cues["cues"][0]["lines"], nlohmann::json::array({"hello world"}));

  // The page's upgrade was answered 403, which a browser shows as a socket that never opened.
  const auto& page = result["page"];
  ASSERT_TRUE(page.is_object()) << result.dump();
  EXPECT_EQ(page["opened"], false);
  EXPECT_EQ(page["code"], 1006);
  EXPECT_TRUE(rig.logged("refused a socket from origin http://127.0.0.1:")) << result.dump();
}

}  // namespace
}  // namespace tamsel::tab_captions
