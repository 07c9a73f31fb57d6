#include "link/service/file_job_towers.h"

namespace tamsel::link {

platform::async::Async<engine::FileTranscription::ModelSource> FileJobPackSources::source(std::filesystem::path dir,
                                                                                         std::optional<std::string> id) {
  {
    std::lock_guard lock(lock_);
    if (const auto found = known_.find(dir); found != known_.end()) co_return found->second;
  }
  std::optional<engine::MLXPackStore::Pack> pack;
  if (id) pack = co_await resolve_(*id);
  engine::FileTranscription::ModelSource source{dir, std::nullopt, std::nullopt, std::nullopt};
  if (pack) source = {dir, pack->id, pack->title(), pack->manifestSHA256};
  if (!id || pack) {
    std::lock_guard lock(lock_);
    known_.insert_or_assign(dir, source);
  }
  co_return source;
}

}  // namespace tamsel::link
