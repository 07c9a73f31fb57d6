// The other process of the shared outbox tests: tamsel_outbox_peer FILE TAG ENTRIES ROUNDS. Makes
// ENTRIES stopped reports of its own and prints "entry <id>" for each; then, ROUNDS times, moves
// every report to position ROUND, saves the outbox file and prints "saved ROUND"; then delivers the
// first half (drops them from its list), saves, and prints "kept <id>" for the rest and "done".
#include <cstdio>
#include <string>
#include <vector>

#include "player/library/pending_watch_reports.h"
#include "player/library/shared_outbox_file.h"

using tamsel::player::PendingWatchReports;

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  tamsel::player::SharedOutboxFile file(argv[1]);
  const std::string tag = argv[2];
  const int entries = std::stoi(argv[3]), rounds = std::stoi(argv[4]);
  std::vector<PendingWatchReports::Entry> mine;
  for (int n = 0; n < entries; ++n) {
    mine.push_back({.id = tamsel::platform::Uuid::random(),
                    .payload = {.scope = std::string(64, 'a'), .item = tag + std::to_string(n)},
                    .stopped = true});
    std::printf("entry %s\n", mine.back().id.uuidString().c_str());
  }
  std::fflush(stdout);
  auto save = [&] {
    if (auto saved = file.save(PendingWatchReports::encode(mine)); !saved) {
      std::fprintf(stderr, "outbox peer: %s\n", saved.error().c_str());
      std::exit(3);
    }
  };
  for (int round = 0; round < rounds; ++round) {
    for (auto& entry : mine) entry.payload.position = round;
    save();
    std::printf("saved %d\n", round);
    std::fflush(stdout);
  }
  mine.erase(mine.begin(), mine.begin() + entries / 2);
  save();
  for (const auto& entry : mine) std::printf("kept %s\n", entry.id.uuidString().c_str());
  std::printf("done\n");
  return 0;
}
