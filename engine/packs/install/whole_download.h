#pragma once
// MLXPackStore::download: one whole file, not resumed and not waited out (the translation adapters'
// transfer). The body goes to a temporary file beside `to`, never past `expectedBytes`; only a 200
// answer that arrived whole replaces `to`, by rename. Failures: artifact "<name>: N bytes, more than the
// manifest's M" or "<url>: HTTP N", the HTTP client's and the file system's errors.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "engine/packs/install/resumable_download.h"

namespace tamsel::engine::MLXPackStore {

platform::async::Async<std::expected<void, Error>> download(Network& network, std::string url, int64_t expectedBytes,
                                                            std::filesystem::path to, WrittenCallback written);

}  // namespace tamsel::engine::MLXPackStore
