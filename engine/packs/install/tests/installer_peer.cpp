// The other process of the installer tests: installs pack "tiny" from the test host into a packs root,
// printing each log line ("log …"), each progress fraction ("progress …") and the outcome ("done" or
// "failed …"). To stop at a chosen point it kills itself with SIGKILL, as a crash would:
//   TAMSEL_PEER_KILL_AFTER_RENAME=<name>  right after a transfer is renamed onto a final path ending in /<name>
//   TAMSEL_PEER_KILL_AT_PROGRESS=<f>      at the first progress fraction of at least f (below 1)
//   TAMSEL_PEER_KILL_AT_LOG=<text>        at the first log line holding the text
//
//   tamsel_pack_installer_peer <origin> <public key, Base64> <CA file> <packs root> [background]
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/packs/install/pack_installation.h"
#include "engine/packs/registry/testing/built_in_registry.h"
#include "platform/async/task.h"
#include "platform/os/base64.h"

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(1, text.data(), text.size());
}

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

// Every rename of this program passes here, so that the test can stop it between a transfer's rename
// and the verified list's update.
extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  const int result = real(from, to);
  if (const char* name = setting("TAMSEL_PEER_KILL_AFTER_RENAME");
      result == 0 && name != nullptr && std::strstr(from, "/.partial/") != nullptr &&
      std::string_view(to).ends_with("/" + std::string(name)))
    ::kill(::getpid(), SIGKILL);
  return result;
}

int main(int argc, char** argv) {
  using namespace tamsel;
  using namespace tamsel::engine;
  if (argc < 5) return 2;
  auto key = platform::base64Decode(argv[2]);
  if (!key) return 2;
  MLXPackStore::testing::useBuiltInRegistry(argv[1], *key);
  MLXPackStore::setLog([](const std::string& line) {
    say("log " + line);
    if (const char* text = setting("TAMSEL_PEER_KILL_AT_LOG"); text && line.find(text) != std::string::npos)
      ::kill(::getpid(), SIGKILL);
  });
  const char* killAt = setting("TAMSEL_PEER_KILL_AT_PROGRESS");
  const double threshold = killAt ? std::strtod(killAt, nullptr) : 2;
  MLXPackStore::ProgressCallback progress = [threshold](double fraction) {
    say("progress " + std::to_string(fraction));
    if (fraction >= threshold && fraction < 1) ::kill(::getpid(), SIGKILL);
  };
  platform::HttpClient client(platform::Clock::monotonic());
  MLXPackStore::Network network{client, platform::Clock::monotonic(), std::filesystem::path(argv[3])};
  const bool background = argc > 5 && std::string_view(argv[5]) == "background";
  auto installed = platform::async::spawn(platform::async::Executor::pool(),
                                          MLXPackStore::ensurePack(network, "tiny", MLXPackStore::Platform::macos, argv[4],
                                                                   MLXPackStore::Runtime::mlx, background, false, {},
                                                                   progress))
                       .wait();
  say(installed ? "done" : "failed " + MLXPackStore::description(installed.error()));
  return installed ? 0 : 1;
}
