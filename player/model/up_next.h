#pragma once
// The next-episode card's data: what the card shows and what its button plays. No equality: the
// model tells its observers of every assignment.
#include <functional>
#include <optional>
#include <string>

namespace tamsel::player {

struct UpNext {
  std::string title;
  std::string detail;
  std::optional<std::string> artwork{};  // URL
  std::function<void()> play;            // run on the main actor
};

}  // namespace tamsel::player
