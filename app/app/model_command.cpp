#include "app/app/model_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "app/app/command_usage.h"
#include "app/app/model_preparation.h"
#include "app/app/model_removal.h"
#include "app/app/running_instance.h"
#include "app/settings/hub_settings.h"
#include "common/app_group_defaults.h"
#include "common/tamsel_log.h"
#include "engine/adapter/engine_settings.h"
#include "engine/file_transcription/hub_aligner.h"
#include "engine/offline/forced_aligner.h"
#include "platform/async/task.h"
#include "platform/http/hub/hub_client.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;
using platform::hub::byteCountText;
using platform::hub::HubProgress;

// Progress as a bar rewritten in place on a terminal, as a line at every tenth otherwise. Called from
// the HTTP client's worker thread and from the fetching task.
class ProgressPrinter {
 public:
  ProgressPrinter(std::string repo, bool terminal) : repo_(std::move(repo)), terminal_(terminal) {}

  void progress(const HubProgress& now) {
    std::lock_guard lock(mutex_);
    const int permille = now.total == 0 ? 1000 : static_cast<int>(now.done * 1000 / now.total);
    if (terminal_) {
      if (permille == lastPermille_ && now.file == lastFile_) return;
      constexpr int width = 30;
      const int filled = permille * width / 1000;
      std::string line = "\r[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " +
                         std::to_string(permille / 10) + "%  " + byteCountText(now.done) + " of " +
                         byteCountText(now.total) + "  " + now.file;
      if (line.size() < lastWidth_) line += std::string(lastWidth_ - line.size(), ' ');
      lastWidth_ = line.size();
      std::cout << line << std::flush;
      drawn_ = true;
    } else if (permille / 100 != lastPermille_ / 100 || lastPermille_ < 0) {
      std::cout << "Downloading " << repo_ << " · " << permille / 10 << "% (" << byteCountText(now.done) << " of "
                << byteCountText(now.total) << ")\n"
                << std::flush;
    }
    lastPermille_ = permille;
    lastFile_ = now.file;
  }

  void waiting(bool on) {
    std::lock_guard lock(mutex_);
    if (!on) return;
    endLine();
    std::cout << "Waiting for the network, or for another download of the same file…\n" << std::flush;
  }

  void endLine() {
    if (terminal_ && drawn_) std::cout << "\n";
    drawn_ = false;
    lastWidth_ = 0;
  }

 private:
  std::mutex mutex_;
  std::string repo_;
  bool terminal_;
  bool drawn_ = false;
  int lastPermille_ = -1;
  std::string lastFile_;
  std::size_t lastWidth_ = 0;
};

// Converts and installs the folder, then chooses its pack for the next load.
int install(const fs::path& folder, const std::optional<std::string>& repo, const char* command) {
  std::cout << "Making a pack of " << folder.string() << "…\n" << std::flush;
  const auto packsRoot = engine::adapter::QwenEngineSettings::packsRoot();
  auto installed = platform::async::spawn(platform::async::Executor::pool(),
                                          installModelFolder(folder, packsRoot, platform::Clock::monotonic()))
                       .wait();
  if (!installed) {
    std::cerr << "Tamsel model " << command << ": " << installed.error() << "\n";
    return 1;
  }
  auto suite = common::appGroupDefaults();
  if (!suite) {
    std::cerr << "Tamsel model " << command << ": the settings could not be opened; the pack is at "
              << installed->pack.string() << "\n";
    return 1;
  }
  if (auto chosen = chooseInstalledModel(*suite, *installed, repo); !chosen) {
    std::cerr << "Tamsel model " << command << ": " << chosen.error() << "\n";
    return 1;
  }
  // A Tamsel of this session that runs takes it now; the others, at their next start.
  const LaunchRequest request{.kind = "command", .installedPack = installed->pack.filename().string()};
  auto bus = platform::session::SessionBus::connectToSession(platform::Clock::monotonic(), std::chrono::seconds(2));
  if (RunningInstance::tell(bus, RunningInstance::ofThisSession(), request)) {
    std::cout << installedLine(*installed) << " The running Tamsel switches to it now.\n";
  } else {
    std::cout << installedLine(*installed) << " Tamsel dictates with it from its next start.\n";
  }
  return 0;
}

// The forced aligner is no speech model: its pack (of the hub's snapshot or of the user's folder) is
// made for file jobs, which take it from the packs root at their next aligner load; nothing is chosen.
int installAligner(const fs::path& snapshot, const char* command) {
  std::cout << "Making the aligner pack of " << snapshot.string() << "…\n" << std::flush;
  auto installed = platform::async::spawn(platform::async::Executor::pool(),
                                          installAlignerFolder(snapshot, engine::adapter::QwenEngineSettings::packsRoot(),
                                                               platform::Clock::monotonic()))
                       .wait();
  if (!installed) {
    std::cerr << "Tamsel model " << command << ": " << installed.error() << "\n";
    return 1;
  }
  const fs::path own = engine::adapter::QwenEngineSettings::packsRoot() / engine::FileTranscription::HubAligner::folderPackName;
  std::error_code error;
  if (installed->pack != own && fs::is_directory(own, error)) {
    std::cout << installedLine(*installed) << " File transcriptions keep the aligner of your own folder, " << own.string()
              << "; remove that pack to time their words with this one.\n";
    return 0;
  }
  std::cout << installedLine(*installed) << " File transcriptions time their words with it.\n";
  return 0;
}

int fetchModel(const std::string& repo) {
  auto environment = settingsHubEnvironment();
  auto& clock = platform::Clock::monotonic();
  platform::HttpClient http(clock);
  platform::hub::HubClient client(http, environment, clock, modelDownloadOptions(engine::adapter::QwenEngineSettings::packsRoot()));
  auto printer = std::make_shared<ProgressPrinter>(repo, ::isatty(STDOUT_FILENO) == 1);
  platform::hub::HubCallbacks callbacks{.progress = [printer](const HubProgress& now) { printer->progress(now); },
                                        .waiting = [printer](bool on) { printer->waiting(on); }};
  if (environment.offline) {
    std::cout << "The model hub is switched off (HF_HUB_OFFLINE): " << repo << " from the model cache at "
              << client.cache().root().string() << "\n";
  } else {
    std::cout << "Fetching " << repo << " from " << environment.address() << " into " << client.cache().root().string()
              << "\n";
  }
  auto fetched = platform::async::spawn(platform::async::Executor::pool(),
                                        client.fetch(repo, "main", {}, std::move(callbacks)))
                     .wait();
  printer->endLine();
  if (!fetched) {
    std::cerr << "Tamsel model fetch: " << fetched.error().userText() << "\n";
    return 1;
  }
  std::cout << repo << " is in " << fetched->string() << "\n";
  if (repo == engine::ForcedAligner::repo) return installAligner(*fetched, "fetch");
  return install(*fetched, repo, "fetch");
}

int listModels() {
  const platform::hub::HubCache cache(platform::hub::HubEnvironment::current().cache);
  const auto repos = cache.repos();
  const auto& packsRoot = engine::adapter::QwenEngineSettings::packsRoot();
  if (repos.empty()) {
    std::cout << "No models in the model cache at " << cache.root().string() << ". Fetch one with \"Tamsel model fetch\" ("
              << defaultHubModel << ", or Qwen/Qwen3-ASR-1.7B).\n";
  } else {
    std::cout << "Models in the model cache at " << cache.root().string() << ":\n";
    for (const auto& cached : repos) {
      auto snapshot = cache.cachedSnapshot(cached.repo, "main");
      std::cout << "  " << cached.repo << "  " << byteCountText(cached.bytes) << " on disk"
                << (snapshot ? "" : "  (incomplete: no finished download)") << "\n";
    }
  }
  // The packs dictate, with or without the model they were made of.
  const auto suite = common::appGroupDefaults();
  const auto chosen = suite ? suite->stringForKey(engine::adapter::QwenEngineSettings::Keys::pack) : std::nullopt;
  std::vector<fs::path> packs;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(packsRoot, error))
    if (!entry.path().filename().string().starts_with('.') && entry.is_directory(error) && !entry.is_symlink(error))
      packs.push_back(entry.path());
  if (packs.empty()) return 0;
  std::ranges::sort(packs);
  std::cout << "Packs in " << packsRoot.string() << ":\n";
  for (const fs::path& pack : packs) {
    const bool inUse = chosen && fs::path(*chosen).lexically_normal() == pack.lexically_normal();
    std::cout << "  " << pack.filename().string() << "  " << byteCountText(folderBytes(pack)) << " on disk"
              << (inUse ? "  (Tamsel dictates with it)" : "") << "\n";
  }
  return 0;
}

int removeModel(const std::string& repo, bool withChosenPack) {
  const platform::hub::HubCache cache(platform::hub::HubEnvironment::current().cache);
  const auto& packsRoot = engine::adapter::QwenEngineSettings::packsRoot();
  std::error_code error;
  // The packs of a model stay when its download goes: they are removed on their own later.
  const bool cached = fs::exists(cache.repoFolder(repo), error);
  if (!cached && packsMadeOf(cache, repo, packsRoot).empty()) {
    std::cerr << "Tamsel model remove: " << repo << " is not in the model cache at " << cache.root().string()
              << ", and no pack of it is in " << packsRoot.string() << "\n";
    return 1;
  }
  const auto suite = common::appGroupDefaults();
  auto removed = removeModelAndPacks(cache, repo, packsRoot, suite.get(), withChosenPack);
  if (!removed) {
    std::cerr << "Tamsel model remove: " << removed.error() << "\n";
    return 1;
  }
  if (cached)
    std::cout << "Removed " << repo << " (" << byteCountText(removed->cacheBytes) << ") from " << cache.root().string() << "\n";
  else
    std::cout << repo << " is no longer in the model cache at " << cache.root().string() << "\n";
  for (const auto& pack : removed->removed)
    std::cout << "Removed its pack " << pack.folder.string() << " (" << byteCountText(pack.bytes) << ")\n";
  if (removed->choiceRemoved)
    std::cout << "Tamsel has no speech model now: a running Tamsel dictates with the removed pack until it quits.\n";
  if (const auto& kept = removed->keptChosen)
    std::cout << "Its pack " << kept->folder.string() << " (" << byteCountText(kept->bytes)
              << ") stays: Tamsel dictates with it. \"Tamsel model remove " << repo
              << " --with-pack\" removes it too, after which Tamsel has no speech model until another is chosen.\n";
  return 0;
}

}  // namespace

std::optional<int> runModelCommandIfRequested(std::span<const std::string> arguments) {
  if (arguments.size() < 2 || arguments[1] != "model") return std::nullopt;
  // What the packs folder move did (or left where it is) is said where the command's user reads it.
  engine::adapter::QwenEngineSettings::setLog([](const std::string& line) {
    std::cerr << line << "\n";
    common::TamselLog::write("APP", line);
  });
  engine::adapter::QwenEngineSettings::settleFolders(common::appGroupDefaults().get());
  const std::string action = arguments.size() > 2 ? arguments[2] : "";
  if (action == "fetch" && arguments.size() <= 4)
    return fetchModel(arguments.size() == 4 ? arguments[3] : chosenHubModel(common::appGroupDefaults().get()));
  if (action == "use" && arguments.size() == 4) {
    const fs::path folder = fs::absolute(arguments[3]);
    // The forced aligner's folder is no speech model: its pack goes to the file jobs.
    if (engine::FileTranscription::HubAligner::isAlignerCheckpoint(folder)) return installAligner(folder, "use");
    return install(folder, std::nullopt, "use");
  }
  if (action == "list" && arguments.size() == 3) return listModels();
  if (action == "remove" && arguments.size() == 4) return removeModel(arguments[3], false);
  if (action == "remove" && arguments.size() == 5 && arguments[4] == "--with-pack") return removeModel(arguments[3], true);
  printCommandUsage(std::cerr, "model");
  return 2;
}

}  // namespace tamsel::app
