#pragma once
// ModelDownloads: the speech models the settings offer from the model hub (Qwen3-ASR-0.6B, the
// default, and Qwen3-ASR-1.7B), each with its state (not downloaded, downloading, waiting for the
// network, its pack being made, failed with the hub client's or the converter's words, downloaded with
// its size on disk), and a model folder
// the user chose, checked the way a downloaded one is. Downloads run on the pool; every state change
// is stored and told on the main executor. One download at a time; a cancel keeps the partial file,
// so the next download resumes it. Main thread, except where said.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/async/change_signal.h"
#include "platform/async/task.h"
#include "platform/http/hub/hub_client.h"
#include "platform/os/folder_watcher.h"

namespace tamsel::app {

class ModelDownloads {
 public:
  struct Offer {
    std::string repo;   // "Qwen/Qwen3-ASR-0.6B"
    std::string title;  // "Qwen3-ASR-0.6B"
    std::string about;  // what the offer is, in a few words
  };
  static const std::vector<Offer>& offers();

  struct State {
    enum class Kind { notDownloaded, downloading, waitingForNetwork, preparing, failed, downloaded };
    Kind kind = Kind::notDownloaded;
    double fraction = 0;        // downloading, waitingForNetwork: 0…1
    std::uint64_t bytes = 0;    // downloading: the total; downloaded: the bytes on disk
    std::string text;           // failed: the words; downloaded: what became of the folder
    bool cancelled = false;     // notDownloaded: the user cancelled its download (the partial file stays)
    bool operator==(const State&) const = default;
  };

  using Prepare = std::function<platform::async::Async<std::expected<std::string, std::string>>(std::filesystem::path folder)>;

  struct Services {
    platform::async::Executor main;
    // Fetches the repository's main revision into the cache (HubClient::fetch); its callbacks may run on any thread.
    std::function<platform::async::Async<std::expected<std::filesystem::path, platform::hub::HubError>>(
        std::string repo, platform::hub::HubCallbacks callbacks)>
        fetch;
    platform::hub::HubCache cache;
    // What becomes of a checkpoint folder (app/app's installModelFolder, then the pack chosen and loaded):
    // a line for the user, or the refusal. Runs on the pool; it may block there for minutes.
    Prepare prepare;
    // Told on the main executor when a download or a folder's preparation begins (the model-ready
    // notice is armed then); may be empty.
    std::function<void()> begun;
    // Removes a downloaded model (app/app's removeModelAndPacks: the cache's copy and the packs made of
    // it, but the one in use); empty: the cache's copy alone.
    std::function<std::expected<void, std::string>(const std::string& repo)> remove;
    // What is offered; none: the speech models (offers()). The forced aligner's row has its own.
    std::optional<std::vector<Offer>> offers = std::nullopt;
    // The folder line before any folder is chosen in this run (a folder's pack installed before).
    std::optional<std::string> folderLine = std::nullopt;
  };

  explicit ModelDownloads(Services services);
  // What this instance offers (Services::offers, else offers()).
  const std::vector<Offer>& choices() const { return services_.offers ? *services_.offers : offers(); }
  ~ModelDownloads();
  ModelDownloads(const ModelDownloads&) = delete;
  ModelDownloads& operator=(const ModelDownloads&) = delete;

  // The offer's state: what this object saw, else what the cache holds.
  State state(const std::string& repo) const;
  // Starts the offer's download unless one runs; "Try again" is the same call.
  void download(const std::string& repo);
  // Stops the running download; its partial file stays for the next one.
  void cancel();
  // Deletes the model's folder from the cache (not while it downloads).
  void remove(const std::string& repo);
  // Tells the offers again when what the cache holds changed behind this process's back (a
  // `Tamsel model remove` in a terminal): called when the cache's folder changes (a watch from the
  // start, where the folder exists) and by the views when their window comes back.
  void recheck();
  // Prepares a folder the user chose, on the pool; folderLine() says "Making a pack of …" meanwhile,
  // then what became of it. One folder at a time: a second call while one runs does nothing.
  void useFolder(const std::filesystem::path& folder);
  const std::optional<std::string>& folderLine() const { return folderLine_; }

  enum class Field { offers, folder };
  platform::ChangeSignal<Field>& changes() { return changes_; }

 private:
  void set(const std::string& repo, State state);
  // Watches the cache's folder once it exists (from the start, or once a download made it).
  void watchCache();
  // A download's end: the hub client's failure, the folder's refusal, or the line of a prepared folder.
  struct Refused {
    std::string text;
  };
  using Outcome = std::variant<platform::hub::HubError, Refused, std::string>;
  static platform::async::Async<void> fetchThenPrepare(
      platform::async::Async<std::expected<std::filesystem::path, platform::hub::HubError>> fetching, Prepare prepare,
      std::function<void()> converting, std::function<void(Outcome)> then);
  static platform::async::Async<void> prepareFolder(std::filesystem::path folder, Prepare prepare,
                                                    std::function<void(std::string)> then);
  void finished(const std::string& repo, Outcome outcome);

  Services services_;
  std::map<std::string, State> states_;  // what this object saw; the cache answers for the rest
  std::optional<std::string> running_;   // the repository downloading
  std::optional<platform::async::Task<void>> task_;
  std::optional<platform::async::Task<void>> folderTask_;
  bool folderRunning_ = false;
  std::optional<std::string> folderLine_;
  platform::ChangeSignal<Field> changes_;
  std::vector<State> told_;  // the offers' states at the last recheck
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<platform::FolderWatcher> cacheWatch_;  // last: it ends first, before what it reaches
};

}  // namespace tamsel::app
