#pragma once
// CorrectionStore: where taught-word data lives. Recognition sessions for enrollment are opened on
// this folder.
#include <filesystem>

namespace tamsel::engine::adapter {

struct CorrectionStore {
  // The user data folder's "Tamsel/hotwords" (the product folder is "Tamsel" in every build); the
  // private runtime folder's when there is no data folder, never the shared temporary folder; empty
  // when neither exists. Not created here.
  static std::filesystem::path baseURL();
};

}  // namespace tamsel::engine::adapter
