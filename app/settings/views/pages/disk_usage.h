#pragma once
// DiskUsage: how much disk the application's own data takes, for the settings' disk-use row: the
// packs store (PackStorage's accounting), the kept dictation recordings and the text log with its
// rotated copy. Sizes are allocated bytes (st_blocks × 512 from lstat, so a 1-byte file takes a
// block and a sparse file only what it holds) of regular files; links are never followed, and every
// name counts, hard links too. Unreadable entries count 0; measure() never fails. It walks folders:
// callers run it off the main thread.
#include <cstdint>
#include <filesystem>

#include "engine/packs/storage/pack_storage.h"

namespace tamsel::app::settings_pages {

struct DiskUsage {
  engine::PackStorage::Usage packs;
  int64_t recordings = 0;
  int64_t logs = 0;
  bool operator==(const DiskUsage&) const = default;

  struct Locations {
    std::filesystem::path packsRoot;      // QwenEngineSettings::packsRoot
    std::filesystem::path recordings;     // the kept recordings' folder
    std::filesystem::path log;            // the text log; "<log>.1" is its rotated copy
  };
  static DiskUsage measure(const Locations& where);

  // The allocated bytes of a regular file, or of every regular file under a folder; 0 for anything else
  // or a path that does not exist.
  static int64_t size(const std::filesystem::path& item);
};

}  // namespace tamsel::app::settings_pages
