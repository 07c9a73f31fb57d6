#include "player/browse/home_rows.h"

#include <set>

#include "platform/async/task.h"

namespace tamsel::player::browse {

namespace async = platform::async;
using Items = JellyfinResult<std::vector<JellyfinItem>>;

async::Async<std::expected<HomeRows, std::string>> homeRows(JellyfinSessionCalls session) {
  // The three rows start at once on the pool and run beside the library requests.
  auto resume = async::spawn(async::Executor::pool(), session.resume(24));
  auto nextUp = async::spawn(async::Executor::pool(), session.nextUp(24));
  auto again = async::spawn(async::Executor::pool(), session.playedAgain(20));
  const auto failWith = [&](std::string text) -> async::Async<std::expected<HomeRows, std::string>> {
    for (const auto* task : {&resume, &nextUp, &again}) task->cancel();
    (void)co_await resume.value();
    (void)co_await nextUp.value();
    (void)co_await again.value();
    co_return std::unexpected(std::move(text));
  };

  auto libraries = co_await session.views();
  if (!libraries) co_return co_await failWith(libraries.error().userText());
  HomeRows rows;
  for (const auto& library : *libraries) {
    if (library.collectionType && *library.collectionType != "movies" && *library.collectionType != "tvshows") continue;
    // Asked with "MediaSources" alone, as the home rows are (the session's latest() asks the list fields).
    JellyfinQuery query{{"userId", session.session().userId}, {"limit", "20"}, {"fields", "MediaSources"},
                        {"parentId", library.id}};
    auto latest = co_await session.get<std::vector<JellyfinItem>>("/Items/Latest", std::move(query));
    if (latest && !latest->empty()) rows.latest.emplace_back(library, std::move(*latest));
  }
  Items started = co_await resume.value();
  if (!started) co_return co_await failWith(started.error().userText());
  rows.resume = std::move(*started);
  Items played = co_await again.value();
  std::set<std::string> inProgress;
  for (const auto& item : rows.resume) inProgress.insert(item.id);
  if (played)
    for (auto& item : *played)
      if (!inProgress.contains(item.id) && rows.watchAgain.size() < 20) rows.watchAgain.push_back(std::move(item));
  Items next = co_await nextUp.value();
  if (!next) co_return co_await failWith(next.error().userText());
  rows.nextUp = std::move(*next);
  co_return rows;
}

}  // namespace tamsel::player::browse
