#pragma once
// The home page's rows, loaded in one go: the user's started videos ("/UserItems/Resume", 24), the
// next episodes of series in progress ("/Shows/NextUp", 24), played films and series without the
// started ones (at most 20; a failure leaves the row empty) and, for every film or television
// library (collection type "movies", "tvshows" or none, in the user's order), its newest items
// ("/Items/Latest", 20; a failed or empty answer leaves that library out). The three rows run
// at once while the libraries load one after another; the libraries, the started or the next-up
// request failing fails the whole load (the other requests are waited for first).
#include <string>
#include <utility>
#include <vector>

#include "platform/async/async.h"
#include "player/session/jellyfin_session_calls.h"

namespace tamsel::player::browse {

struct HomeRows {
  std::vector<JellyfinItem> resume;
  std::vector<JellyfinItem> nextUp;
  std::vector<JellyfinItem> watchAgain;
  std::vector<std::pair<JellyfinItem, std::vector<JellyfinItem>>> latest;  // (library, its newest items)
};

// Fails with the failure's text. Runs on the awaiting task's executor (the main actor).
platform::async::Async<std::expected<HomeRows, std::string>> homeRows(JellyfinSessionCalls session);

}  // namespace tamsel::player::browse
