#include "app/settings/model_downloads.h"

#include <atomic>
#include <cmath>

namespace tamsel::app {

const std::vector<ModelDownloads::Offer>& ModelDownloads::offers() {
  static const std::vector<Offer> list{
      {"Qwen/Qwen3-ASR-0.6B", "Qwen3-ASR-0.6B", "The default, the smaller model"},
      {"Qwen/Qwen3-ASR-1.7B", "Qwen3-ASR-1.7B", "The larger model: about 4.1 GB on disk, 2.4 times the work per second of speech"},
  };
  return list;
}

ModelDownloads::ModelDownloads(Services services) : services_(std::move(services)), folderLine_(services_.folderLine) {
  watchCache();
}

void ModelDownloads::watchCache() {
  std::error_code error;
  if (cacheWatch_ || !std::filesystem::is_directory(services_.cache.root(), error)) return;
  // A repository's folder comes and goes under the cache's root ("models--OWNER--NAME").
  cacheWatch_ = std::make_unique<platform::FolderWatcher>(
      services_.cache.root(), [](std::string_view name) { return name.starts_with("models--"); },
      [main = services_.main, alive = alive_, this] {
        main.post([alive, this] {
          if (*alive) recheck();
        });
      });
}

ModelDownloads::~ModelDownloads() {
  cacheWatch_.reset();
  *alive_ = false;
  if (task_) task_->cancel();
  if (folderTask_) folderTask_->cancel();
}

ModelDownloads::State ModelDownloads::state(const std::string& repo) const {
  const bool inCache = services_.cache.cachedSnapshot(repo, "main").has_value();
  if (auto seen = states_.find(repo); seen != states_.end() && (seen->second.kind != State::Kind::downloaded || inCache))
    return seen->second;
  if (!inCache) return {};
  State downloaded{.kind = State::Kind::downloaded};
  for (const auto& cached : services_.cache.repos())
    if (cached.repo == repo) downloaded.bytes = cached.bytes;
  return downloaded;
}

void ModelDownloads::set(const std::string& repo, State state) {
  if (states_[repo] == state) return;
  states_[repo] = std::move(state);
  changes_.tell(Field::offers);
}

void ModelDownloads::download(const std::string& repo) {
  if (running_) return;
  running_ = repo;
  set(repo, {.kind = State::Kind::downloading});
  // State changes arrive from the HTTP worker and the pool; they are stored on the main executor.
  auto post = [main = services_.main, alive = alive_, this, repo](State state) {
    main.post([alive, this, repo, state = std::move(state)] {
      if (*alive && running_ == repo) set(repo, state);
    });
  };
  auto waitingNow = std::make_shared<std::atomic<bool>>(false);
  auto last = std::make_shared<std::atomic<double>>(0);
  auto total = std::make_shared<std::atomic<std::uint64_t>>(0);
  platform::hub::HubCallbacks callbacks{
      .progress =
          [post, waitingNow, last, total](const platform::hub::HubProgress& now) {
            const double fraction = now.total == 0 ? 1 : static_cast<double>(now.done) / static_cast<double>(now.total);
            total->store(now.total);
            // Whole percents only: the row redraws at most a hundred times.
            if (std::floor(fraction * 100) == std::floor(last->exchange(fraction) * 100) && !waitingNow->load()) return;
            waitingNow->store(false);
            post({.kind = State::Kind::downloading, .fraction = fraction, .bytes = now.total});
          },
      .waiting =
          [post, waitingNow, last, total](bool on) {
            waitingNow->store(on);
            post({.kind = on ? State::Kind::waitingForNetwork : State::Kind::downloading, .fraction = last->load(),
                  .bytes = total->load()});
          }};
  if (services_.begun) services_.begun();
  auto fetching = services_.fetch(repo, std::move(callbacks));
  auto running = fetchThenPrepare(std::move(fetching), services_.prepare, [post] { post({.kind = State::Kind::preparing}); },
                                  [main = services_.main, alive = alive_, this, repo](Outcome outcome) {
                                    main.post([alive, this, repo, outcome = std::move(outcome)]() mutable {
                                      if (*alive) finished(repo, std::move(outcome));
                                    });
                                  });
  task_ = platform::async::spawn(platform::async::Executor::pool(), std::move(running));
}

platform::async::Async<void> ModelDownloads::fetchThenPrepare(
    platform::async::Async<std::expected<std::filesystem::path, platform::hub::HubError>> fetching, Prepare prepare,
    std::function<void()> converting, std::function<void(Outcome)> then) {
  auto fetched = co_await std::move(fetching);
  if (!fetched) {
    then(Outcome{std::move(fetched.error())});
    co_return;
  }
  converting();
  // On the pool: the conversion reads and writes gigabytes.
  auto preparing = prepare(*fetched);
  auto prepared = co_await std::move(preparing);
  then(prepared ? Outcome{std::move(*prepared)} : Outcome{Refused{std::move(prepared.error())}});
}

platform::async::Async<void> ModelDownloads::prepareFolder(std::filesystem::path folder, Prepare prepare,
                                                           std::function<void(std::string)> then) {
  auto preparing = prepare(std::move(folder));
  auto prepared = co_await std::move(preparing);
  then(prepared ? std::move(*prepared) : std::move(prepared.error()));
}

void ModelDownloads::finished(const std::string& repo, Outcome outcome) {
  running_.reset();
  watchCache();  // the first download made the cache's folder
  if (auto* failed = std::get_if<platform::hub::HubError>(&outcome)) {
    if (failed->kind == platform::hub::HubErrorKind::cancelled) {
      states_[repo] = State{.cancelled = true};
      changes_.tell(Field::offers);
    } else {
      set(repo, {.kind = State::Kind::failed, .text = failed->userText()});
    }
    return;
  }
  if (auto* refused = std::get_if<Refused>(&outcome)) {
    set(repo, {.kind = State::Kind::failed, .text = refused->text});
    return;
  }
  states_.erase(repo);
  State done = state(repo);  // the cache's: downloaded, with its size on disk
  done.text = std::get<std::string>(outcome);
  set(repo, std::move(done));
}

void ModelDownloads::cancel() {
  if (task_) task_->cancel();
}

void ModelDownloads::remove(const std::string& repo) {
  if (running_ == repo) return;
  if (services_.remove) (void)services_.remove(repo);
  else (void)services_.cache.remove(repo);
  states_.erase(repo);
  changes_.tell(Field::offers);
}

void ModelDownloads::recheck() {
  std::vector<State> now;
  for (const Offer& offer : choices()) now.push_back(state(offer.repo));
  if (now == told_) return;
  told_ = std::move(now);
  changes_.tell(Field::offers);
}

void ModelDownloads::useFolder(const std::filesystem::path& folder) {
  if (folderRunning_) return;
  folderRunning_ = true;
  folderLine_ = "Making a pack of " + folder.string() + "…";
  changes_.tell(Field::folder);
  if (services_.begun) services_.begun();
  auto preparing = prepareFolder(folder, services_.prepare, [main = services_.main, alive = alive_, this](std::string line) {
    main.post([alive, this, line = std::move(line)]() mutable {
      if (!*alive) return;
      folderRunning_ = false;
      folderLine_ = std::move(line);
      changes_.tell(Field::folder);
    });
  });
  folderTask_ = platform::async::spawn(platform::async::Executor::pool(), std::move(preparing));
}

}  // namespace tamsel::app
